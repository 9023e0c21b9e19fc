// scripts/demo.sh run as a user would, on an 80x25 pseudo-terminal: its own
// sandbox, the programs of this build, the machine's gpg, and an editor
// double that writes the answer.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

constexpr int slow_ms = 60000;  // a step that runs gpg
constexpr std::string_view answer = "Friday at ten suits me.";
constexpr std::string_view press_two = "  2    pausing on";

// Runs a shell command line made of fixed test paths, its output thrown
// away; its exit status.
int run(const std::string& line) {
  const int status = std::system((line + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// The shell runs the demo script; the session copies it in as its program.
class demo_run {
 public:
  demo_run() : s_("/bin/bash") {
    const std::filesystem::path program(SEALKIT_BINARY), pgp(SEALKIT_PGP_BINARY);
    built_ = program.parent_path().string();
    EXPECT_EQ(pgp.parent_path(), program.parent_path()) << "the demo takes both from one folder";
    s_.set_env("EDITOR", make_editor("editor"));
  }

  // An editor double of that name that writes the answer into the message.
  std::string make_editor(std::string_view name) {
    return s_.make_double(name, "printf '%s\\n' '" + std::string(answer) +
                                    "' >> \"$1\"; printf '%s' \"$LANG\" > '" +
                                    s_.path("editor-lang") + "'");
  }
  ~demo_run() {
    // A failed run may leave the homes' agents behind.
    for (const char* home : {"/gnupg", "/gnupg-bob"}) {
      run("gpgconf --homedir '" + sandbox() + home + "' --kill all");
    }
  }

  screen_session& session() { return s_; }
  std::string sandbox() const { return s_.path("sandbox"); }

  void start(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {SEALKIT_SOURCE_DIR "/scripts/demo.sh", "--built", built_,
                                     "--sandbox", sandbox()};
    args.insert(args.end(), more.begin(), more.end());
    s_.start(args);
  }

  // Past the instructions and the start-up question into the menu.
  testing::AssertionResult to_menu() {
    if (auto shown = s_.wait_for_output("Press Enter to start.", 0, slow_ms); !shown) return shown;
    s_.type("\r");
    if (auto asked = s_.wait_for_text(confirm_text); !asked) return asked;
    return menu_after("y");
  }

  // Types keys and waits for the menu drawn after them. The shell runs
  // SEALKIT as its child, so the harness cannot see it wait for a key; keys
  // typed early wait in the terminal's input queue.
  testing::AssertionResult menu_after(std::string_view keys) {
    const std::size_t mark = s_.output_size();
    s_.type(keys);
    return s_.wait_for_output(menu_status_off, mark, slow_ms);
  }

 private:
  screen_session s_;
  std::string built_;
};

TEST(Demo, RunToTheEndShowsBobTheDecryptedAnswer) {
  demo_run demo;
  screen_session& s = demo.session();
  // A fresh machine's shell has no locale at all.
  s.unset_env("LANG");
  s.unset_env("LC_ALL");
  demo.start();
  ASSERT_TRUE(demo.to_menu());
  const std::string before = s.output();
  EXPECT_EQ(count(before, press_two), 1u) << before;
  EXPECT_NE(before.find("type  bob  and Enter"), std::string::npos) << before;

  ASSERT_TRUE(demo.menu_after("d"));
  EXPECT_EQ(s.read_file("editor-lang"), "C.UTF-8");
  std::size_t mark = s.output_size();
  s.type("e");
  ASSERT_TRUE(s.wait_for_output("USER ID:", mark, slow_ms));
  ASSERT_TRUE(demo.menu_after("bob\r"));
  const std::string sealed = s.read_file(demo.sandbox() + "/reply.txt");
  EXPECT_EQ(sealed.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u) << sealed;

  mark = s.output_size();
  s.type("q");
  EXPECT_EQ(s.wait_exit(slow_ms), exited_with(0));
  const std::string after = s.output_since(mark);
  // The keys again, the exact command, then what it printed: Bob's own
  // text quoted back and the answer below it.
  EXPECT_EQ(count(after, press_two), 1u) << after;
  // Two lines, as the terminal shows them (its line ends are CR LF).
  const std::string command = "  gpg --homedir " + demo.sandbox() + "/gnupg-bob \\\r\n" +
                              "      --decrypt " + demo.sandbox() + "/reply.txt";
  const std::size_t shown = after.find(command);
  ASSERT_NE(shown, std::string::npos) << after;
  const std::string result = after.substr(shown + command.size());
  const std::size_t bobs = result.find("Shall we meet on Friday at ten?");
  EXPECT_NE(bobs, std::string::npos) << result;
  EXPECT_NE(result.find(answer, bobs), std::string::npos) << result;
}

// The test command's check: everything the demo starts SEALKIT on is made
// and works, and nothing waits for a key.
TEST(Demo, CheckMakesTheSandboxAndEndsWithoutStartingSealkit) {
  demo_run demo;
  screen_session& s = demo.session();
  demo.start({"--check"});
  EXPECT_EQ(s.wait_exit(slow_ms), exited_with(0)) << s.output();
  EXPECT_NE(s.output().find("SEALKIT is not started."), std::string::npos) << s.output();
  EXPECT_EQ(s.output().find("Press Enter"), std::string::npos) << s.output();
  std::istringstream config(s.read_file(demo.sandbox() + "/sealkit.cfg"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(config, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], demo.sandbox() + "/sealkit-pgp");
  // Alice's home opens Bob's message quoted in the reply. The home itself,
  // not the sandbox's link to it: its agent's socket is named in it.
  const std::string alice = std::filesystem::canonical(demo.sandbox() + "/gnupg").string();
  EXPECT_EQ(run("sed -n 's/^ BD> //p' '" + demo.sandbox() + "/reply.txt' | gpg --homedir '" + alice +
                "' --batch --decrypt | grep 'Shall we meet on Friday at ten?'"),
            0);
  run("gpgconf --homedir '" + alice + "' --kill all");
}

TEST(Demo, AReplyLeftUnencryptedIsCalledSoAndNotDecrypted) {
  demo_run demo;
  screen_session& s = demo.session();
  demo.start();
  ASSERT_TRUE(demo.to_menu());
  const std::size_t mark = s.output_size();
  s.type("q");
  EXPECT_EQ(s.wait_exit(slow_ms), exited_with(0));
  const std::string after = s.output_since(mark);
  EXPECT_NE(after.find("holds no PGP message"), std::string::npos) << after;
  EXPECT_NE(after.find("in the clear"), std::string::npos) << after;
  EXPECT_EQ(after.find("--decrypt"), std::string::npos) << after;
}

TEST(Demo, AKeyAddedToTheConfiguredKeyringLandsInTheHomeThatEncrypts) {
  demo_run demo;
  screen_session& s = demo.session();
  demo.start();
  ASSERT_TRUE(demo.to_menu());
  s.type("q");
  ASSERT_EQ(s.wait_exit(slow_ms), exited_with(0));

  // A adds to the keyring on the configuration's fourth line.
  std::istringstream config(s.read_file(demo.sandbox() + "/sealkit.cfg"));
  std::string line, keyring;
  for (int i = 0; i < 4 && std::getline(config, line); ++i) keyring = line;
  const std::string carol = s.path("carol"), alice = demo.sandbox() + "/gnupg";
  std::filesystem::create_directory(carol);
  std::filesystem::permissions(carol, std::filesystem::perms::owner_all);
  ASSERT_EQ(run("gpg --homedir '" + carol + "' --batch --passphrase '' --quick-gen-key "
                "'Carol Demo <carol@example.org>' ed25519 sign 0"), 0);
  ASSERT_EQ(run("gpg --homedir '" + carol + "' --armor --output '" + carol + ".asc' --export carol"),
            0);
  run("gpgconf --homedir '" + carol + "' --kill all");
  EXPECT_EQ(run("GNUPGHOME='" + alice + "' '" + demo.sandbox() + "/sealkit-pgp' -ka '" + carol +
                ".asc' '" + keyring + "' </dev/null"),
            0);
  // Found by the home that E and S use.
  EXPECT_EQ(run("gpg --homedir '" + alice + "' --list-keys carol@example.org"), 0) << keyring;
}

// An EDITOR that names no program is not handed to SEALKIT, where D would
// meet it as a spawn error: the demo says so and takes nano.
TEST(Demo, AnEditorThatCannotBeStartedIsReplacedByNanoAndSaidSo) {
  demo_run demo;
  screen_session& s = demo.session();
  s.set_env("EDITOR", "sealkit-test-no-such-editor");
  demo.make_editor("nano");
  demo.start();
  ASSERT_TRUE(demo.to_menu());
  EXPECT_NE(s.output().find("EDITOR=sealkit-test-no-such-editor cannot be started as a program; "
                            "the demo uses nano instead."),
            std::string::npos)
      << s.output();
  EXPECT_NE(s.output().find("then Ctrl-O, Enter, Ctrl-X"), std::string::npos) << s.output();
  ASSERT_TRUE(demo.menu_after("d"));
  EXPECT_EQ(s.double_calls("nano").size(), 1u);
  EXPECT_NE(s.read_file(demo.sandbox() + "/reply.txt").find(answer), std::string::npos);
  s.type("q");
  // Bob's decrypted text would go out in clear: Q asks first. Only a key
  // pressed once the box is read answers it; SEALKIT runs under the demo's
  // script, where its wait for a key cannot be seen, so the box is given
  // longer than the 250 ms in which keys are thrown away.
  ASSERT_TRUE(s.wait_for_text("SEND IN CLEAR?"));
  ASSERT_TRUE(s.wait_quiet(600));
  s.type("y");
  EXPECT_EQ(s.wait_exit(slow_ms), exited_with(0));
  std::istringstream config(s.read_file(demo.sandbox() + "/sealkit.cfg"));
  std::string first;
  std::getline(config, first);
  EXPECT_EQ(first, "nano");
}

TEST(Demo, AFolderItDidNotMakeIsNeverReplaced) {
  demo_run demo;
  screen_session& s = demo.session();
  std::filesystem::create_directory(demo.sandbox());
  s.write_file(demo.sandbox() + "/mine.txt", "keep me\n");
  demo.start();
  EXPECT_EQ(s.wait_exit(slow_ms), exited_with(1));
  EXPECT_NE(s.output().find("is not a demo sandbox"), std::string::npos) << s.output();
  EXPECT_EQ(s.read_file(demo.sandbox() + "/mine.txt"), "keep me\n");
}

}  // namespace

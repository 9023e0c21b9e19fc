// What the user sees after a PGP run, with the real sealkit-pgp and
// throwaway keys: a failure stops on a notice over PGP's output, a success
// says what was done below the panel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"
#include "harness/shell_command.h"

namespace {

const std::string pause_prompt = "PRESS ANY KEY TO CONTINUE";

std::string text_of_rows(const screen_session& s, int from, int to) {
  std::string all;
  for (int r = from; r <= to; ++r) all += s.row_text(r);
  return all;
}

// A PGP that ends with status 0 and writes nothing, under its real name: the
// one case that PGP's status alone would take for success.
TEST(Outcome, EncryptWithAPgpThatWritesNothingStopsOnTheNotice) {
  for (const char* key : {"e", "s"}) {
    SCOPED_TRACE(key);
    screen_session s;
    write_standard_folder(s);
    ASSERT_TRUE(enter_menu(s));
    s.type(key);
    ASSERT_TRUE(s.wait_for_text("USER ID:"));
    const std::size_t mark = s.output_size();
    s.type_line("bob");
    ASSERT_TRUE(notice_then_menu(
        s,
        std::string(*key == 'e' ? "The message was not encrypted"
                                : "The message was not signed and encrypted") +
            ": PGP ended without an error but wrote no encrypted message. The message is unchanged.",
        mark));
    EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
    // The line stays below the panel in red until the next command.
    EXPECT_EQ(s.row_text(23).find("The message was not"), 0u) << s.dump();
    EXPECT_EQ(s.fg(23, 1), red);
  }
}

}  // namespace

#ifdef SEALKIT_PGP_BINARY

namespace {

// The demo's throwaway homes in the session's folder, with the real PGP
// command configured; the agents stop with the fixture.
class real_pgp : public testing::Test {
 protected:
  void SetUp() override {
    const command_result made = run_command("sh '" SEALKIT_SOURCE_DIR "/scripts/demo_gnupg.sh' '" +
                                    s.dir() + "' '" SEALKIT_PGP_BINARY "' 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    alice_ = last_line(made.out);
    bob_ = s.path("gnupg-bob");
    s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, alice_ + "/pubring.kbx");
    s.set_env("GNUPGHOME", alice_);
  }
  void TearDown() override {
    for (const std::string& h : {alice_, bob_})
      if (!h.empty()) run_command("gpgconf --homedir '" + h + "' --kill all >/dev/null 2>&1");
  }

  // From the menu: the key, the user ID, and the line end.
  void protect(const char* key, const char* user_id) {
    s.type(key);
    ASSERT_TRUE(s.wait_for_text("USER ID:"));
    s.type_line(user_id);
  }

  void pausing_on() {
    s.type("2");
    ASSERT_TRUE(s.wait_for_text(pause_prompt));
    ASSERT_TRUE(type_to_menu_on(" "));
  }
  testing::AssertionResult type_to_menu_on(std::string_view keys) {
    const std::size_t mark = s.output_size();
    s.type(keys);
    if (auto drawn = s.wait_for_output(menu_status_on, mark, 60000); !drawn) return drawn;
    return s.wait_for_key_read();
  }

  screen_session s;
  std::string alice_, bob_;
  const std::string message_ = "Dear Bob,\nsee you on Friday.\n";
};

TEST_F(real_pgp, UnknownUserIdStopsOnTheNoticeWithTheMessageUnchanged) {
  for (bool pausing : {false, true}) {
    for (const char* key : {"e", "s"}) {
      SCOPED_TRACE(std::string(key) + (pausing ? " with pausing ON" : " with pausing OFF"));
      s.write_file("msg.txt", message_);
      if (!s.running()) {
        ASSERT_TRUE(enter_menu(s));
      }
      if (pausing && !s.screen_contains("Screen Pausing: ON ")) {
        ASSERT_NO_FATAL_FAILURE(pausing_on());
      }
      const std::size_t mark = s.output_size();
      ASSERT_NO_FATAL_FAILURE(protect(key, "bbo"));
      ASSERT_TRUE(wait_for_notice(s, "PGP could not encrypt (21)", mark));
      // PGP's own word is still on the screen, the notice below it, and no
      // pause prompt comes first.
      const std::string shown = text_of_rows(s, 1, 25);
      EXPECT_NE(shown.find("bbo"), std::string::npos) << s.dump();
      // The notice is split between words, wherever a row ends.
      EXPECT_NE(shown.find("PGP could not encrypt (21)."), std::string::npos) << s.dump();
      EXPECT_NE(shown.find("unchanged.  Press any key."), std::string::npos) << s.dump();
      EXPECT_EQ(s.output_since(mark).find(pause_prompt), std::string::npos);
      EXPECT_EQ(s.read_file("msg.txt"), message_);
      ASSERT_TRUE(pausing ? type_to_menu_on(" ") : type_to_menu(s, " "));
      EXPECT_NE(s.row_text(23).find("The message was not"), std::string::npos) << s.dump();
      EXPECT_EQ(s.fg(23, 1), red);
    }
  }
}

TEST_F(real_pgp, EncryptedMessageIsReportedBelowThePanel) {
  s.write_file("msg.txt", message_);
  ASSERT_TRUE(enter_menu(s));
  const std::size_t mark = s.output_size();
  ASSERT_NO_FATAL_FAILURE(protect("e", "bob"));
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.output_since(mark).find("Press any key"), std::string::npos);
  // The real sealkit-pgp reports the key it used: the line names it.
  EXPECT_EQ(s.row_text(23).rfind("Encrypted for: Bob Demo <bob@example.org> (0x", 0), 0u) << s.dump();
  EXPECT_NE(s.row_text(23).find("). U undoes."), std::string::npos) << s.dump();
  EXPECT_EQ(s.fg(23, 1), green);
  EXPECT_EQ(s.glyph(2, 1), "╔");
  const std::string sealed = s.read_file("msg.txt");
  EXPECT_EQ(sealed.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u) << sealed;
  const command_result opened = run_command("gpg --homedir '" + bob_ + "' --batch --quiet --decrypt '" +
                                    s.path("msg.txt") + "' 2>/dev/null");
  EXPECT_EQ(opened.out, message_);

  // The next command takes the line away.
  ASSERT_TRUE(type_to_menu(s, "m"));
  EXPECT_EQ(s.row_text(23), std::string(80, ' '));
}

TEST_F(real_pgp, WithPausingTheSuccessWaitsOverPgpsOutput) {
  s.write_file("msg.txt", message_);
  ASSERT_TRUE(enter_menu(s));
  ASSERT_NO_FATAL_FAILURE(pausing_on());
  const std::size_t mark = s.output_size();
  ASSERT_NO_FATAL_FAILURE(protect("S", "bob"));
  ASSERT_TRUE(s.wait_for_output(pause_prompt, mark, 60000));
  ASSERT_TRUE(s.wait_for_key_read());
  // Nothing was cleared: the question and PGP's output are there to read.
  EXPECT_TRUE(s.screen_contains("USER ID:bob")) << s.dump();
  EXPECT_FALSE(s.screen_contains("SEALKIT FUNCTIONS"));
  ASSERT_TRUE(type_to_menu_on("x"));
  // S names the key it signed with and the key it encrypted for.
  const std::string line = result_line(s);
  EXPECT_EQ(line.rfind("Signed as Alice Demo <alice@example.org> (0x", 0), 0u) << s.dump();
  EXPECT_NE(line.find(") and encrypted for: Bob Demo <bob@example.org> (0x"), std::string::npos) << line;
  EXPECT_FALSE(s.screen_contains("USER ID:bob"));
}

TEST_F(real_pgp, DamagedKeyBlockStopsOnTheNotice) {
  s.write_file("msg.txt",
               "Here is my key:\n"
               "> -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
               ">\n"
               "> mQINBGNoTaKeyAtAllJustNoise0000000000000000000000000000000000000\n"
               "> =AAAA\n"
               "> -----END PGP PUBLIC KEY BLOCK-----\n");
  ASSERT_TRUE(enter_menu(s));
  const std::size_t mark = s.output_size();
  s.type("a");
  ASSERT_TRUE(wait_for_notice(s, "No key was added: PGP could not add the key (12).", mark));
  EXPECT_FALSE(s.file_exists("sealkit.tmp"));
  ASSERT_TRUE(type_to_menu(s, " "));
  EXPECT_EQ(s.fg(23, 1), red);
}

// The documented set-up: the keyring named is the GnuPG home's own, so a
// key that A adds is the one E then encrypts to.
TEST_F(real_pgp, KeyAddedWithAIsUsedByE) {
  const std::string carol = s.path("gnupg-carol");
  ASSERT_EQ(run_command("mkdir -m 700 '" + carol + "' && gpg --homedir '" + carol +
                "' --batch --passphrase '' --quick-gen-key 'Carol Demo <carol@example.org>' "
                "default default 0 >/dev/null 2>&1")
                .status,
            0);
  const command_result key =
      run_command("gpg --homedir '" + carol + "' --armor --export carol@example.org 2>/dev/null");
  run_command("gpgconf --homedir '" + carol + "' --kill all >/dev/null 2>&1");
  ASSERT_NE(key.out.find("-----BEGIN PGP PUBLIC KEY BLOCK-----"), std::string::npos);
  std::string quoted = "Carol wrote:\n";
  std::size_t from = 0;
  for (std::size_t nl; (nl = key.out.find('\n', from)) != std::string::npos; from = nl + 1)
    quoted += "> " + key.out.substr(from, nl - from) + "\n";
  s.write_file("msg.txt", quoted);
  s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, alice_ + "/pubring.kbx");
  ASSERT_TRUE(enter_menu(s));

  std::size_t mark = s.output_size();
  s.type("a");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.row_text(23).rfind("Added Carol Demo <carol@example.org> (0x", 0), 0u) << s.dump();

  s.write_file("msg.txt", message_);
  mark = s.output_size();
  ASSERT_NO_FATAL_FAILURE(protect("e", "carol"));
  // Found: PGP asks, as for any key not certified by the user.
  ASSERT_TRUE(s.wait_for_text("Are you sure you want to use this public key (y/N)?", 60000));
  s.type_line("y");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000)) << s.dump();
  EXPECT_EQ(s.row_text(23).rfind("Encrypted for: Carol Demo <carol@example.org> (0x", 0), 0u) << s.dump();
  EXPECT_EQ(s.read_file("msg.txt").rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
}

// A correspondent's user ID with terminal controls in it: added with A and
// shown by L, it is text on the screen, never a command to the terminal.
TEST_F(real_pgp, UserIdWithEscapesNeverReachesTheTerminalRaw) {
  const std::string evil = s.path("gnupg-evil");
  const std::string user_id = "Evil \x1b[2J\x1b]0;owned\x07 <evil@example.org>";
  ASSERT_EQ(run_command("mkdir -m 700 '" + evil + "' && gpg --homedir '" + evil +
                "' --batch --passphrase '' --quick-gen-key \"$(printf 'Evil \\033[2J\\033]0;"
                "owned\\007 <evil@example.org>')\" default default 0 >/dev/null 2>&1")
                .status,
            0);
  const command_result key =
      run_command("gpg --homedir '" + evil + "' --armor --export evil@example.org 2>/dev/null");
  run_command("gpgconf --homedir '" + evil + "' --kill all >/dev/null 2>&1");
  ASSERT_NE(key.out.find("-----BEGIN PGP PUBLIC KEY BLOCK-----"), std::string::npos);
  s.write_file("msg.txt", "Here is my key.\n" + key.out);
  s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, alice_ + "/pubring.kbx");
  ASSERT_TRUE(enter_menu(s));

  std::size_t mark = s.output_size();
  s.type("a");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("l");
  ASSERT_TRUE(s.wait_for_text("emove a key", 60000));
  const std::string shown = s.output_since(mark);
  EXPECT_EQ(shown.find("\x1b]0;"), std::string::npos) << "a title was set";
  EXPECT_EQ(shown.find("Evil \x1b[2J"), std::string::npos) << "the screen was cleared";
  EXPECT_EQ(shown.find('\x07'), std::string::npos);
  EXPECT_TRUE(s.screen_contains("Evil \\x1b[2J\\x1b]0;owned\\x07 <evil@example.org>")) << s.dump();
  ASSERT_TRUE(type_to_menu(s, "q"));
}

}  // namespace

#else

TEST(Outcome, RealPgpCasesNeedTheBuiltPgpCommand) {
  GTEST_SKIP() << "sealkit-pgp is not built (GPGME missing): the real PGP cases cannot run";
}

#endif  // SEALKIT_PGP_BINARY

// The whole flow with real cryptography: the front end, the real sealkit-pgp
// and the machine's gpg, in the sandbox the demo command builds.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

#ifdef SEALKIT_PGP_BINARY

namespace {

struct command_result {
  int status = -1;
  std::string out;
};

// Runs a shell command line made only of fixed test paths.
command_result run(const std::string& line) {
  command_result r;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Stops the agents the homes started, whatever the test's outcome.
struct agents {
  std::string alice, bob;
  ~agents() {
    for (const std::string* h : {&alice, &bob})
      if (!h->empty()) run("gpgconf --homedir '" + *h + "' --kill all >/dev/null 2>&1");
  }
};

}  // namespace

TEST(Flow, DecryptAQuotedReplyThenEncryptTheAnswerForBob) {
  screen_session s;
  const command_result made = run("sh '" SEALKIT_SOURCE_DIR "/scripts/demo_gnupg.sh' '" +
                                  s.dir() + "' '" SEALKIT_PGP_BINARY "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  agents homes{last_line(made.out), s.path("gnupg-bob")};
  ASSERT_NE(s.read_file("reply.txt").find(" BD> -----BEGIN PGP MESSAGE-----"), std::string::npos);

  // The editor writes the answer below the decrypted text.
  const std::string editor = s.make_double("editor", "printf 'Friday is fine.\\n' >> \"$1\"");
  s.write_config(editor, "NOS", SEALKIT_PGP_BINARY, s.path("pubring.kbx"));
  s.set_env("GNUPGHOME", homes.alice);
  ASSERT_TRUE(enter_menu(s, {"reply.txt"}));

  std::size_t mark = s.output_size();
  s.type("d");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
  EXPECT_EQ(s.double_calls("editor"), (calls{{"reply.txt"}}));
  const std::string answer = s.read_file("reply.txt");
  EXPECT_NE(answer.find("Shall we meet on Friday at ten?"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Friday is fine.\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("BEGIN PGP"), std::string::npos) << answer;
  EXPECT_FALSE(s.file_exists("sealkit.tmp"));

  ASSERT_TRUE(s.wait_for_key_read());
  mark = s.output_size();
  s.type("e");
  ASSERT_TRUE(s.wait_for_text("USER ID:"));
  s.type_line("bob");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
  const std::string sealed = s.read_file("reply.txt");
  EXPECT_EQ(sealed.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u) << sealed;

  const command_result opened =
      run("gpg --homedir '" + homes.bob + "' --batch --quiet --decrypt '" +
          s.path("reply.txt") + "' 2>/dev/null");
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, answer);

  ASSERT_TRUE(s.wait_for_key_read());
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.terminal_as_found());
}

#else

TEST(Flow, NeedsTheBuiltPgpCommand) {
  GTEST_SKIP() << "sealkit-pgp is not built (GPGME missing): these cases cannot run";
}

#endif  // SEALKIT_PGP_BINARY

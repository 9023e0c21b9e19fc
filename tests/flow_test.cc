// The whole flow with real cryptography: the front end, the real sealkit-pgp
// and the machine's gpg, in the sandbox the demo command builds.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/demo_homes.h"
#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"
#include "harness/shell_command.h"

#ifdef SEALKIT_PGP_BINARY

// The demo's own trap: "demo" matches only the user's own key, and the
// result line says so instead of repeating what was typed.
TEST(Flow, EncryptingForAUserIdThatMatchesOnlyOnesOwnKeyNamesThatKey) {
  screen_session s;
  demo_agents homes;
  ASSERT_NO_FATAL_FAILURE(make_demo_homes(s, homes));
  s.write_file("reply.txt", "Friday is fine.\n");
  s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, homes.alice + "/pubring.kbx");
  s.set_env("GNUPGHOME", homes.alice);
  ASSERT_TRUE(enter_menu(s, {"reply.txt"}));

  const std::size_t mark = s.output_size();
  s.type("e");
  ASSERT_TRUE(s.wait_for_text("USER ID:"));
  s.type_line("demo");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000)) << s.dump();
  ASSERT_TRUE(s.wait_for_key_read());
  const std::string line = s.row_text(23) + s.row_text(24);
  EXPECT_EQ(line.rfind("Encrypted for: Alice Demo <", 0), 0u) << s.dump();
  EXPECT_EQ(line.find("Bob"), std::string::npos) << s.dump();
  EXPECT_EQ(line.find("Encrypted for: demo"), std::string::npos) << s.dump();
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

TEST(Flow, DecryptAQuotedReplyThenEncryptTheAnswerForBob) {
  screen_session s;
  demo_agents homes;
  ASSERT_NO_FATAL_FAILURE(make_demo_homes(s, homes));
  ASSERT_NE(s.read_file("reply.txt").find(" BD> -----BEGIN PGP MESSAGE-----"), std::string::npos);

  // The editor writes the answer below the decrypted text.
  const std::string editor = s.make_double("editor", "printf 'Friday is fine.\\n' >> \"$1\"");
  s.write_config(editor, "NOS", SEALKIT_PGP_BINARY, homes.alice + "/pubring.kbx");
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
      run_command("gpg --homedir '" + homes.bob + "' --batch --quiet --decrypt '" +
          s.path("reply.txt") + "' 2>/dev/null");
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, answer);
  // The name inside is the reply's own, never a work file's.
  const command_result packets =
      run_command("gpg --homedir '" + homes.bob + "' --batch --list-packets '" +
          s.path("reply.txt") + "' 2>/dev/null");
  EXPECT_NE(packets.out.find("name=\"reply.txt\""), std::string::npos) << packets.out;

  ASSERT_TRUE(s.wait_for_key_read());
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.terminal_as_found());
}

namespace {

// Types key at the menu; when the question comes it is answered No and the
// menu must come back with the message as it was.
void question_answered_no(screen_session& s, const std::string& key, const std::string& reason) {
  const std::string before = s.read_file("reply.txt");
  const std::size_t mark = s.output_size();
  s.type(key);
  ASSERT_TRUE(s.wait_for_text("SEND IN CLEAR?  [Y]es or [N]o"));
  const std::string row = s.row_text(13);
  EXPECT_NE(row.find(reason), std::string::npos) << s.dump();
  // Inside the menu's frame, whose borders stay.
  EXPECT_EQ(row.rfind("\u2551", 0), 0u) << s.dump();
  EXPECT_TRUE(row.ends_with("\u2551")) << s.dump();
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("n");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_TRUE(s.running());
  EXPECT_EQ(s.read_file("reply.txt"), before);
}

// A command at the menu, through its user ID when it asks one, until the
// menu is back; a notice on the way is read.
void command(screen_session& s, const std::string& key, const std::string& user_id = {},
             bool notice = false) {
  const std::size_t mark = s.output_size();
  s.type(key);
  if (!user_id.empty()) {
    ASSERT_TRUE(s.wait_for_text("USER ID:"));
    s.type_line(user_id);
  }
  if (notice) {
    ASSERT_TRUE(s.wait_for_output("  Press any key.", mark, 60000));
    ASSERT_TRUE(s.wait_for_key_read());
    s.type(" ");
  }
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
  ASSERT_TRUE(s.wait_for_key_read());
}

const char* const decrypted_reason = "The message holds decrypted text and is not encrypted.";
const char* const failed_reason = "The last E or S failed: the message is not encrypted.";

}  // namespace

// After D the reply holds the correspondent's secret: Q and key 0 ask until
// an E or S succeeds (1 does not count, nor an E undone with U), and after
// a failed E. U gives the reply back byte for byte.
TEST(Flow, ClearTextQuestionsAfterDecryptAndUndoOfEncrypt) {
  screen_session s;
  demo_agents homes;
  ASSERT_NO_FATAL_FAILURE(make_demo_homes(s, homes));
  const std::string editor = s.make_double("editor", "printf 'Friday is fine.\\n' >> \"$1\"");
  s.write_config(editor, "NOS", SEALKIT_PGP_BINARY, homes.alice + "/pubring.kbx");
  s.set_env("GNUPGHOME", homes.alice);
  ASSERT_TRUE(enter_menu(s, {"reply.txt"}));

  ASSERT_NO_FATAL_FAILURE(command(s, "d"));
  const std::string answer = s.read_file("reply.txt");
  ASSERT_EQ(answer.find("BEGIN PGP"), std::string::npos) << answer;
  ASSERT_NO_FATAL_FAILURE(question_answered_no(s, "q", decrypted_reason));
  ASSERT_NO_FATAL_FAILURE(question_answered_no(s, std::string(1, '\0'), decrypted_reason));

  // D, 1, Q: a clear-signed text is readable by anyone.
  ASSERT_NO_FATAL_FAILURE(command(s, "1"));
  EXPECT_EQ(s.read_file("reply.txt").rfind("-----BEGIN PGP SIGNED MESSAGE-----", 0), 0u);
  ASSERT_NO_FATAL_FAILURE(question_answered_no(s, "q", decrypted_reason));
  ASSERT_NO_FATAL_FAILURE(command(s, "u"));
  EXPECT_EQ(s.read_file("reply.txt"), answer);

  // D, a successful E, U, Q: the text is the decrypted one again.
  ASSERT_NO_FATAL_FAILURE(command(s, "e", "bob"));
  ASSERT_NO_FATAL_FAILURE(command(s, "u"));
  EXPECT_EQ(s.read_file("reply.txt"), answer);
  ASSERT_NO_FATAL_FAILURE(question_answered_no(s, "q", decrypted_reason));

  // A failed E asks too.
  ASSERT_NO_FATAL_FAILURE(command(s, "e", "nobody-has-this-key", true));
  EXPECT_EQ(s.read_file("reply.txt"), answer);
  ASSERT_NO_FATAL_FAILURE(question_answered_no(s, "q", failed_reason));

  // D, E, U, Q: the undone E does not count.
  ASSERT_NO_FATAL_FAILURE(command(s, "e", "bob"));
  EXPECT_EQ(s.read_file("reply.txt").rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
  // The real sealkit-pgp reports the key it used: Bob's, by name and long key ID.
  EXPECT_EQ(s.row_text(23).rfind("Encrypted for: Bob Demo <bob@example.org> (0x", 0), 0u) << s.dump();
  EXPECT_NE(s.row_text(23).find("). U undoes."), std::string::npos) << s.dump();
  ASSERT_NO_FATAL_FAILURE(command(s, "u"));
  EXPECT_EQ(s.read_file("reply.txt"), answer);
  ASSERT_NO_FATAL_FAILURE(question_answered_no(s, "q", failed_reason));

  // D, E, Q: no question; the sealed reply leaves with its tagline.
  ASSERT_NO_FATAL_FAILURE(command(s, "e", "bob"));
  const std::string sealed = s.read_file("reply.txt");
  EXPECT_EQ(sealed.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
  s.type("q");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.output().find("SEND IN CLEAR?", s.output().rfind("Encrypted for")),
            std::string::npos);
  EXPECT_EQ(s.read_file("reply.txt"), sealed + "\n\n\n~~~ SEALKIT/2 2.5 \n");
  EXPECT_TRUE(s.terminal_as_found());
}

#else

TEST(Flow, NeedsTheBuiltPgpCommand) {
  GTEST_SKIP() << "sealkit-pgp is not built (GPGME missing): these cases cannot run";
}

#endif  // SEALKIT_PGP_BINARY

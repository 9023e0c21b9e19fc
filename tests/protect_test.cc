// E, S, 1 and D on the real program, with a PGP double that records what it
// was given.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness/screen_session.h"
#include "harness/sealkit_steps.h"

namespace {

// Until the menu has been drawn whole again after output offset mark.
testing::AssertionResult menu_back(screen_session& s, std::size_t mark, bool pausing = false) {
  return s.wait_for_output(pausing ? menu_status_on : menu_status_off, mark);
}

// sealkit on "msg.txt", past the start-up question, at the menu.
void open_menu(screen_session& s, const std::string& pgp, const std::string& editor) {
  s.write_config(editor, "NOS", pgp, "pubring.pgp");
  ASSERT_TRUE(enter_menu(s));
}

// Leaves through key code 0 and checks an orderly end.
void leave(screen_session& s) { EXPECT_TRUE(leave_menu(s)); }

// Leaves through key code 0 after D or a failed E: the question comes
// first, answered Y.
void leave_in_clear(screen_session& s) {
  s.type(key_code_0);
  ASSERT_TRUE(s.wait_for_text("SEND IN CLEAR?  [Y]es or [N]o"));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("y");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.terminal_as_found());
}

using namespace std::string_literals;
// CR LF ends, a NUL byte, no line end at the end: must come back byte for byte.
const std::string some_message = "Dear Bob,\r\nsee you\0 at 8\r\nAlice"s;

// ---- E and S -----------------------------------------------------------------

// Writes an armoured block over the file after -o, as PGP does.
const char* encrypting_pgp =
    "printf '%s\\n' '-----BEGIN PGP MESSAGE-----' '' 'hQEMA' '-----END PGP MESSAGE-----' > \"$5\"";
const std::string encrypted_text =
    "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n-----END PGP MESSAGE-----\n";

// "Dear Bob" at the menu, with a PGP that encrypts as above.
void open_encrypting_menu(screen_session& s) {
  s.write_file("msg.txt", "Dear Bob\n");
  ASSERT_NO_FATAL_FAILURE(
      open_menu(s, s.make_double("pgp", encrypting_pgp), s.make_double("editor")));
}

struct encrypt_case {
  const char* key;
  const char* option;
};

TEST(Protect, EncryptAndSignEncryptGiveOneRecipientPerWord) {
  for (encrypt_case c : {encrypt_case{"e", "-ea"}, encrypt_case{"E", "-ea"},
                         encrypt_case{"s", "-sea"}, encrypt_case{"S", "-sea"}}) {
    SCOPED_TRACE(c.key);
    screen_session s;
    ASSERT_NO_FATAL_FAILURE(open_encrypting_menu(s));

    std::size_t mark = s.output_size();
    s.type(c.key);
    ASSERT_TRUE(s.wait_for_text("USER ID:"));
    EXPECT_EQ(s.row_text(1),
              "Enter the USER ID for the Recipients' or Recipient" + std::string(30, ' '));
    EXPECT_EQ(s.cursor_row(), 2);
    EXPECT_EQ(s.cursor_col(), 9);  // typing follows the colon directly

    s.type("bob carol");
    ASSERT_TRUE(s.wait_for_text("USER ID:bob carol"));
    mark = s.output_size();
    s.type("\r");
    ASSERT_TRUE(menu_back(s, mark));
    EXPECT_EQ(s.double_calls("pgp"),
              (calls{{c.option, "+force", "msg.txt", "-o", "msg.txt", "bob", "carol"}}));
    EXPECT_FALSE(s.screen_contains("Press any key"));
    EXPECT_EQ(s.read_file("msg.txt"), encrypted_text);
    leave(s);
  }
}

// What E takes for its encryption, and what it puts back when it is not:
// a PGP that only changed the message's mode and failed leaves the mode as
// it was; one that wrote a BEGIN line, clear text and an old quoted block
// below it ended with status 0 but wrote no encryption.
TEST(Protect, EncryptThatFailsPutsTheMessageBackModeAndAll) {
  const struct {
    const char* what;
    const char* pgp;
    const char* notice;
  } cases[] = {
      {"the mode changed, then a failure", "chmod 0600 \"$5\"; exit 1",
       "The message was put back as it was."},
      {"BEGIN, clear text, an old quoted block",
       "printf '%s\\n' '-----BEGIN PGP MESSAGE-----' '' 'Dear Bob, in clear' "
       "'> -----BEGIN PGP MESSAGE-----' '>' '> hQEMA' '> -----END PGP MESSAGE-----' > \"$5\"",
       "one encrypted message. The message was put back as it was."},
      {"clear text between BEGIN and END lines",
       "printf '%s\\n' '-----BEGIN PGP MESSAGE-----' '' 'Dear Bob, in clear' "
       "'-----END PGP MESSAGE-----' > \"$5\"",
       "one encrypted message. The message was put back as it was."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    s.write_file("msg.txt", "Dear Bob\n", 0640);
    ASSERT_EQ(::chmod(s.path("msg.txt").c_str(), 0640), 0);
    ASSERT_NO_FATAL_FAILURE(open_menu(s, s.make_double("pgp", c.pgp), s.make_double("editor")));
    const std::size_t mark = s.output_size();
    s.type("e");
    ASSERT_TRUE(s.wait_for_text("USER ID:"));
    s.type_line("bob");
    ASSERT_TRUE(notice_then_menu(s, c.notice, mark));
    EXPECT_EQ(s.read_file("msg.txt"), "Dear Bob\n");
    struct stat st {};
    ASSERT_EQ(::stat(s.path("msg.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_NO_FATAL_FAILURE(leave_in_clear(s));
  }
}

// After a failed E, "qy" typed in one go: the y was typed before the
// clear-text box showed and does not send the message; a key pressed once
// the box reads its answer does.
TEST(Protect, ClearTextBoxAfterAFailedEncryptIgnoresTypeAhead) {
  screen_session s;
  s.write_file("msg.txt", "Dear Bob\n");
  ASSERT_NO_FATAL_FAILURE(open_menu(s, s.make_double("pgp", "exit 1"), s.make_double("editor")));
  std::size_t mark = s.output_size();
  s.type("e");
  ASSERT_TRUE(s.wait_for_text("USER ID:"));
  s.type_line("bob");
  ASSERT_TRUE(notice_then_menu(s, "The message is unchanged.", mark));
  mark = s.output_size();
  s.type("qy");
  ASSERT_TRUE(s.wait_for_output("SEND IN CLEAR?", mark));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_TRUE(s.screen_contains("SEND IN CLEAR?"));
  EXPECT_TRUE(s.running());
  s.type("n");
  ASSERT_TRUE(menu_back(s, mark));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.read_file("msg.txt"), "Dear Bob\n");
  ASSERT_NO_FATAL_FAILURE(leave_in_clear(s));
}

TEST(Protect, TypedUserIdGivesPgpItsWordsOnly) {
  const struct {
    const char* what;
    std::string typed;
    std::vector<std::string> user_ids;
  } cases[] = {
      {"empty: no user ID", "", {}},
      // Arrows, a function key and Alt-A arrive in the line as escape sequences.
      {"keys without a character leave nothing", "\x1b[Dbo\x1bOPb\x1b[1;5C\x1b" "a", {"bob"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    ASSERT_NO_FATAL_FAILURE(open_encrypting_menu(s));
    s.type("e");
    ASSERT_TRUE(s.wait_for_text("USER ID:"));
    std::size_t mark = s.output_size();
    s.type_line(c.typed);
    ASSERT_TRUE(menu_back(s, mark));
    std::vector<std::string> want = {"-ea", "+force", "msg.txt", "-o", "msg.txt"};
    want.insert(want.end(), c.user_ids.begin(), c.user_ids.end());
    EXPECT_EQ(s.double_calls("pgp"), (calls{want}));
    leave(s);
  }
}

// 79 characters are taken whole; a longer line is refused and asked
// again, never cut (a cut one could match another key), and none of it
// turns into menu keys ('Q' would save and leave, 'e' start E again).
TEST(Protect, UserIdOver79CharactersIsRefusedAndAskedAgain) {
  const std::string first79 = std::string(78, 'x') + "y";
  screen_session s;
  ASSERT_NO_FATAL_FAILURE(open_encrypting_menu(s));
  s.type("S");
  ASSERT_TRUE(s.wait_for_text("USER ID:"));
  for (const std::string& typed : {first79 + "z", first79 + std::string(60, 'Q') + "e"}) {
    SCOPED_TRACE(typed.size());
    std::size_t mark = s.output_size();
    s.type_line(typed);
    ASSERT_TRUE(s.wait_for_output("longer than 79 characters and was not used", mark));
    ASSERT_TRUE(s.wait_for_output("USER ID:", mark + 1));
    ASSERT_TRUE(s.wait_quiet());
    EXPECT_TRUE(s.double_calls("pgp").empty());
  }
  std::size_t mark = s.output_size();
  s.type_line(first79);
  ASSERT_TRUE(menu_back(s, mark));
  ASSERT_TRUE(s.wait_quiet());
  EXPECT_TRUE(s.running());
  EXPECT_EQ(s.double_calls("pgp"),
            (calls{{"-sea", "+force", "msg.txt", "-o", "msg.txt", first79}}));
  leave(s);
  EXPECT_EQ(s.read_file("msg.txt"), encrypted_text);  // no tagline: Q never arrived
}

// Ctrl-C at SEALKIT's own prompt means "not this": back to the menu, no
// PGP, the message as it was, and SEALKIT still running.
TEST(Protect, CtrlCAtTheUserIdPromptReturnsToTheMenu) {
  screen_session s;
  ASSERT_NO_FATAL_FAILURE(open_encrypting_menu(s));
  std::size_t mark = s.output_size();
  s.type("e");
  ASSERT_TRUE(s.wait_for_text("USER ID:"));
  s.type("bo");
  ASSERT_TRUE(s.wait_for_text("USER ID:bo"));
  s.type("\x03");
  ASSERT_TRUE(menu_back(s, mark));
  ASSERT_TRUE(s.wait_quiet());
  EXPECT_TRUE(s.running());
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_EQ(s.read_file("msg.txt"), "Dear Bob\n");
  leave(s);
}

// Cleared at once, the report would go unseen and the user could send the
// message in plain text believing it sealed.
TEST(Protect, EncryptWithoutPgpSaysSoUntilAKey) {
  screen_session s;
  s.write_file("msg.txt", some_message);
  ASSERT_NO_FATAL_FAILURE(open_menu(s, s.path("no-such-pgp"), s.make_double("editor")));
  // Found missing before the user IDs are asked for.
  std::size_t mark = s.output_size();
  s.type("e");
  ASSERT_TRUE(wait_for_notice(s, not_started("The PGP program", s.path("no-such-pgp"), 3), mark));
  EXPECT_EQ(s.output_since(mark).find("USER ID"), std::string::npos);
  EXPECT_TRUE(s.screen_contains("Spawn Error: No such file or directory"));
  mark = s.output_size();
  s.type("x");
  ASSERT_TRUE(menu_back(s, mark));
  EXPECT_EQ(s.read_file("msg.txt"), some_message);
  leave(s);  // no E ran: the message is not one that E failed on
}

// ---- 1 -------------------------------------------------------------------------

// Writes the signed text as PGP would: the input between the armour lines.
const char* signing_pgp =
    "cp msg.txt message_seen\n"
    "{ printf '%s\\n' '-----BEGIN PGP SIGNED MESSAGE-----' ''; cat pgptemp.txt;\n"
    "  printf '\\n'; printf '%s\\n' '-----BEGIN PGP SIGNATURE-----' '' 'iQCV' '-----END PGP SIGNATURE-----';\n"
    "} > pgptemp.asc";
const std::string signed_text = "-----BEGIN PGP SIGNED MESSAGE-----\n\n" + some_message +
                                "\n-----BEGIN PGP SIGNATURE-----\n\niQCV\n"
                                "-----END PGP SIGNATURE-----\n";

TEST(Protect, ClearSignMakesPgpOutputTheMessage) {
  screen_session s;
  s.write_file("msg.txt", some_message, 0640);
  ASSERT_NO_FATAL_FAILURE(
      open_menu(s, s.make_double("pgp", signing_pgp), s.make_double("editor")));
  std::size_t mark = s.output_size();
  s.type("1");
  ASSERT_TRUE(menu_back(s, mark));
  EXPECT_EQ(s.double_calls("pgp"), (calls{{"-sta", "+clearsig=on", "pgptemp.txt"}}));
  // The message stays where it is while PGP reads its copy.
  EXPECT_EQ(s.read_file("message_seen"), some_message);
  EXPECT_EQ(s.read_file("msg.txt"), signed_text);
  struct stat st {};
  ASSERT_EQ(::stat(s.path("msg.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(s.screen_contains("Clear-signed."));
  EXPECT_FALSE(s.file_exists("pgptemp.txt"));
  EXPECT_FALSE(s.file_exists("pgptemp.asc"));
  EXPECT_FALSE(s.screen_contains("Press any key"));
  leave(s);
}

struct unsigned_case {
  const char* what;
  const char* pgp_body;  // nullptr: the configured PGP names no program
};

TEST(Protect, ClearSignWithoutSignatureGivesTheMessageBack) {
  const std::string no_text =
      "The message was not clear-signed: PGP ended without an error but wrote no whole "
      "clear-signed text. The message is unchanged.";
  for (unsigned_case c :
       {unsigned_case{"PGP writes nothing", ""},
        unsigned_case{"PGP writes an empty file", ": > pgptemp.asc"},
        unsigned_case{"PGP writes part of the text",
                      "printf '%s\\n' '-----BEGIN PGP SIGNED MESSAGE-----' '' 'Dear' > pgptemp.asc"},
        unsigned_case{"PGP fails after writing it all", "sh ./pgp-signs; exit 1"},
        unsigned_case{"PGP does not start", nullptr}}) {
    SCOPED_TRACE(c.what);
    screen_session s;
    s.write_file("msg.txt", some_message, 0640);
    s.write_file("pgp-signs", signing_pgp);
    std::string pgp = c.pgp_body ? s.make_double("pgp", c.pgp_body) : s.path("no-such-pgp");
    ASSERT_NO_FATAL_FAILURE(open_menu(s, pgp, s.make_double("editor")));
    std::size_t mark = s.output_size();
    s.type("1");
    const std::string body = c.pgp_body ? c.pgp_body : "";
    ASSERT_TRUE(wait_for_notice(
        s,
        !c.pgp_body ? not_started("The PGP program", s.path("no-such-pgp"), 3)
        : body.find("exit 1") != std::string::npos
            ? "The message was not clear-signed: PGP found a bad file (1). The message is "
              "unchanged."
            : no_text,
        mark));
    EXPECT_EQ(s.screen_contains("Spawn Error: No such file or directory"), c.pgp_body == nullptr);
    EXPECT_EQ(s.read_file("msg.txt"), some_message);
    EXPECT_FALSE(s.file_exists("pgptemp.txt"));
    EXPECT_FALSE(s.file_exists("pgptemp.asc"));
    EXPECT_TRUE(s.running());  // the notice waits for a key
    mark = s.output_size();
    s.type(" ");
    ASSERT_TRUE(menu_back(s, mark));
    leave(s);
  }
}

struct stale_case {
  const char* stale;
  const char* notice;
};

// As E refuses it: a clear signature over nothing says nothing.
TEST(Protect, ClearSignRefusesAnEmptyMessage) {
  screen_session s;
  s.write_file("msg.txt", "");
  ASSERT_NO_FATAL_FAILURE(open_menu(s, s.make_double("pgp", signing_pgp), s.make_double("editor")));
  const std::size_t mark = s.output_size();
  s.type("1");
  ASSERT_TRUE(wait_for_notice(s, "The message was not clear-signed: the message is empty.", mark));
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_FALSE(s.file_exists("pgptemp.txt"));
  EXPECT_EQ(s.read_file("msg.txt"), "");
  s.type(" ");
  ASSERT_TRUE(menu_back(s, mark));
  leave(s);
}

// An old "pgptemp.asc" would become the message; an old "pgptemp.txt" would
// be signed in its place. Either stops the command before PGP runs.
TEST(Protect, ClearSignRefusesWhenAWorkFileIsInTheWay) {
  for (stale_case c :
       {stale_case{"pgptemp.asc",
                   "The message was not clear-signed: an old pgptemp.asc is in the way. The "
                   "message is unchanged."},
        stale_case{"pgptemp.txt",
                   "The message was not clear-signed: an old pgptemp.txt is in the way. The "
                   "message is unchanged."}}) {
    SCOPED_TRACE(c.stale);
    screen_session s;
    s.write_file("msg.txt", some_message);
    s.write_file(c.stale, "old run\n");
    ASSERT_NO_FATAL_FAILURE(
        open_menu(s, s.make_double("pgp", signing_pgp), s.make_double("editor")));
    std::size_t mark = s.output_size();
    s.type("1");
    ASSERT_TRUE(wait_for_notice(s, c.notice, mark));
    EXPECT_EQ(s.row_text(1).substr(0, 32), "The message was not clear-signed");
    mark = s.output_size();
    s.type("k");  // a menu key, taken by the notice and nothing else
    ASSERT_TRUE(menu_back(s, mark));
    EXPECT_TRUE(s.double_calls("pgp").empty());
    EXPECT_EQ(s.read_file("msg.txt"), some_message);
    EXPECT_EQ(s.read_file(c.stale), "old run\n");
    EXPECT_FALSE(s.file_exists(std::string(c.stale) == "pgptemp.asc" ? "pgptemp.txt"
                                                                      : "pgptemp.asc"));
    leave(s);
  }
}

// ---- D -------------------------------------------------------------------------

const std::string quoted_reply =
    "Hi, here is my message:\n"
    " XY> -----BEGIN PGP MESSAGE-----\n"
    " XY> Version: 2.6.2\n"
    " XY>\n"
    " XY> \n"
    " XY> hIwDAbCdEf\n"
    " XY> -----END PGP MESSAGE-----\n"
    "\n"
    "Bye\n"
    "Regards\n";
// The bare " XY>" of a blank quoted line is a blank line too; the block
// ends with its END line.
const std::string unquoted_block =
    "-----BEGIN PGP MESSAGE-----\n"
    "Version: 2.6.2\n"
    "\n"
    "\n"
    "hIwDAbCdEf\n"
    "-----END PGP MESSAGE-----\n";
// PGP's text where the block stood, quoted as it was.
const std::string decrypted_reply =
    "Hi, here is my message:\n"
    " XY> plain text\n"
    "\n"
    "Bye\n"
    "Regards\n";

// Keeps what it was handed and decrypts into the message.
const char* decrypting_pgp =
    "cp sealkit.tmp handed.tmp; printf 'PGP was here\\n'; printf 'plain text\\n' > \"$3\"";
// Notes what it found when it opened.
const char* noting_editor =
    "[ -e sealkit.tmp ] && : > armour_left; cp \"$1\" editor_saw.txt";

TEST(Protect, DecryptHandsPgpTheUnquotedBlockThenOpensTheEditor) {
  screen_session s;
  s.write_file("msg.txt", quoted_reply);
  // An earlier run's block must not go to PGP in front of this one.
  s.write_file("sealkit.tmp", "-----BEGIN PGP MESSAGE-----\nold\n-----END PGP MESSAGE-----\n");
  ASSERT_NO_FATAL_FAILURE(open_menu(s, s.make_double("pgp", decrypting_pgp),
                                    s.make_double("editor", noting_editor)));
  std::size_t mark = s.output_size();
  s.type("d");
  ASSERT_TRUE(menu_back(s, mark));
  // PGP writes its text into a file of its own beside the message, gone
  // once the text is in place.
  const calls pgp = s.double_calls("pgp");
  ASSERT_EQ(pgp.size(), 1u);
  ASSERT_EQ(pgp[0].size(), 3u);
  EXPECT_EQ(pgp[0][0], "+force");
  EXPECT_EQ(pgp[0][1], "sealkit.tmp");
  // A D work file of this run's, beside the message.
    EXPECT_EQ(pgp[0][2].rfind(s.path(".msg.txt.sealkit-D."), 0), 0u) << pgp[0][2];
  EXPECT_FALSE(s.file_exists(pgp[0][2]));
  EXPECT_EQ(s.read_file("handed.tmp"), unquoted_block);
  EXPECT_EQ(s.double_calls("editor"), (calls{{"msg.txt"}}));
  EXPECT_EQ(s.read_file("editor_saw.txt"), decrypted_reply);
  EXPECT_FALSE(s.file_exists("armour_left"));
  EXPECT_FALSE(s.file_exists("sealkit.tmp"));
  EXPECT_EQ(s.output_since(mark).find("PRESS ANY KEY"), std::string::npos);
  // Cleared once before PGP, then again after the editor, before the menu
  // comes back.
  const std::string out = s.output_since(mark);
  const std::size_t pgp_at = out.find("PGP was here");
  ASSERT_NE(pgp_at, std::string::npos);
  std::size_t clears = 0;
  for (std::size_t at = out.find(screen_erase); at < pgp_at; at = out.find(screen_erase, at + 1))
    ++clears;
  EXPECT_EQ(clears, 1u);
  const std::size_t clear_after = out.find(screen_erase, pgp_at);
  ASSERT_NE(clear_after, std::string::npos);
  EXPECT_LT(clear_after, out.rfind(menu_status_off));
  leave_in_clear(s);
}

TEST(Protect, DecryptWithPausingKeepsPgpOutputInViewOnRow24) {
  screen_session s;
  s.write_file("msg.txt", quoted_reply);
  ASSERT_NO_FATAL_FAILURE(open_menu(s, s.make_double("pgp", decrypting_pgp),
                                    s.make_double("editor", noting_editor)));
  std::size_t mark = s.output_size();
  s.type("2");
  ASSERT_TRUE(s.wait_for_text("PRESS ANY KEY TO CONTINUE"));
  s.type(" ");
  ASSERT_TRUE(menu_back(s, mark, true));

  mark = s.output_size();
  s.type("D");
  ASSERT_TRUE(s.wait_for_text("PRESS ANY KEY TO CONTINUE"));
  EXPECT_EQ(s.row_text(24).substr(30, 25), "PRESS ANY KEY TO CONTINUE");
  EXPECT_TRUE(s.blink(24, 31));
  EXPECT_TRUE(s.bold(24, 31));
  EXPECT_EQ(s.cursor_row(), 20);
  EXPECT_EQ(s.cursor_col(), 1);
  EXPECT_TRUE(s.screen_contains("PGP was here"));
  EXPECT_TRUE(s.double_calls("editor").empty());
  EXPECT_FALSE(s.file_exists("sealkit.tmp"));

  mark = s.output_size();
  s.type("x");
  // The editor runs, then the menu's own pause on row 23.
  ASSERT_TRUE(s.wait_until(
      [&] { return s.row_text(23).find("PRESS ANY KEY") != std::string::npos; },
      "the menu's pause on row 23"));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.double_calls("editor"), (calls{{"msg.txt"}}));
  EXPECT_EQ(s.read_file("editor_saw.txt"), decrypted_reply);
  mark = s.output_size();
  s.type("x");
  ASSERT_TRUE(menu_back(s, mark, true));
  leave_in_clear(s);
}

TEST(Protect, DecryptWithoutPgpReportsAndStillOpensTheEditor) {
  screen_session s;
  s.write_file("msg.txt", quoted_reply);
  ASSERT_NO_FATAL_FAILURE(
      open_menu(s, s.path("no-such-pgp"), s.make_double("editor", noting_editor)));
  std::size_t mark = s.output_size();
  s.type("d");
  ASSERT_TRUE(wait_for_notice(s, not_started("The PGP program", s.path("no-such-pgp"), 3), mark));
  EXPECT_NE(s.output_since(mark).find("Spawn Error: No such file or directory\r\n"),
            std::string::npos);
  EXPECT_TRUE(s.double_calls("editor").empty()) << "the notice is read first";
  s.type(" ");
  ASSERT_TRUE(menu_back(s, mark));
  EXPECT_EQ(s.double_calls("editor"), (calls{{"msg.txt"}}));
  EXPECT_EQ(s.read_file("editor_saw.txt"), quoted_reply);
  EXPECT_FALSE(s.file_exists("armour_left"));
  EXPECT_FALSE(s.file_exists("sealkit.tmp"));
  leave(s);
}

struct unreadable_case {
  const char* what;
  bool message_there;
  bool armour_is_folder;
  const char* notice;
};

// PGP is not run on an armour file that could not be written; the user
// learns why and still gets the editor on the message.
TEST(Protect, DecryptWithoutArmourSaysWhyAndOpensTheEditor) {
  for (unreadable_case c :
       {unreadable_case{"message missing", false, false,
                        "The reply was not decrypted: cannot read msg.txt: No such file or "
                        "directory."},
        unreadable_case{"armour file blocked", true, true,
                        "The reply was not decrypted: cannot write sealkit.tmp: Is a directory."},
        unreadable_case{"no block in the reply", true, false,
                        "The reply was not decrypted: msg.txt holds no PGP block."}}) {
    SCOPED_TRACE(c.what);
    screen_session s;
    const bool no_block = std::string_view(c.what) == "no block in the reply";
    if (c.message_there) s.write_file("msg.txt", no_block ? "Just text.\n" : quoted_reply);
    if (c.armour_is_folder) {
      ASSERT_EQ(::mkdir(s.path("sealkit.tmp").c_str(), 0700), 0);
    } else {
      s.write_file("sealkit.tmp", "left by an earlier run\n");
    }
    ASSERT_NO_FATAL_FAILURE(open_menu(s, s.make_double("pgp", decrypting_pgp),
                                      s.make_double("editor", noting_editor)));
    std::size_t mark = s.output_size();
    s.type("d");
    ASSERT_TRUE(wait_for_notice(s, c.notice, mark));
    EXPECT_TRUE(s.double_calls("editor").empty());
    s.type(" ");
    ASSERT_TRUE(menu_back(s, mark));
    EXPECT_TRUE(s.double_calls("pgp").empty());
    EXPECT_EQ(s.double_calls("editor"), (calls{{"msg.txt"}}));
    if (!c.armour_is_folder) {
      EXPECT_FALSE(s.file_exists("sealkit.tmp"));
      EXPECT_FALSE(s.file_exists("armour_left"));
    }
    if (c.message_there) {
      EXPECT_EQ(s.read_file("msg.txt"), no_block ? "Just text.\n" : quoted_reply);
    }
    leave(s);
  }
}

}  // namespace

// ---- U -----------------------------------------------------------------------

// E for "bob" at the menu, until the menu waits again.
void encrypt_for_bob(screen_session& s) {
  const std::size_t mark = s.output_size();
  s.type("e");
  ASSERT_TRUE(s.wait_for_text("USER ID:"));
  s.type_line("bob");
  ASSERT_TRUE(menu_back(s, mark));
  ASSERT_TRUE(s.wait_for_key_read());
}

// U with nothing to undo is not there: nothing is drawn, nothing changes.
void expect_no_undo(screen_session& s) {
  const std::size_t mark = s.output_size();
  s.type("u");
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.output_since(mark), "");
}

// U puts back the message as it was before E, S or 1, byte for byte and
// with its mode, once; it is not there before, after another change to the
// message, or over a change made since by someone else.
TEST(Protect, UndoGivesTheMessageBackByteForByte) {
  struct {
    const char* key;
    const char* pgp;
    const char* name;
  } cases[] = {{"e", encrypting_pgp, "E"},
               {"s", encrypting_pgp, "S"},
               {"1", "printf '%s\\n' '-----BEGIN PGP SIGNED MESSAGE-----' '' 'text' "
                     "'-----BEGIN PGP SIGNATURE-----' 'iQ' '-----END PGP SIGNATURE-----' "
                     "> pgptemp.asc",
                "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    screen_session s;
    s.write_file("msg.txt", some_message, 0640);
    ASSERT_NO_FATAL_FAILURE(open_menu(s, s.make_double("pgp", c.pgp), s.make_double("editor")));
    // Nothing to undo yet: U is not there at all.
    ASSERT_NO_FATAL_FAILURE(expect_no_undo(s));

    std::size_t mark = s.output_size();
    s.type(c.key);
    if (std::string_view(c.key) != "1") {
      ASSERT_TRUE(s.wait_for_text("USER ID:"));
      s.type_line("bob");
    }
    ASSERT_TRUE(menu_back(s, mark));
    ASSERT_TRUE(s.wait_for_key_read());
    EXPECT_NE(s.row_text(23).find("U undoes."), std::string::npos) << s.dump();
    EXPECT_NE(s.read_file("msg.txt"), some_message);

    mark = s.output_size();
    s.type("U");
    ASSERT_TRUE(menu_back(s, mark));
    ASSERT_TRUE(s.wait_for_key_read());
    const std::string back = "The message is back as it was before " + std::string(c.name) + ".";
    EXPECT_EQ(s.row_text(23), back + std::string(80 - back.size(), ' '));
    EXPECT_EQ(s.read_file("msg.txt"), some_message);
    struct stat st {};
    ASSERT_EQ(::stat(s.path("msg.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Not itself undoable.
    ASSERT_NO_FATAL_FAILURE(expect_no_undo(s));
    EXPECT_EQ(s.read_file("msg.txt"), some_message);
    leave(s);
  }
}

TEST(Protect, UndoNeverPutsBackOverALaterChange) {
  screen_session s;
  s.write_file("msg.txt", some_message);
  ASSERT_NO_FATAL_FAILURE(
      open_menu(s, s.make_double("pgp", encrypting_pgp), s.make_double("editor")));
  for (const char* later : {"M", "another program"}) {
    SCOPED_TRACE(later);
    ASSERT_NO_FATAL_FAILURE(encrypt_for_bob(s));
    std::size_t mark = s.output_size();
    if (std::string_view(later) == "M") {
      s.type("m");
      ASSERT_TRUE(menu_back(s, mark));
      ASSERT_TRUE(s.wait_for_key_read());
      ASSERT_NO_FATAL_FAILURE(expect_no_undo(s));
    } else {
      s.write_file("msg.txt", "changed by another SEALKIT\n");
      s.type("u");
      ASSERT_TRUE(wait_for_notice(s, "The message was changed after E, so U put nothing back.",
                                  mark));
      s.type(" ");
      ASSERT_TRUE(menu_back(s, mark));
      EXPECT_EQ(s.read_file("msg.txt"), "changed by another SEALKIT\n");
    }
    s.write_file("msg.txt", some_message);
  }
  leave(s);
}

// A message over 16 MiB is not kept in memory for U: its result line says
// so, and U then does nothing.
TEST(Protect, MessageOver16MiBHasNoUndo) {
  screen_session s;
  const std::string large(16 * 1024 * 1024 + 1, 'x');
  s.write_file("msg.txt", large);
  ASSERT_NO_FATAL_FAILURE(
      open_menu(s, s.make_double("pgp", encrypting_pgp), s.make_double("editor")));
  ASSERT_NO_FATAL_FAILURE(encrypt_for_bob(s));
  EXPECT_EQ(s.row_text(23),
            "Encrypted for: bob. The message is over 16 MiB: U cannot undo this." +
                std::string(80 - 67, ' '));
  ASSERT_NO_FATAL_FAILURE(expect_no_undo(s));
  EXPECT_EQ(s.read_file("msg.txt"), encrypted_text);
  leave(s);
}

// At the end of the input nobody can answer the clear-text question: the
// program leaves as key code 0 does instead of asking for ever.
TEST(Protect, EndOfInputAfterDecryptLeavesWithoutAsking) {
  screen_session s;
  s.write_file("msg.txt", "> -----BEGIN PGP MESSAGE-----\n>\n> hQEMA\n> -----END PGP MESSAGE-----\n");
  s.write_file("keys", "yd");
  s.set_stdin_file("keys");
  s.write_config(s.make_double("editor"), "NOS", s.make_double("pgp", "printf 'Hello\\n' > \"$3\""),
                 "pubring.pgp");
  s.start({"msg.txt"});
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.read_file("msg.txt"), "> Hello\n");  // the text in the block's place
  EXPECT_EQ(s.double_calls("editor"), (calls{{"msg.txt"}}));
}

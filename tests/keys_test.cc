// A and P: a key block taken from the message to PGP, and a key exported by
// PGP appended to the message, against a recording PGP double.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

// What redraw_menu writes last with pausing OFF: the menu is back.
constexpr std::string_view menu_done = "\033[10H\033[69C\033[0;1;33;44mOFF\033[40m\033[20H";

const std::string blank_row(80, ' ');

// Pads text to the 80 columns that row_text returns, so whole rows compare equal and stray
// characters behind the text show up. The text may have at most 80 characters, as the subtraction
// is unsigned.
std::string row(std::string_view text) {
  return std::string(text) + std::string(80 - text.size(), ' ');
}

// A key file with a line longer than one chunk and a blank line.
const std::string key_file =
    "-----BEGIN PGP PUBLIC KEY BLOCK-----\n"
    "Version: 2.6.2\n"
    "\n" +
    std::string(100, 'k') +
    "\n"
    "=AbCd\n"
    "-----END PGP PUBLIC KEY BLOCK-----\n";

// One run at the main menu; PGP is a double running pgp_body.
class key_run {
 public:
  // Only writes files; the program starts in to_menu, so a test can still put leftovers or
  // directories in the folder before that. The PGP bodies copy or link key.src to play an export.
  // The blank in the keyring's path shows whether it reaches PGP as one argument.
  explicit key_run(std::string_view pgp_body, std::string_view message = "Hello\n") {
    s.write_file("msg.txt", message);
    s.write_file("key.src", key_file);
    s.write_config(s.make_double("editor"), "NOS", s.make_double("pgp", pgp_body),
                   "Keys/Pub Ring.PGP");
  }

  testing::AssertionResult to_menu(std::string_view message_path = "msg.txt") {
    return enter_menu(s, {std::string(message_path)});
  }
  testing::AssertionResult key_to_menu(std::string_view keys) { return type_to_menu(s, keys); }
  // P up to the question after the user ID.
  testing::AssertionResult post_key_question(std::string_view user_id) {
    // The user ID is typed only once its prompt shows, so that its letters go to the line input
    // and not to the menu.
    s.type("p");
    auto asked = s.wait_for_text("USER ID:>");
    if (!asked) return asked;
    s.type_line(user_id);
    return s.wait_for_text("[A] to Abort any other key to Post Public Key");
  }

  screen_session s;
};

TEST(AddKey, QuotedBlockReachesPgpUnquoted) {
  const std::string reply =
      "Hi, here is my key:\n"
      " XY> -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
      " XY> Version: 2.6.2\n"
      " XY>\n"
      " XY> \n"
      " XY> mQCNAzEx\n"
      " XY> -----END PGP PUBLIC KEY BLOCK-----\n";
  // The double keeps what it was handed, since the file goes afterwards.
  key_run r("cp sealkit.tmp handed.asc", reply);
  // An older block under the same name: had the program appended to it, OLD BLOCK would turn up in
  // handed.asc.
  r.s.write_file("sealkit.tmp", "OLD BLOCK\n");
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.key_to_menu("a"));
  EXPECT_EQ(r.s.double_calls("pgp"), (calls{{"-ka", "sealkit.tmp", "Keys/Pub Ring.PGP"}}));
  // The quote mark goes from each line, with or without a blank behind it: " XY>" and " XY> " both
  // become empty lines, while " XY> mQCNAzEx" becomes "mQCNAzEx". The greeting above the block is
  // left out.
  EXPECT_EQ(r.s.read_file("handed.asc"),
            "-----BEGIN PGP PUBLIC KEY BLOCK-----\n"
            "Version: 2.6.2\n"
            "\n"
            "\n"
            "mQCNAzEx\n"
            "-----END PGP PUBLIC KEY BLOCK-----\n");
  EXPECT_FALSE(r.s.file_exists("sealkit.tmp"));
  EXPECT_EQ(r.s.read_file("msg.txt"), reply);
}

TEST(AddKey, UnreadableMessageRunsNothing) {
  key_run r("");
  r.s.write_file("sealkit.tmp", "OLD BLOCK\n");
  ASSERT_TRUE(r.to_menu("missing.txt"));
  const std::size_t mark = r.s.output_size();
  r.s.type("A");
  ASSERT_TRUE(wait_for_notice(
      r.s, "No key was added: cannot read missing.txt: No such file or directory.", mark));
  // The x only answers the notice; the wait for the menu then proves that the program carried on.
  ASSERT_TRUE(r.key_to_menu("x"));
  EXPECT_TRUE(r.s.double_calls("pgp").empty());
  // The old block is removed even though no new one was written, and the failed read must not
  // create the message.
  EXPECT_FALSE(r.s.file_exists("sealkit.tmp"));
  EXPECT_FALSE(r.s.file_exists("missing.txt"));
}

TEST(AddKey, ArmourFileThatCannotBeMadeRunsNothing) {
  key_run r("", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQ\n");
  // A directory under the file's name makes opening it for writing fail even for root, whom a
  // read-only mode would not stop.
  ASSERT_EQ(mkdir(r.s.path("sealkit.tmp").c_str(), 0755), 0);
  ASSERT_TRUE(r.to_menu());
  const std::size_t mark = r.s.output_size();
  r.s.type("a");
  ASSERT_TRUE(
      wait_for_notice(r.s, "No key was added: cannot write sealkit.tmp: Is a directory.", mark));
  ASSERT_TRUE(r.key_to_menu("x"));
  EXPECT_TRUE(r.s.double_calls("pgp").empty());
  EXPECT_EQ(r.s.read_file("msg.txt"), "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQ\n");
}

TEST(PostKey, AppendsExactlyTheKeyFile) {
  // No line end at the message's end: the key block's first line joins it.
  key_run r("cp key.src tmpring.asc", "Hello, here is my key:");
  ASSERT_TRUE(r.to_menu());
  std::size_t mark = r.s.output_size();
  ASSERT_TRUE(r.post_key_question("bob"));
  // The question's text can match before the program has finished writing. Once it waits for a
  // key, nothing more follows, and the comparison with the end of the output holds.
  ASSERT_TRUE(r.s.wait_for_key_read());
  // Byte for byte, as the rows cannot show it: nothing in front of the first
  // line, the blank behind "prompt.", no line end behind the question.
  const std::string asked = r.s.output_since(mark);
  const std::string prompt_bytes =
      "\033[255D\033[1H"
      "Enter USER ID.  One word Only.  (If you need to enter more than\r\n"
      "one word press Enter.  Then enter USER ID at the PGP prompt. \r\n"
      "When PGP prompts you for a file name Enter   TMPRING.)\r\n\r\n"
      "USER ID:>bob\r\n"
      "Post Public Key?\r\n"
      "[A] to Abort any other key to Post Public Key";
  // Guards the subtraction below: with shorter output it would wrap round and substr would throw.
  ASSERT_GE(asked.size(), prompt_bytes.size());
  // Only the tail is compared, so whatever was written between the mark and the cursor's move to
  // the top is left open here.
  EXPECT_EQ(asked.substr(asked.size() - prompt_bytes.size()), prompt_bytes);
  EXPECT_EQ(r.s.row_text(1), row("Enter USER ID.  One word Only.  (If you need to enter more than"));
  EXPECT_EQ(r.s.row_text(2), row("one word press Enter.  Then enter USER ID at the PGP prompt. "));
  EXPECT_EQ(r.s.row_text(3), row("When PGP prompts you for a file name Enter   TMPRING.)"));
  EXPECT_EQ(r.s.row_text(4), blank_row);
  EXPECT_EQ(r.s.row_text(5), row("USER ID:>bob"));
  EXPECT_EQ(r.s.row_text(6), row("Post Public Key?"));
  EXPECT_EQ(r.s.row_text(7), row("[A] to Abort any other key to Post Public Key"));
  ASSERT_TRUE(r.key_to_menu("x"));
  // PGP is given the name without its ending, yet the export is read from tmpring.asc, the file
  // that the double writes.
  EXPECT_EQ(r.s.double_calls("pgp"), (calls{{"-kxa", "bob", "tmpring", "Keys/Pub Ring.PGP"}}));
  EXPECT_EQ(r.s.read_file("msg.txt"), "Hello, here is my key:" + key_file);
  EXPECT_FALSE(r.s.file_exists("tmpring.asc"));
}

TEST(PostKey, AbortLeavesMessageAndRunsNothing) {
  // The double would write a key if it ran, so the unchanged message and the empty call list each
  // show that the abort held.
  for (std::string_view key : {"a", "A"}) {
    key_run r("cp key.src tmpring.asc");
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.post_key_question("bob"));
    ASSERT_TRUE(r.key_to_menu(key));
    EXPECT_TRUE(r.s.double_calls("pgp").empty());
    EXPECT_EQ(r.s.read_file("msg.txt"), "Hello\n");
  }
}

TEST(PostKey, AnyOtherKeyExports) {
  // F1, cursor up, Enter, a lone Escape and q. F1 and q end the program when typed at the menu,
  // but here they must do no more than answer the question. The lone Escape is also the start of
  // the two longer sequences, so it must count as a key without waiting for more bytes to come.
  for (std::string_view key : {"\x1bOP", "\x1b[A", "\r", "\x1b", "q"}) {
    key_run r("cp key.src tmpring.asc");
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.post_key_question("bob"));
    ASSERT_TRUE(r.key_to_menu(key));
    EXPECT_EQ(r.s.double_calls("pgp").size(), 1u);
    EXPECT_EQ(r.s.read_file("msg.txt"), "Hello\n" + key_file);
    // Nothing of the key's sequence may reach the menu as a key.
    ASSERT_TRUE(r.s.wait_quiet());
    // F1 is sent as Escape, O, P: a P left over and taken as a menu key would start another
    // posting and bring this prompt back.
    EXPECT_FALSE(r.s.screen_contains("USER ID:>"));
  }
}

TEST(PostKey, UserIdForms) {
  // Each typed text is finished by type_line's Enter, so the \r inside the third one submits a
  // line of its own: first 200 characters, which are refused, then 79, which are taken.
  struct {
    std::string typed;
    std::vector<std::string> words;
  } cases[] = {// Enter alone: an empty user ID in its place, for PGP to ask.
               {"", {""}},
               {"Bob Smith", {"Bob", "Smith"}},
               // Too long: refused, never cut, and asked again.
               {std::string(200, 'u') + "\r" + std::string(79, 'v'), {std::string(79, 'v')}},
               // Keys without a character leave nothing in the line.
               {"\x1b[Dbo\x1bOPb\x1b[1;5C", {"bob"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    key_run r("cp key.src tmpring.asc");
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.post_key_question(c.typed));
    ASSERT_TRUE(r.key_to_menu("x"));
    std::vector<std::string> expected{"-kxa"};
    // The words go between the option and the file name. "Bob Smith" gives five arguments: -kxa,
    // Bob, Smith, tmpring and the keyring, whose own blank does not split it. An empty ID still
    // takes up one argument, which keeps tmpring from being read as the user ID.
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    expected.push_back("tmpring");
    expected.push_back("Keys/Pub Ring.PGP");
    EXPECT_EQ(r.s.double_calls("pgp"), (calls{expected}));
  }
}

TEST(PostKey, LeftoverExportIsNeverAppended) {
  // PGP finds no key and writes nothing.
  key_run r("echo 'Key not found.'");
  // Since the double writes no file, a leftover not cleared before the run would be taken for the
  // export and end up in the message.
  r.s.write_file("tmpring.asc", "STALE KEY\n");
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.post_key_question("nobody"));
  const std::size_t mark = r.s.output_size();
  r.s.type("x");
  ASSERT_TRUE(wait_for_notice(
      r.s, "No key was posted: PGP wrote no tmpring.asc. The message is unchanged.", mark));
  // PGP's own word stays in view with the notice.
  EXPECT_TRUE(r.s.screen_contains("Key not found."));
  ASSERT_TRUE(r.key_to_menu("x"));
  EXPECT_EQ(r.s.read_file("msg.txt"), "Hello\n");
  EXPECT_FALSE(r.s.file_exists("tmpring.asc"));
}

TEST(PostKey, PgpThatDoesNotStart) {
  // Set up by hand because key_run always configures a PGP double that exists.
  screen_session s;
  s.write_file("msg.txt", "Hello\n");
  s.write_file("tmpring.asc", "STALE KEY\n");
  s.write_config(s.make_double("editor"), "NOS", s.path("no-such-pgp"), "pubring.pgp");
  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text("[Y]es or [N]o"));
  s.type("y");
  // No mark is needed, as the menu has not been drawn before; the later wait for the same bytes
  // does need one.
  ASSERT_TRUE(s.wait_for_output(menu_done));
  // Found missing before anything is asked.
  std::size_t mark = s.output_size();
  s.type("p");
  ASSERT_TRUE(wait_for_notice(s, not_started("The PGP program", s.path("no-such-pgp"), 3), mark));
  EXPECT_TRUE(s.screen_contains("Spawn Error: No such file or directory"));
  // Text can be shown to be missing only once output has stopped; wait_for_notice has already seen
  // the program waiting for a key.
  EXPECT_EQ(s.output_since(mark).find("USER ID"), std::string::npos);
  mark = s.output_size();
  s.type("x");
  ASSERT_TRUE(s.wait_for_output(menu_done, mark));
  EXPECT_EQ(s.read_file("msg.txt"), "Hello\n");
  EXPECT_EQ(s.read_file("tmpring.asc"), "STALE KEY\n") << "nothing ran to remove it for";
}

TEST(PostKey, MessageThatCannotBeAddedTo) {
  key_run r("cp key.src tmpring.asc");
  // The program starts on a directory and still asks its questions; the refusal comes after the
  // last answer, but before PGP is run.
  ASSERT_EQ(mkdir(r.s.path("msgdir").c_str(), 0755), 0);
  ASSERT_TRUE(r.to_menu("msgdir"));
  ASSERT_TRUE(r.post_key_question("bob"));
  const std::size_t mark = r.s.output_size();
  r.s.type("x");
  ASSERT_TRUE(wait_for_notice(r.s, "No key was posted: msgdir is not a regular file.", mark));
  ASSERT_TRUE(r.key_to_menu("x"));
  EXPECT_TRUE(r.s.double_calls("pgp").empty());
  EXPECT_FALSE(r.s.file_exists("tmpring.asc"));
}

TEST(PostKey, ExportReadNeverThroughALink) {
  // The double leaves a link where the export belongs. Followed, it would lead to a perfectly good
  // key, so only the refusal tells the two cases apart. The notice carries the system's text for
  // ELOOP, which open gives when told not to follow links.
  key_run r("ln -s key.src tmpring.asc");
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.post_key_question("bob"));
  const std::size_t mark = r.s.output_size();
  r.s.type("x");
  ASSERT_TRUE(wait_for_notice(r.s,
                              "No key was posted: cannot read tmpring.asc: Too many levels of "
                              "symbolic links. The message is unchanged.",
                              mark));
  ASSERT_TRUE(r.key_to_menu("x"));
  EXPECT_EQ(r.s.read_file("msg.txt"), "Hello\n");
  // Clearing up takes away the link alone; key.src, to which it points, must keep its bytes.
  EXPECT_FALSE(r.s.file_exists("tmpring.asc"));
  EXPECT_EQ(r.s.read_file("key.src"), key_file);
}

TEST(PostKey, LeftoverThatCannotBeRemovedStopsTheExport) {
  key_run r("cp key.src tmpring.asc");
  // A directory cannot be unlinked like a file, so clearing the old export fails. PGP must then
  // not run, as what lies under that name could no longer be told from its output.
  ASSERT_EQ(mkdir(r.s.path("tmpring.asc").c_str(), 0755), 0);
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.post_key_question("bob"));
  const std::size_t mark = r.s.output_size();
  r.s.type("x");
  ASSERT_TRUE(wait_for_notice(
      r.s, "No key was posted: cannot remove the old tmpring.asc: Is a directory.", mark));
  ASSERT_TRUE(r.key_to_menu("x"));
  EXPECT_TRUE(r.s.double_calls("pgp").empty());
  EXPECT_EQ(r.s.read_file("msg.txt"), "Hello\n");
}

}  // namespace

// Ctrl-C at P's own prompts cancels P: no PGP, the message as it was.
TEST(PostKey, CtrlCAtItsPromptsReturnsToTheMenu) {
  // The two prompts read differently, one a whole line and the other a single key, so the cancel
  // is tried at both.
  for (bool at_user_id : {true, false}) {
    SCOPED_TRACE(at_user_id ? "at USER ID:>" : "at the post question");
    key_run r("cp key.src tmpring.asc");
    ASSERT_TRUE(r.to_menu());
    if (at_user_id) {
      r.s.type("p");
      ASSERT_TRUE(r.s.wait_for_text("USER ID:>"));
      r.s.type("bo");
      // Waiting for the echo makes sure that Ctrl-C meets a half-typed line.
      ASSERT_TRUE(r.s.wait_for_text("USER ID:>bo"));
    } else {
      ASSERT_TRUE(r.post_key_question("bob"));
      ASSERT_TRUE(r.s.wait_for_key_read());
    }
    // The byte 3 is what a terminal sends for Ctrl-C. The menu must come back, and the program
    // must not end as it would from an unhandled interrupt.
    ASSERT_TRUE(r.key_to_menu("\x03"));
    EXPECT_TRUE(r.s.running());
    EXPECT_TRUE(r.s.double_calls("pgp").empty());
    EXPECT_EQ(r.s.read_file("msg.txt"), "Hello\n");
  }
}

// L: the keyring listed 18 chunks a page, with D, R and Q at every pause and
// once more at the end, against a PGP double that lists a prepared file.
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <string>
#include <string_view>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

// What redraw_menu writes last with pausing OFF: the menu is back.
constexpr std::string_view menu_done = "\033[10H\033[69C\033[0;1;33;44mOFF\033[40m\033[20H";

constexpr std::string_view page_text =
    "Continue Listing≡Disable a key or Revoke your own key≡Remove a key≡Quit to Main";
constexpr std::string_view end_text =
    "        Disable a key or Revoke your own key≡Remove a key≡Quit to Main";

// The page prompt as it goes out in a UTF-8 locale: the separators as ≡.
constexpr std::string_view page_bytes =
    "\033[20H\033[0;1;5;33mC\033[0;1montinue Listing\033[32m\xE2\x89\xA1\033[5;33mD\033[0;1m"
    "isable a key \033[36mor \033[37mRevoke your own key\033[32m\xE2\x89\xA1\033[5;33mR"
    "\033[0;1memove a key\033[32m\xE2\x89\xA1\033[5;33mQ\033[0;1muit to Main";
constexpr std::string_view end_bytes =
    "\033[20H\033[8C\033[0;1;5;33mD\033[0;1misable a key \033[36mor \033[37mRevoke your own "
    "key\033[32m\xE2\x89\xA1\033[5;33mR\033[0;1memove a key\033[32m\xE2\x89\xA1\033[5;33mQ"
    "\033[0;1muit to Main";

const std::string blank_row(80, ' ');

// What a user ID entry writes, all of it: row 20 blanked with 80 blanks, a
// line end in front of the first line, none behind "USER ID:>".
const std::string entry_bytes =
    "\033[20H" + std::string(80, ' ') +
    "\r\nEnter USER ID.  One word Only.  (If you need to enter more than\r\n"
    "one word press Enter.  Then enter USER ID at the PGP prompt.)\r\n"
    "USER ID:>";

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Text padded with blanks to a whole row of 80 glyphs.
std::string row(std::string_view text) {
  std::size_t glyphs = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++glyphs;
  return std::string(text) + std::string(80 - glyphs, ' ');
}

std::string listing(int lines) {
  std::string out;
  for (int i = 1; i <= lines; ++i) out += "key line " + std::to_string(i) + "\n";
  return out;
}

// The PGP double: "-kv" lists listing.txt on its standard output.
constexpr std::string_view pgp_body = "if [ \"$1\" = -kv ]; then cat listing.txt; fi";

// One run at the main menu with the list in listing.txt.
class list_run {
 public:
  explicit list_run(std::string_view list, std::string_view keyring = "Keys/PubRing.PGP") {
    s.write_file("listing.txt", list);
    s.write_file("msg.txt", "Hello\n");
    s.write_config(s.make_double("editor"), "NOS", s.make_double("pgp", pgp_body), keyring);
  }

  testing::AssertionResult to_menu() { return enter_menu(s, {"msg.txt"}); }
  // Types keys and waits until the menu has been redrawn after them.
  testing::AssertionResult key_to_menu(std::string_view keys) { return type_to_menu(s, keys); }
  // L, up to the first prompt (page or end) on row 20.
  testing::AssertionResult list() {
    mark = s.output_size();
    s.type("l");
    return s.wait_for_text("emove a key");
  }
  bool page_prompt_shown_since_mark() const {
    return s.output_since(mark).find("ontinue Listing") != std::string::npos;
  }

  screen_session s;
  std::size_t mark = 0;
};

TEST(ListKeys, ShortListShowsEndPromptWithoutPause) {
  for (int lines : {0, 1, 17}) {
    SCOPED_TRACE(lines);
    list_run r(listing(lines));
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.list());
    for (int i = 1; i <= lines; ++i) EXPECT_EQ(r.s.row_text(i), row("key line " + std::to_string(i)));
    EXPECT_EQ(r.s.row_text(lines + 1), blank_row);
    EXPECT_EQ(r.s.row_text(20), row(end_text));
    ASSERT_TRUE(r.s.wait_for_key_read());
    // Nothing behind it: no line end, no reset of the attributes.
    EXPECT_TRUE(ends_with(r.s.output_since(r.mark), end_bytes));
    EXPECT_FALSE(r.page_prompt_shown_since_mark());
    // Gone before the end prompt asks anything.
    EXPECT_FALSE(r.s.file_exists("keylist.tmp"));
    ASSERT_TRUE(r.key_to_menu("q"));
    EXPECT_EQ(r.s.double_calls("pgp"), (calls{{"-kv", "Keys/PubRing.PGP"}}));
  }
}

TEST(ListKeys, FullPageThenContinueGivesEndPromptOnClearedScreen) {
  list_run r(listing(18));
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.list());
  EXPECT_EQ(r.s.row_text(18), row("key line 18"));
  EXPECT_EQ(r.s.row_text(19), blank_row);
  EXPECT_EQ(r.s.row_text(20), row(page_text));
  ASSERT_TRUE(r.s.wait_for_key_read());
  EXPECT_TRUE(ends_with(r.s.output_since(r.mark), "key line 18\r\n" + std::string(page_bytes)));
  EXPECT_TRUE(r.s.blink(20, 1));
  EXPECT_EQ(r.s.fg(20, 1), yellow);
  EXPECT_FALSE(r.s.blink(20, 2));
  EXPECT_EQ(r.s.fg(20, 17), green);

  // The listing comes through a pipe: no work file holds it.
  EXPECT_FALSE(r.s.file_exists("keylist.tmp"));

  std::size_t mark = r.s.output_size();
  r.s.type("c");
  ASSERT_TRUE(r.s.wait_for_output(end_bytes, mark));
  ASSERT_TRUE(r.s.wait_quiet());
  for (int i = 1; i <= 19; ++i) EXPECT_EQ(r.s.row_text(i), blank_row) << "row " << i;
  EXPECT_EQ(r.s.row_text(20), row(end_text));
  EXPECT_FALSE(r.s.file_exists("keylist.tmp"));
  ASSERT_TRUE(r.key_to_menu("x"));
  EXPECT_EQ(r.s.double_calls("pgp").size(), 1u);
}

TEST(ListKeys, ChunksNotRowsMakeAPage) {
  // 17 lines, one of them longer than 79 characters: 18 chunks.
  list_run r(listing(16) + std::string(100, 'w') + "\n");
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.list());
  EXPECT_EQ(r.s.row_text(20), row(page_text));
  ASSERT_TRUE(r.key_to_menu("q"));
}

TEST(ListKeys, OtherKeyAtFirstPauseRunsTheRestThrough) {
  struct {
    int lines;
    std::string_view key;
  } cases[] = {{19, "x"}, {40, "x"}, {40, "\x1b[A"}, {40, "\x1bOP"}, {5000, " "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines");
    list_run r(listing(c.lines));
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.list());
    ASSERT_EQ(r.s.row_text(20), row(page_text));
    std::size_t mark = r.s.output_size();
    r.s.type(c.key);
    ASSERT_TRUE(r.s.wait_for_output(end_bytes, mark, 60000));
    ASSERT_TRUE(r.s.wait_quiet());
    std::string rest = r.s.output_since(mark);
    EXPECT_EQ(rest.find("ontinue Listing"), std::string::npos);
    EXPECT_NE(rest.find("key line " + std::to_string(c.lines) + "\r\n"), std::string::npos);
    // The end prompt starts at column 9 over the list's last rows.
    EXPECT_EQ(r.s.row_text(20).substr(8), row(end_text).substr(8));
    EXPECT_FALSE(r.s.file_exists("keylist.tmp"));
    ASSERT_TRUE(r.key_to_menu("q"));
  }
}

TEST(ListKeys, QuitAtPagePromptReturnsAtOnce) {
  for (std::string_view key : {"Q", "q"}) {
    list_run r(listing(40));
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.list());
    std::size_t mark = r.s.output_size();
    ASSERT_TRUE(r.key_to_menu(key));
    EXPECT_EQ(r.s.output_since(mark).find("isable a key"), std::string::npos);
    EXPECT_FALSE(r.s.file_exists("keylist.tmp"));
    EXPECT_EQ(r.s.double_calls("pgp").size(), 1u);
  }
}

TEST(ListKeys, ContinueDisableRemoveStartANewPage) {
  // Each sets the count back to 0: the next 18 chunks fill a page of their
  // own and the pause comes again.
  struct {
    std::string_view key;
    bool asks_user_id;
  } cases[] = {{"c", false}, {"C", false}, {"d", true}, {"r", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    list_run r(listing(37));
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.list());
    ASSERT_TRUE(r.s.wait_for_key_read());
    std::size_t mark = r.s.output_size();
    r.s.type(c.key);
    if (c.asks_user_id) {
      ASSERT_TRUE(r.s.wait_for_text("USER ID:>"));
      r.s.type_line("bob");
    }
    ASSERT_TRUE(r.s.wait_for_output(page_bytes, mark));
    ASSERT_TRUE(r.s.wait_for_key_read());
    EXPECT_EQ(r.s.row_text(1), row("key line 19"));
    EXPECT_EQ(r.s.row_text(18), row("key line 36"));
    EXPECT_EQ(r.s.row_text(19), blank_row);
    EXPECT_EQ(r.s.row_text(20), row(page_text));
    mark = r.s.output_size();
    r.s.type("c");
    ASSERT_TRUE(r.s.wait_for_output(end_bytes, mark));
    ASSERT_TRUE(r.s.wait_quiet());
    EXPECT_EQ(r.s.row_text(1), row("key line 37"));
    ASSERT_TRUE(r.key_to_menu("q"));
    EXPECT_EQ(r.s.double_calls("pgp").size(), c.asks_user_id ? 2u : 1u);
  }
}

TEST(ListKeys, DisableAndRemoveAtPagesAndAtTheEnd) {
  list_run r(listing(36));
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.list());
  ASSERT_TRUE(r.s.wait_for_key_read());

  std::size_t mark = r.s.output_size();
  r.s.type("d");
  ASSERT_TRUE(r.s.wait_for_text("USER ID:>"));
  EXPECT_EQ(r.s.output_since(mark), entry_bytes);
  EXPECT_EQ(r.s.row_text(20), blank_row);
  EXPECT_EQ(r.s.row_text(21), row("Enter USER ID.  One word Only.  (If you need to enter more than"));
  EXPECT_EQ(r.s.row_text(22), row("one word press Enter.  Then enter USER ID at the PGP prompt.)"));
  EXPECT_EQ(r.s.row_text(23), row("USER ID:>"));
  mark = r.s.output_size();
  r.s.type_line("bob");
  // The list goes on where it stopped, on a cleared screen.
  ASSERT_TRUE(r.s.wait_for_output(page_bytes, mark));
  ASSERT_TRUE(r.s.wait_quiet());
  EXPECT_EQ(r.s.row_text(1), row("key line 19"));

  r.s.type("R");
  ASSERT_TRUE(r.s.wait_for_text("USER ID:>"));
  mark = r.s.output_size();
  r.s.type_line("carol");
  ASSERT_TRUE(r.s.wait_for_output(end_bytes, mark));
  ASSERT_TRUE(r.s.wait_quiet());
  for (int i = 1; i <= 19; ++i) EXPECT_EQ(r.s.row_text(i), blank_row) << "row " << i;
  ASSERT_TRUE(r.s.wait_for_key_read());

  mark = r.s.output_size();
  r.s.type("D");
  ASSERT_TRUE(r.s.wait_for_text("USER ID:>"));
  EXPECT_EQ(r.s.output_since(mark), entry_bytes);
  EXPECT_EQ(r.s.row_text(20), blank_row);
  EXPECT_EQ(r.s.row_text(21), row("Enter USER ID.  One word Only.  (If you need to enter more than"));
  ASSERT_TRUE(r.key_to_menu("alice\r"));

  EXPECT_EQ(r.s.double_calls("pgp"), (calls{{"-kv", "Keys/PubRing.PGP"},
                                            {"-kd", "bob"},
                                            {"-kr", "carol", "Keys/PubRing.PGP"},
                                            {"-kd", "alice", "Keys/PubRing.PGP"}}));
  EXPECT_FALSE(r.s.file_exists("keylist.tmp"));
}

TEST(ListKeys, RemoveAtTheEndAndUserIdForms) {
  struct {
    std::string typed;
    std::vector<std::string> words;
  } cases[] = {{"dave", {"dave"}},
               {"", {}},
               {"Dave Smith", {"Dave", "Smith"}},
               // Too long: refused, never cut, and asked again.
               {std::string(200, 'u') + "\r" + std::string(79, 'v'), {std::string(79, 'v')}},
               // Keys without a character leave nothing in the line.
               {"\x1b[Dda\x1bOPve\x1b[1;5C", {"dave"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    list_run r(listing(3));
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.list());
    r.s.type("r");
    ASSERT_TRUE(r.s.wait_for_text("USER ID:>"));
    ASSERT_TRUE(r.key_to_menu(c.typed + "\r"));
    std::vector<std::string> expected{"-kr"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    expected.push_back("Keys/PubRing.PGP");
    EXPECT_EQ(r.s.double_calls("pgp"), (calls{{"-kv", "Keys/PubRing.PGP"}, expected}));
  }
}

TEST(ListKeys, KeyWithoutCharacterAtEndPromptOnlyReturns) {
  // Neither the F1 nor the cursor key may leave a letter for the menu.
  for (std::string_view key : {"\x1bOP", "\x1b[P", "\x1b[D"}) {
    list_run r(listing(2));
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.list());
    ASSERT_TRUE(r.key_to_menu(key));
    ASSERT_TRUE(r.s.wait_quiet());
    EXPECT_TRUE(r.s.running());
    EXPECT_FALSE(r.s.screen_contains("USER ID:>"));
    EXPECT_EQ(r.s.double_calls("pgp").size(), 1u);
  }
}

TEST(ListKeys, KeyringPathReachesEveryCommandAsConfigured) {
  // File names differ by case on POSIX: a lower-cased path names another file.
  const std::string keyring = "Key Ring \xC3\x89/" + std::string(35, 'K') + "/PubRing.PGP";
  ASSERT_EQ(keyring.size(), 59u);
  list_run r(listing(2), keyring);
  r.s.write_file("msg.txt", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQ\n");
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.list());
  r.s.type("R");
  ASSERT_TRUE(r.s.wait_for_text("USER ID:>"));
  ASSERT_TRUE(r.key_to_menu("bob\r"));
  ASSERT_TRUE(r.key_to_menu("a"));
  r.s.type("p");
  ASSERT_TRUE(r.s.wait_for_text("USER ID:>"));
  r.s.type_line("bob");
  ASSERT_TRUE(r.s.wait_for_text("[A] to Abort"));
  const std::size_t mark = r.s.output_size();
  r.s.type("x");
  // This double exports nothing.
  ASSERT_TRUE(notice_then_menu(r.s, "No key was posted: PGP wrote no tmpring.asc.", mark));
  EXPECT_EQ(r.s.double_calls("pgp"), (calls{{"-kv", keyring},
                                            {"-kr", "bob", keyring},
                                            {"-ka", "sealkit.tmp", keyring},
                                            {"-kxa", "bob", "tmpring", keyring}}));
}

TEST(ListKeys, ListingShownAsPgpWroteIt) {
  const std::string name = "pub  1024/1A2B3C4D 1996/01/01 J\xC3\xBCrgen M\xC3\xBCller <jm@example.org>";
  list_run r(name + "\r\n" + "x\x1Ahidden after Ctrl-Z\n");
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.list());
  EXPECT_EQ(r.s.row_text(1), row(name));
  EXPECT_EQ(r.s.row_text(2), row("x"));
  EXPECT_FALSE(r.s.screen_contains("hidden"));
  EXPECT_NE(r.s.output_since(r.mark).find(name + "\r\nx"), std::string::npos);
  ASSERT_TRUE(r.key_to_menu("q"));
}

TEST(ListKeys, AFileNamedLikeTheOldWorkFileIsNeverTouched) {
  struct clash {
    const char* what;
    bool folder, link, message;
  };
  for (const clash& c : {clash{"a folder", true, false, false},
                         clash{"a link to another file", false, true, false},
                         clash{"the message itself", false, false, true}}) {
    SCOPED_TRACE(c.what);
    list_run r(listing(3));
    r.s.write_file("precious.txt", "precious\n");
    if (c.folder) {
      ASSERT_EQ(mkdir(r.s.path("keylist.tmp").c_str(), 0755), 0);
      r.s.write_file("keylist.tmp/keep", "keep");
    }
    if (c.link) {
      ASSERT_EQ(symlink("precious.txt", r.s.path("keylist.tmp").c_str()), 0);
    }
    if (c.message) r.s.write_file("keylist.tmp", "My reply.\n");
    ASSERT_TRUE(enter_menu(r.s, {c.message ? "keylist.tmp" : "msg.txt"}));
    ASSERT_TRUE(r.list());
    EXPECT_EQ(r.s.row_text(1), row("key line 1"));
    ASSERT_TRUE(r.key_to_menu("q"));
    EXPECT_EQ(r.s.read_file("precious.txt"), "precious\n");
    if (c.folder) {
      EXPECT_EQ(r.s.read_file("keylist.tmp/keep"), "keep");
    }
    if (c.message) {
      EXPECT_EQ(r.s.read_file("keylist.tmp"), "My reply.\n");
    }
  }
}

TEST(ListKeys, PgpThatDoesNotStartIsReportedBeforeTheEndPrompt) {
  screen_session s;
  s.write_file("msg.txt", "Hello\n");
  s.write_config(s.make_double("editor"), "NOS", s.path("no-such-pgp"), "pubring.pgp");
  ASSERT_TRUE(enter_menu(s));
  std::size_t mark = s.output_size();
  s.type("l");
  ASSERT_TRUE(
      wait_for_notice(s, not_started("The PGP program", s.path("no-such-pgp"), 3), mark));
  std::string shown = s.output_since(mark);
  EXPECT_NE(shown.find("Spawn Error: No such file or directory"), std::string::npos);
  s.type(" ");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  EXPECT_EQ(s.output_since(mark).find("ontinue Listing"), std::string::npos);
  EXPECT_FALSE(s.file_exists("keylist.tmp"));
}

// The first page shows as PGP writes it, not when the whole keyring is
// listed; Q ends a listing that is still running.
TEST(ListKeys, FirstPageShowsWhilePgpIsStillListing) {
  list_run r(listing(18));
  r.s.make_double("pgp", "cat listing.txt; echo $$ > listing-pid; exec sleep 30");
  ASSERT_TRUE(r.to_menu());
  r.mark = r.s.output_size();
  r.s.type("l");
  ASSERT_TRUE(r.s.wait_for_text("ontinue Listing"));
  EXPECT_EQ(r.s.row_text(18), row("key line 18"));
  ASSERT_TRUE(r.key_to_menu("q"));
  ASSERT_TRUE(r.s.file_exists("listing-pid"));
  const pid_t lister = static_cast<pid_t>(std::stol(r.s.read_file("listing-pid")));
  EXPECT_NE(::kill(lister, 0), 0) << "the listing program was left running";
}

}  // namespace

// Ctrl-C at the key list's own prompts ends the listing: at a page prompt,
// at the end prompt, and at the user ID asked after R or D (no key action).
TEST(ListKeys, CtrlCAtItsPromptsReturnsToTheMenu) {
  for (int where : {0, 1, 2}) {
    SCOPED_TRACE(where == 0 ? "page prompt" : where == 1 ? "end prompt" : "USER ID:>");
    list_run r(listing(where == 0 ? 40 : 3));
    ASSERT_TRUE(r.to_menu());
    ASSERT_TRUE(r.list());
    ASSERT_TRUE(r.s.wait_for_key_read());
    if (where == 2) {
      r.s.type("r");
      ASSERT_TRUE(r.s.wait_for_text("USER ID:>"));
    }
    ASSERT_TRUE(r.key_to_menu("\x03"));
    EXPECT_TRUE(r.s.running());
    EXPECT_EQ(r.s.double_calls("pgp"), (calls{{"-kv", "Keys/PubRing.PGP"}}));
  }
}

// Paths as a user writes them: the file keeps "~/" and "$NAME", the programs
// get the paths they name.
TEST(ListKeys, KeyringAndProgramsWrittenWithHomeAndVariablesReachPgpExpanded) {
  list_run r(listing(2), "~/.gnupg/pubring.kbx");
  r.s.write_file("msg.txt", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQ\n");
  // A short line names a long path: the limit holds for the line as written.
  const std::string tools = r.s.path(std::string(60, 't'));
  ASSERT_EQ(::symlink(r.s.path("doubles").c_str(), tools.c_str()), 0);
  r.s.set_env("TOOLS", tools);
  r.s.write_config("${TOOLS}/editor", "NOS", "$TOOLS/pgp", "~/.gnupg/pubring.kbx");
  const std::string keyring = r.s.path(".gnupg/pubring.kbx");
  ASSERT_TRUE(r.to_menu());
  ASSERT_TRUE(r.list());
  ASSERT_TRUE(r.key_to_menu("q"));
  ASSERT_TRUE(r.key_to_menu("a"));
  ASSERT_TRUE(r.key_to_menu("m"));
  EXPECT_EQ(r.s.double_calls("pgp"), (calls{{"-kv", keyring}, {"-ka", "sealkit.tmp", keyring}}));
  EXPECT_EQ(r.s.double_calls("editor"), (calls{{"msg.txt"}}));
  EXPECT_EQ(r.s.read_file("sealkit.cfg"),
            "${TOOLS}/editor\nNOS\n$TOOLS/pgp\n~/.gnupg/pubring.kbx\n");
}

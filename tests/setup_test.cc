// The setup dialogue on the screen: its panel, its four questions, the file
// it writes, and the ways it ends without writing.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harness/screen_session.h"
#include "harness/sealkit_steps.h"

namespace {

namespace fs = std::filesystem;

// The names in the session's folder, so a test can see that nothing was
// left behind (no half-written or temporary file).
std::set<std::string> folder_names(const screen_session& s) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(s.dir()))
    names.insert(entry.path().filename().string());
  return names;
}

constexpr const char* panel_last_text = "to continue";

struct question_screen {
  const char* question;
  const char* example;
};

const question_screen questions[] = {
    {"Please Enter the Path to your Text Editor:", "(EX:/usr/bin/nano):"},
    {"Please Enter the Path to your Spellchecker or NOS:",
     "(EX:NOS, or a checker that takes the file as its one argument):"},
    {"Please Enter the Path to PGP:", "(EX:/usr/bin/sealkit-pgp):"},
    {"Please Enter the Path to PUBRING.PGP:", "(EX:~/.gnupg/pubring.kbx):"},
};

std::string padded(std::string_view text) {
  std::string row(text);
  row.resize(screen_session::cols, ' ');
  return row;
}

// Starts the session and waits for the introduction panel.
testing::AssertionResult start_at_panel(screen_session& s,
                                        const std::vector<std::string>& args = {}) {
  s.start(args);
  return s.wait_for_text(panel_last_text);
}

// Checks the question screen: question on row 4, example on row 5, the user
// typing on row 7, all in the default colours, nothing else on the screen.
void expect_question_screen(const screen_session& s, int n) {
  SCOPED_TRACE("question " + std::to_string(n + 1));
  for (int r = 1; r <= screen_session::rows; ++r) {
    std::string expected = r == 4   ? padded(questions[n].question)
                           : r == 5 ? padded(questions[n].example)
                                    : padded("");
    EXPECT_EQ(s.row_text(r), expected) << "row " << r << "\n" << s.dump();
  }
  for (int c : {1, 10}) {
    EXPECT_EQ(s.fg(4, c), colour_default);
    EXPECT_EQ(s.bg(4, c), colour_default);
    EXPECT_FALSE(s.bold(4, c));
    EXPECT_EQ(s.fg(5, c), colour_default);
  }
  EXPECT_EQ(s.cursor_row(), 7);
  EXPECT_EQ(s.cursor_col(), 1);
}

// The program's last words: one line, from row 1 of the cleared screen on
// (a long path wraps it), ending with the line end and nothing after it.
void expect_last_line(const screen_session& s, const std::string& text) {
  const std::string& out = s.output();
  const std::string tail = "\033[1Hsealkit: " + text + "\r\n";
  EXPECT_TRUE(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
      << "output ends in " << testing::PrintToString(out.substr(out.size() > 200 ? out.size() - 200 : 0));
  EXPECT_EQ((s.row_text(1) + s.row_text(2)).find("sealkit: " + text), 0u) << s.dump();
}

// Types the key that leaves the panel, then the answers one by one, each
// on its question screen.
void answer_questions(screen_session& s, const std::vector<std::string>& answers) {
  s.type("x");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(s.wait_for_text(questions[i].question));
    expect_question_screen(s, static_cast<int>(i));
    s.type_line(answers[i]);
  }
}

}  // namespace

// ---- The introduction panel ------------------------------------------------

TEST(Setup, PanelCellByCell) {
  screen_session s;
  ASSERT_TRUE(start_at_panel(s));

  // The expected picture, from the panel's table of texts.
  struct label {
    int row, col, fg;
    std::string text;
  };
  const label labels[] = {
      {2, 33, red, "SEAL KIT SETUP"},
      {3, 34, red, "Version 1.2"},
      {6, 5, white, "You will be asked to enter the following information."},
      {7, 5, yellow, "Path to the text editor you use with Bluewave."},
      {8, 5, white, "If you use TED.COM  as your text editor and it resides in your Bluewave"},
      {9, 5, white, "Directory off of your root directory on Drive C,"},
      {10, 5, white, "you would enter"},
      {10, 22, green, "C:\\BLUEWAVE\\TED.COM"},
      {10, 42, white, "or"},
      {10, 45, green, "C:\\BLUEWAVE\\TED."},
      {12, 5, white, "You will also be asked for:"},
      {13, 5, yellow, "Path to your SpellChecker"},
      {13, 30, white, ", if you don't use a spellchecker enter "},
      {13, 70, green, "NOS"},
      {14, 5, yellow, "Path to PGP"},
      {15, 5, yellow, "Path to PUBRING.PGP"},
      {15, 25, white, "usually in your PGP directory"},
      {20, 5, white, "If you don't know any or part of this information, Press "},
      {20, 62, red, "E"},
      {20, 64, white, "to exit now."},
      {21, 20, white, "PRESS ["},
      {21, 27, red, "E"},
      {21, 28, white, "] to exit "},
      {21, 38, red, "any key "},
      {21, 46, white, "to continue"},
  };
  // A blank's foreground does not show: -2 accepts any.
  std::vector<std::vector<std::string>> glyphs(23, std::vector<std::string>(81, " "));
  std::vector<std::vector<int>> fgs(23, std::vector<int>(81, -2));
  for (int c = 1; c <= 80; ++c) {
    glyphs[1][c] = c == 1 ? "╔" : c == 80 ? "╗" : "═";
    glyphs[22][c] = c == 1 ? "╚" : c == 80 ? "╝" : "═";
    fgs[1][c] = fgs[22][c] = yellow;
  }
  for (int r = 2; r <= 21; ++r) {
    glyphs[r][1] = glyphs[r][80] = "║";
    fgs[r][1] = fgs[r][80] = yellow;
  }
  for (const label& l : labels)
    for (std::size_t i = 0; i < l.text.size(); ++i) {
      int c = l.col + static_cast<int>(i);
      glyphs[l.row][c] = std::string(1, l.text[i]);
      if (l.text[i] != ' ') fgs[l.row][c] = l.fg;
    }

  int wrong = 0;
  for (int r = 1; r <= 22; ++r)
    for (int c = 1; c <= 80; ++c) {
      cell_state cell = s.cell(r, c);
      bool ok = cell.glyph == glyphs[r][c] && cell.bg == blue && cell.bold &&
                !cell.blink && (fgs[r][c] == -2 || cell.fg == fgs[r][c]);
      if (!ok && wrong++ < 10)
        ADD_FAILURE() << "cell " << r << "," << c << ": \"" << cell.glyph << "\" fg " << cell.fg
                      << " bg " << cell.bg << " bold " << cell.bold << ", expected \""
                      << glyphs[r][c] << "\" fg " << fgs[r][c] << " on blue, bold";
    }
  EXPECT_EQ(wrong, 0) << s.dump();
  for (int r = 23; r <= 25; ++r) {
    EXPECT_EQ(s.row_text(r), padded("")) << "row " << r;
    EXPECT_EQ(s.bg(r, 1), black) << "row " << r << " keeps the cleared screen's black";
  }
  EXPECT_EQ(s.cursor_row(), 24);
  EXPECT_EQ(s.cursor_col(), 1);

  s.type("e");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.terminal_as_found());
}

TEST(Setup, PanelGoesOutAsCodePage437WhenThatIsTheCharacterSet) {
  screen_session s;
  s.set_locale("C");
  s.set_env("SEALKIT_CHARSET", "cp437");
  ASSERT_TRUE(start_at_panel(s));
  EXPECT_NE(s.output().find("\xC9\xCD\xCD\xCD"), std::string::npos);
  EXPECT_EQ(s.output().find("╔"), std::string::npos);
  EXPECT_EQ(s.glyph(22, 80), "╝");
  s.type("E");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// ---- Leaving at once ---------------------------------------------------------

TEST(Setup, LeavingWithEChangesAndCreatesNothing) {
  const std::string old_config = "old editor\r\nNOS\r\n/usr/bin/pgp\r\nring";
  for (const char* key : {"e", "E"})
    for (bool had_config : {true, false}) {
      SCOPED_TRACE(std::string("key ") + key + (had_config ? ", old file" : ", no file"));
      screen_session s;
      if (had_config) s.write_file("sealkit.cfg", old_config, 0640);
      std::set<std::string> before = folder_names(s);
      // Without arguments the dialogue runs even over a readable file.
      ASSERT_TRUE(start_at_panel(s));
      s.type(key);
      EXPECT_EQ(s.wait_exit(), exited_with(0));
      EXPECT_EQ(folder_names(s), before);
      if (had_config) {
        EXPECT_EQ(s.read_file("sealkit.cfg"), old_config);
      }
    }
}

TEST(Setup, AnyOtherKeyAsksTheFirstQuestion) {
  const std::string nul(1, '\0');
  for (std::string key : {std::string("1"), std::string("\r"), std::string("\x1b"),
                          std::string("\x1bOP"), std::string("\x1b[A"), std::string("N"), nul}) {
    SCOPED_TRACE("key " + testing::PrintToString(key));
    screen_session s;
    ASSERT_TRUE(start_at_panel(s));
    std::size_t mark = s.output_size();
    s.type(key);
    ASSERT_TRUE(s.wait_for_text(questions[0].question));
    expect_question_screen(s, 0);
    // One clear between the panel and the first question: the one made
    // before the file is checked serves the question too.
    std::string since = s.output_since(mark);
    std::size_t first = since.find("\033[2J");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(since.find("\033[2J", first + 1), std::string::npos)
        << testing::PrintToString(since);
  }
}

// Ctrl-C at the panel leaves as E does: nothing is written.
TEST(Setup, CtrlCAtThePanelLeavesAsEDoes) {
  const std::string old_config = "old editor\r\nNOS\r\n/usr/bin/pgp\r\nring";
  screen_session s;
  s.write_file("sealkit.cfg", old_config, 0640);
  std::set<std::string> before = folder_names(s);
  ASSERT_TRUE(start_at_panel(s));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("\x03");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.read_file("sealkit.cfg"), old_config);
  EXPECT_EQ(folder_names(s), before);
}

// ---- A completed dialogue ----------------------------------------------------

TEST(Setup, CompletedDialogueReplacesTheFileWithTheFourAnswersAndNamesIt) {
  screen_session s;
  s.write_file("sealkit.cfg", "a much longer old file\nwith\nmore\nthan\nfour lines\n", 0644);
  std::set<std::string> before = folder_names(s);
  ASSERT_TRUE(start_at_panel(s));
  answer_questions(s, {"/opt/my editor/\xC3\xA9\x01\t", "NOS", "", "/home/u/.pgp/pubring.pgp"});
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.read_file("sealkit.cfg"), "/opt/my editor/\xC3\xA9\x01\t\nNOS\n\n/home/u/.pgp/pubring.pgp\n");
  EXPECT_EQ(folder_names(s), before);
  // The last screen is the cleared one with the file's name on row 1, not
  // the fourth question.
  EXPECT_FALSE(s.screen_contains("Please Enter")) << s.dump();
  EXPECT_EQ(s.row_text(1), padded("The configuration was written to " + s.config_path() + "."))
      << s.dump();
  EXPECT_TRUE(s.terminal_as_found());
}

// The file holds 59 characters a path: setup takes 58 and 59 as typed, and
// asks again after a longer one, with one line naming the limit above the
// same question.
TEST(Setup, PathLongerThanTheFileHoldsIsAskedForAgain) {
  const std::string p58 = "/" + std::string(57, 'a');
  const std::string p59 = "/" + std::string(58, 'b');
  const std::string p60 = "/" + std::string(59, 'c');
  const std::string refusal = "That path has more than 59 characters, the most the file holds.";
  screen_session s;
  ASSERT_TRUE(start_at_panel(s));
  answer_questions(s, {p58, p59});
  ASSERT_TRUE(s.wait_for_text(questions[2].question));
  std::size_t mark = s.output_size();
  s.type_line(p60);
  ASSERT_TRUE(s.wait_for_text(refusal));
  ASSERT_TRUE(s.wait_for_output(questions[2].example, mark));
  // The same question again, in its place, with the line above it.
  EXPECT_EQ(s.row_text(1), padded(refusal)) << s.dump();
  EXPECT_EQ(s.row_text(4), padded(questions[2].question));
  EXPECT_EQ(s.row_text(5), padded(questions[2].example));
  EXPECT_EQ(s.cursor_row(), 7);
  EXPECT_EQ(s.cursor_col(), 1);
  // Far longer still: refused the same way, and nothing of it spills over.
  s.type_line(std::string(300, 'x'));
  ASSERT_TRUE(s.wait_quiet());
  EXPECT_EQ(s.row_text(1), padded(refusal)) << s.dump();
  s.type_line("/usr/bin/pgp");
  ASSERT_TRUE(s.wait_for_text(questions[3].question));
  EXPECT_FALSE(s.screen_contains(refusal)) << "the line stays with its own question";
  s.type_line("ring");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.read_file("sealkit.cfg"), p58 + "\n" + p59 + "\n/usr/bin/pgp\nring\n");
}

// A line that fills its field exactly is read whole, its line end with
// it: a 59-character editor path no longer empties the field after it.
TEST(Setup, ConfigurationWithA59CharacterEditorPathIsReadWhole) {
  const std::string folder(50, 'd');
  const std::string editor59 = "./" + folder + "/editor";
  ASSERT_EQ(editor59.size(), 59u);
  screen_session s;
  fs::create_directory(s.path(folder));
  s.write_file(folder + "/editor", "#!/bin/sh\necho \"$@\" >> editor.args\n", 0755);
  s.write_file("sealkit.cfg", editor59 + "\r\n" + s.make_double("speller") + "\r\npgp\r\nring\r\n");
  s.write_file("msg.txt", "text\n");
  ASSERT_TRUE(enter_menu(s, {"msg.txt"}));
  ASSERT_TRUE(type_to_menu(s, "m"));
  ASSERT_TRUE(type_to_menu(s, "c"));
  EXPECT_EQ(s.read_file("editor.args"), "msg.txt\n");
  EXPECT_EQ(s.double_calls("speller"), (calls{{"msg.txt"}}));
  s.type(std::string("\0", 1));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// After a configuration refused at start: no question box, the notice held
// until a key, exit 1, no editor, the message and the terminal as found.
void expect_nothing_ran_after_the_refusal(screen_session& s) {
  EXPECT_FALSE(s.screen_contains("[Y]es or [N]o"));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("y");
  EXPECT_EQ(s.wait_exit(), exited_with(1));
  EXPECT_TRUE(s.double_calls("editor").empty());
  EXPECT_EQ(s.read_file("msg.txt"), "text\n");
  EXPECT_TRUE(s.terminal_as_found());
}

// A hand-edited line too long for the file is named at start, and nothing
// runs with a path cut short.
TEST(Setup, HandEditedLineLongerThanTheFileHoldsIsNamedAtStart) {
  screen_session s;
  s.make_double("editor");
  s.write_file("sealkit.cfg", "editor\nNOS\n/" + std::string(59, 'p') + "\npubring.pgp\n");
  s.write_file("msg.txt", "text\n");
  s.start({"msg.txt"});
  const std::string line = "sealkit: " + s.config_path() +
                           " line 3 is longer than 59 characters; run sealkit without a message "
                           "to set it up again.";
  ASSERT_TRUE(s.wait_for_text("Press any key."));
  // The notice is split between words: its rows, joined by one blank.
  std::string shown;
  for (int row = 1; row <= 3; ++row) {
    std::string text = s.row_text(row);
    text.erase(text.find_last_not_of(' ') + 1);
    if (!shown.empty() && !text.empty()) shown += ' ';
    shown += text;
  }
  EXPECT_EQ(shown.find(line), 0u) << s.dump();
  expect_nothing_ran_after_the_refusal(s);
}

// A configuration that is there but cannot be read is named with the
// reason, as one that cannot be parsed is: not taken for none, which would
// put the user through setup over it.
TEST(Setup, ConfigurationThatWillNotOpenIsNamedAtStart) {
  screen_session s;
  s.run_unprivileged();  // root would read past the mode
  s.make_double("editor");
  s.write_file("sealkit.cfg", "editor\nNOS\npgp\npubring.pgp\n", 0);
  s.write_file("msg.txt", "text\n");
  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text("Press any key."));
  EXPECT_TRUE(s.screen_contains("sealkit: cannot read " + s.config_path() + ": Permission denied."))
      << s.dump();
  expect_nothing_ran_after_the_refusal(s);
}

TEST(Setup, FirstRunWithAMessageWritesTheFileAndTheNextRunUsesIt) {
  const std::string message = "Hello,\r\nthe message\r\nno line end";
  screen_session first;
  first.write_file("msg.txt", message);
  ASSERT_TRUE(start_at_panel(first, {"msg.txt"}));
  answer_questions(first, {"editor", "NOS", "pgp", "pubring.pgp"});
  EXPECT_EQ(first.wait_exit(), exited_with(0));
  EXPECT_EQ(first.read_file("msg.txt"), message);
  EXPECT_EQ(first.read_file("sealkit.cfg"), "editor\nNOS\npgp\npubring.pgp\n");
  EXPECT_EQ(first.output().find("SEALKIT FUNCTIONS"), std::string::npos)
      << "the menu is never shown after the dialogue";
  EXPECT_EQ(first.output().find("[Y]es or [N]o"), std::string::npos);

  // A second start in the same place reaches the question, and the editor
  // named in the dialogue gets the message.
  screen_session second;
  second.write_file("sealkit.cfg", first.read_file("sealkit.cfg"));
  second.write_file("msg.txt", message);
  second.make_double("editor");
  second.start({"msg.txt"});
  ASSERT_TRUE(second.wait_for_text("[Y]es or [N]o"));
  second.type("n");
  EXPECT_EQ(second.wait_exit(), exited_with(0));
  EXPECT_EQ(second.double_calls("editor"), (calls{{"msg.txt"}}));
}

// ---- Ends without writing -----------------------------------------------------

// Arranged by the caller: a configuration file that cannot be written. A key
// on the panel must then give one line naming it and the reason, before
// any question, status 1, and leave the folder as it was.
void expect_refused_before_the_questions(screen_session& s, const std::string& reason,
                                         const std::function<void()>& undo = [] {},
                                         std::string config_path = "") {
  if (config_path.empty()) config_path = s.config_path();
  const bool was_file = fs::is_regular_file(s.config_path());
  const std::string old_bytes = was_file ? s.read_file("sealkit.cfg") : "";
  const std::set<std::string> before = folder_names(s);
  ASSERT_TRUE(start_at_panel(s));
  s.type("x");
  EXPECT_EQ(s.wait_exit(), exited_with(1));
  undo();
  const std::string line = "cannot write the configuration file " + config_path + ": " + reason;
  expect_last_line(s, line);
  EXPECT_EQ(s.output().find("Please Enter"), std::string::npos) << "no question was asked";
  EXPECT_EQ(folder_names(s), before);
  if (was_file) {
    EXPECT_EQ(s.read_file("sealkit.cfg"), old_bytes);
  }
  EXPECT_TRUE(s.terminal_as_found());
}

TEST(Setup, FolderInPlaceOfTheConfigFileIsReported) {
  screen_session s;
  fs::create_directory(s.config_path());
  s.write_file("sealkit.cfg/inside", "kept");
  expect_refused_before_the_questions(s, "Is a directory");
  EXPECT_TRUE(fs::is_directory(s.config_path()));
  EXPECT_EQ(s.read_file("sealkit.cfg/inside"), "kept");
}

TEST(Setup, ConfigFileOrFolderWithoutWritePermissionIsReported) {
  {
    SCOPED_TRACE("read-only old file");
    screen_session s;
    s.run_unprivileged();  // root would write past the modes
    s.write_file("sealkit.cfg", "old\nfile\n", 0444);
    expect_refused_before_the_questions(s, "Permission denied");
  }
  {
    // The program's folder cannot take the file, so the per-user one is
    // chosen; here the home folder is that same read-only folder.
    SCOPED_TRACE("read-only folder, no old file");
    screen_session s;
    s.run_unprivileged();
    ::chmod(s.dir().c_str(), 0555);
    expect_refused_before_the_questions(
        s, "Permission denied", [&] { ::chmod(s.dir().c_str(), 0700); },
        s.path(".config/sealkit/sealkit.cfg"));
    EXPECT_FALSE(s.file_exists("sealkit.cfg"));
  }
}

TEST(Setup, FailedWriteLeavesTheOldFile) {
  // A file size limit makes the write fail as a full disk would.
  const std::string old_config = "old\nfile\n";
  screen_session s;
  s.write_file("sealkit.cfg", old_config);
  std::set<std::string> before = folder_names(s);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 20;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  s.start();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(s.wait_for_text(panel_last_text));
  answer_questions(s, {"/usr/local/bin/editor", "NOS", "/usr/bin/pgp", "pubring.pgp"});
  EXPECT_EQ(s.wait_exit(), exited_with(1));
  expect_last_line(s, "cannot write the configuration file " + s.config_path() +
                          ": File too large");
  EXPECT_EQ(s.read_file("sealkit.cfg"), old_config);
  EXPECT_EQ(folder_names(s), before);
}

TEST(Setup, InputEndingBeforeAnAnswerWritesNothing) {
  const std::string old_config = "old\nfile\n";
  {
    SCOPED_TRACE("Ctrl-D at the second question");
    screen_session s;
    s.write_file("sealkit.cfg", old_config);
    std::set<std::string> before = folder_names(s);
    ASSERT_TRUE(start_at_panel(s));
    answer_questions(s, {"editor"});
    ASSERT_TRUE(s.wait_for_text(questions[1].question));
    s.type("\x04");
    EXPECT_EQ(s.wait_exit(), exited_with(1));
    expect_last_line(s, "setup was not completed; " + s.config_path() + " was not changed");
    EXPECT_EQ(s.read_file("sealkit.cfg"), old_config);
    EXPECT_EQ(folder_names(s), before);
    EXPECT_TRUE(s.terminal_as_found());
  }
  {
    // A key, one line, and a last line that the end of the input cuts short
    // (it still counts as an answer); the third answer never comes.
    SCOPED_TRACE("standard input closed at the third question");
    screen_session s;
    s.write_file("keys", "xeditor\nspeller");
    std::set<std::string> before = folder_names(s);
    s.set_stdin_file("keys");
    s.start();
    EXPECT_EQ(s.wait_exit(), exited_with(1));
    EXPECT_NE(s.output().find(questions[2].question), std::string::npos);
    EXPECT_EQ(s.output().find(questions[3].question), std::string::npos);
    expect_last_line(s, "setup was not completed; " + s.config_path() + " was not changed");
    EXPECT_FALSE(s.file_exists("sealkit.cfg"));
    EXPECT_EQ(folder_names(s), before);
  }
}

TEST(Setup, InterruptedDialogueLeavesTheOldFile) {
  const std::string old_config = "old\nfile\n";
  screen_session s;
  s.write_file("sealkit.cfg", old_config);
  std::set<std::string> before = folder_names(s);
  ASSERT_TRUE(start_at_panel(s));
  answer_questions(s, {"editor", "NOS"});
  ASSERT_TRUE(s.wait_for_text(questions[2].question));
  s.type("\x03");  // Ctrl-C in the terminal's line mode: the dialogue ends
  EXPECT_EQ(s.wait_exit(), exited_with(1));
  expect_last_line(s, "setup was not completed; " + s.config_path() + " was not changed");
  EXPECT_EQ(s.read_file("sealkit.cfg"), old_config);
  EXPECT_EQ(folder_names(s), before);
  EXPECT_TRUE(s.terminal_as_found());
}

// ---- Where an installed program's setup writes --------------------------------

// A program installed under /opt, set up by root: the file goes to root's
// per-user place (the session's HOME), never beside the program, where it
// would belong to no package and serve every user. An old file left there
// by an earlier setup is named and left as it was.
TEST(Setup, AsRootUnderOptWritesThePerUserFileAndLeavesTheOldOneAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can install under /opt";
  char opt_template[] = "/opt/sealkit-test-XXXXXX";
  ASSERT_NE(::mkdtemp(opt_template), nullptr) << std::strerror(errno);
  const std::string opt = opt_template;
  struct gone_at_end {
    std::string folder;
    ~gone_at_end() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{opt};
  screen_session s;
  fs::copy_file(s.path("sealkit"), opt + "/sealkit");
  ::chmod((opt + "/sealkit").c_str(), 0755);
  s.set_program(opt + "/sealkit");
  s.make_double("editor");
  s.make_double("pgp");
  fs::create_directories(s.path(".gnupg"));
  s.write_file(".gnupg/pubring.kbx", "");

  for (const bool old_file : {false, true}) {
    SCOPED_TRACE(old_file ? "an old file beside the program" : "nothing beside the program");
    screen_session run;
    run.set_program(opt + "/sealkit");
    run.set_env("HOME", s.dir());
    run.set_env("PATH", s.path("doubles") + ":/usr/bin:/bin");
    std::error_code ec;
    fs::remove_all(s.path(".config"), ec);
    if (old_file) {
      std::ofstream(opt + "/sealkit.cfg") << "old\nNOS\nold\nold\n";
    }
    ASSERT_TRUE(start_at_panel(run));
    answer_questions(run, {"editor", "NOS", "$HOME/doubles/pgp", "~/.gnupg/pubring.kbx"});
    EXPECT_EQ(run.wait_exit(), exited_with(0));
    const std::string per_user = s.path(".config/sealkit/sealkit.cfg");
    EXPECT_EQ(s.read_file(per_user), "editor\nNOS\n$HOME/doubles/pgp\n~/.gnupg/pubring.kbx\n");
    EXPECT_EQ(fs::exists(opt + "/sealkit.cfg"), old_file);
    // The program's last words, each line as written, nothing after them:
    // every answer names what exists.
    std::string last = "The configuration was written to " + per_user + ".\r\n";
    if (old_file) {
      std::ifstream in(opt + "/sealkit.cfg");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\nNOS\nold\nold\n");
      last = opt + "/sealkit.cfg, beside the installed program, was left as it is.\r\n" + last;
    }
    const std::string& out = run.output();
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), last.size() + 4)), "\033[1H" + last)
        << run.dump();
  }
}

// After writing, each answer that names nothing is named on a line of its
// own, without a key: the typo is seen before a message needs it.
TEST(Setup, AnswersThatNameNothingAreNamedAfterWriting) {
  screen_session s;
  s.make_double("pgp");
  s.set_env("TOOLS", s.path("doubles"));
  ASSERT_TRUE(start_at_panel(s));
  answer_questions(s, {"vmi", "aspel", "$TOOLS/pgp", "~/.gnupg/pubrng.kbx"});
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.read_file("sealkit.cfg"), "vmi\naspel\n$TOOLS/pgp\n~/.gnupg/pubrng.kbx\n");
  const std::string last =
      "\033[1HThe configuration was written to " + s.config_path() +
      ".\r\n"
      "Line 1, the editor \"vmi\", names no program that can be started: No such file or "
      "directory.\r\n"
      "Line 2, the spell checker \"aspel\", names no program that can be started: No such file "
      "or directory.\r\n"
      "Line 4, the keyring \"~/.gnupg/pubrng.kbx\", names no file that exists.\r\n";
  const std::string& out = s.output();
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), last.size())), last) << s.dump();
}

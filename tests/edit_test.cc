// M, C, K and Q on the real program, with recording doubles for the editor,
// the speller and PGP.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The length is spelled out because a plain "\0" literal would be read as a C string that ends at
// its first byte. The result would be empty and leave() would type nothing.
const std::string ctrl_at("\0", 1);  // key code 0: leaves the menu
const std::string pause_prompt = "PRESS ANY KEY TO CONTINUE";
// Compared byte for byte, so the blank before the last line end counts. The size is 22: three line
// feeds, the 18 characters of the line and its line end.
const std::string tagline_block = "\n\n\n~~~ SEALKIT/2 2.5 \n";

std::string blank_row() { return std::string(screen_session::cols, ' '); }

// Types key at the menu and answers K's question Y once it is asked.
void wipe_answered_yes(screen_session& s, std::string_view key) {
  // The ASSERTs need a void function, and a failed one returns only from here. Callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE so that their own test stops too.
  s.type(key);
  ASSERT_TRUE(s.wait_for_text("WIPE THE MESSAGE?  [Y]es or [N]o"));
  // Seeing the box is not enough: keys that arrive before the question reads are thrown away, and
  // an early "y" would be lost with them.
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("y");
}

// Types key at the menu and waits until the menu is painted again.
testing::AssertionResult command_and_menu(screen_session& s, std::string_view key,
                                          bool pausing = false) {
  // The mark is taken before the key is sent. A mark taken later could miss a fast repaint, and a
  // search from the start would find the menu painted earlier.
  std::size_t mark = s.output_size();
  s.type(key);
  // The status line shows whether pausing is ON or OFF, so a caller that passes the wrong state
  // waits for text that does not come and gets a failure.
  return s.wait_for_output(pausing ? menu_status_on : menu_status_off, mark);
}

// Switches pausing ON from the menu: '2', the prompt, a key, "ON ".
testing::AssertionResult pausing_on(screen_session& s) {
  // Switching ON already pauses once, so the menu returns only after one more key. That is why the
  // blank goes through command_and_menu with pausing set.
  std::size_t mark = s.output_size();
  s.type("2");
  if (auto shown = s.wait_for_output(pause_prompt, mark); !shown) return shown;
  return command_and_menu(s, " ", true);
}

// Ends a session that is still at the menu. Key code 0 leaves without adding the tagline, so tests
// can compare the message afterwards with what it was before.
void leave(screen_session& s) {
  s.type(ctrl_at);
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.terminal_as_found());
}

}  // namespace

// ---- M, C and K hand over the message path -----------------------------------

TEST(EditCommands, EditorSpellerAndWipeGetTheMessagePathAsOneArgument) {
  struct message {
    const char* what;
    std::string path;
  };
  const message messages[] = {
      {"a plain message", "msg.txt"},
      {"a path with blanks", "my  reply to bob.txt"},
      {"a missing file", "no such message.txt"},
      {"a folder", "a folder"},
  };
  for (const message& m : messages) {
    SCOPED_TRACE(m.what);
    screen_session s;
    write_standard_folder(s);
    if (m.path == "msg.txt" || m.path == "my  reply to bob.txt") s.write_file(m.path, "Hi\n");
    if (m.path == "a folder") fs::create_directory(s.path(m.path));
    ASSERT_TRUE(enter_menu(s, {m.path}));

    ASSERT_TRUE(command_and_menu(s, "m"));
    EXPECT_EQ(s.double_calls("editor"), (calls{{m.path}}));
    ASSERT_TRUE(command_and_menu(s, "C"));
    EXPECT_EQ(s.double_calls("speller"), (calls{{m.path}}));
    ASSERT_TRUE(command_and_menu(s, "M"));
    ASSERT_TRUE(command_and_menu(s, "c"));
    EXPECT_EQ(s.double_calls("editor"), (calls{{m.path}, {m.path}}));
    EXPECT_EQ(s.double_calls("speller"), (calls{{m.path}, {m.path}}));

    if (m.path == "a folder") {
      // No PGP is asked to wipe a folder.
      const std::size_t mark = s.output_size();
      ASSERT_NO_FATAL_FAILURE(wipe_answered_yes(s, "k"));
      ASSERT_TRUE(notice_then_menu(s, "The message was not wiped: a folder is not a regular file.",
                                   mark));
      EXPECT_TRUE(s.double_calls("pgp").empty());
      leave(s);
      continue;
    }
    s.make_double("pgp", "rm -f \"$2\"");
    ASSERT_NO_FATAL_FAILURE(wipe_answered_yes(s, "k"));
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    // A missing file has nothing to wipe: PGP is not asked.
    if (m.path == "no such message.txt")
      EXPECT_TRUE(s.double_calls("pgp").empty());
    else
      EXPECT_EQ(s.double_calls("pgp"), (calls{{"-w", m.path}}));
    EXPECT_TRUE(s.terminal_as_found());
  }
}

// ---- M -----------------------------------------------------------------------

TEST(EditCommands, EditorScreenIsClearedAndThePauseWaitsOnTheEmptyScreen) {
  screen_session s;
  write_standard_folder(s);
  // The text goes to row 5 without a line end, a place that neither the prompt nor a scroll would
  // overwrite. Only clearing the screen removes it.
  s.make_double("editor", "printf '\\033[5;5HEDITOR WAS HERE'");
  ASSERT_TRUE(enter_menu(s));
  ASSERT_TRUE(pausing_on(s));

  std::size_t mark = s.output_size();
  s.type("m");
  ASSERT_TRUE(s.wait_for_output(pause_prompt, mark));
  ASSERT_TRUE(s.wait_quiet());
  EXPECT_EQ(s.double_calls("editor"), (calls{{"msg.txt"}}));
  // The output stream must hold the editor's text although the screen no longer does. Together
  // with the blank rows below, this shows that the editor did write and was cleared away
  // afterwards.
  EXPECT_NE(s.output_since(mark).find("EDITOR WAS HERE"), std::string::npos);
  for (int r = 1; r <= screen_session::rows; ++r) {
    // Row 23 carries the pause prompt and is checked on its own below.
    if (r == 23) continue;
    EXPECT_EQ(s.row_text(r), blank_row()) << "row " << r << "\n" << s.dump();
  }
  // Offset 30 counts from 0, so the prompt starts in screen column 31.
  EXPECT_EQ(s.row_text(23).substr(30, pause_prompt.size()), pause_prompt);
  EXPECT_FALSE(s.output_since(mark).find(menu_status_on) != std::string::npos)
      << "the panel waits for the key";

  ASSERT_TRUE(command_and_menu(s, "x", true));
  EXPECT_TRUE(s.screen_contains("Screen Pausing: ON "));
  EXPECT_FALSE(s.screen_contains("EDITOR WAS HERE"));
  leave(s);
}

// The text may not have been saved: a yellow line names the editor, with
// no stop.
TEST(EditCommands, EditorThatFailsIsNamedInAYellowLineBelowTheMenu) {
  for (const auto& [body, status] : {std::pair{"exit 3", 3}, std::pair{"kill -KILL $$", 137}}) {
    SCOPED_TRACE(body);
    screen_session s;
    write_standard_folder(s);
    s.write_config(s.make_double("bad-editor", body), "NOS", s.make_double("pgp"),
                   "pubring.pgp");
    ASSERT_TRUE(enter_menu(s));
    ASSERT_TRUE(command_and_menu(s, "m"));
    ASSERT_TRUE(s.wait_quiet());
    EXPECT_FALSE(s.screen_contains("Press any key")) << s.dump();
    EXPECT_EQ(s.row_text(1), blank_row());
    EXPECT_TRUE(s.screen_contains("Screen Pausing: OFF"));
    const std::string line = "The editor \"" + s.path("doubles/bad-editor") +
                             "\" ended with status " + std::to_string(status) + ".";
    EXPECT_EQ(s.row_text(23), line + std::string(80 - line.size(), ' '));
    EXPECT_EQ(s.fg(23, 1), yellow);
    EXPECT_EQ(s.double_calls("bad-editor"), (calls{{"msg.txt"}}));
    leave(s);
    EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
  }
}

TEST(EditCommands, EditorThatCannotStartIsReportedUntilAKey) {
  screen_session s;
  write_standard_folder(s);
  s.write_config(s.path("no-such-editor"), "NOS", s.make_double("pgp"), "pubring.pgp");
  ASSERT_TRUE(enter_menu(s));
  const std::size_t mark = s.output_size();
  s.type("m");
  const std::string line = not_started("The editor", s.path("no-such-editor"), 1);
  ASSERT_TRUE(wait_for_notice(s, line, mark));
  EXPECT_EQ(s.row_text(1).substr(0, 38), "Spawn Error: No such file or directory") << s.dump();
  const std::size_t after = s.output_size();
  s.type(" ");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, after));
  ASSERT_TRUE(s.wait_quiet());
  EXPECT_EQ(s.row_text(1), blank_row());
  EXPECT_TRUE(s.screen_contains("could not be started: No such file or directory."));
  leave(s);
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
}

// ---- C -----------------------------------------------------------------------

// A checker that does not take the file (aspell without "check") prints
// its complaint and ends with 1: the complaint stays above the panel, and a
// yellow line names the checker.
TEST(EditCommands, SpellerThatFailsIsNamedInAYellowLineBelowItsScreen) {
  for (const auto& [body, status] :
       {std::pair{"echo 'Error: Unknown Action: msg.txt'; exit 1", 1},
        std::pair{"kill -KILL $$", 137}}) {
    SCOPED_TRACE(body);
    screen_session s;
    write_standard_folder(s);
    s.make_double("aspell", body);
    s.write_config(s.make_double("editor"), "aspell", s.make_double("pgp"), "pubring.pgp");
    ASSERT_TRUE(enter_menu(s));
    ASSERT_TRUE(command_and_menu(s, "c"));
    ASSERT_TRUE(s.wait_quiet());
    EXPECT_EQ(s.double_calls("aspell"), (calls{{"msg.txt"}}));
    EXPECT_FALSE(s.screen_contains("Spawn Error")) << s.dump();
    EXPECT_TRUE(s.screen_contains("Screen Pausing: OFF"));
    const std::string line = "The spell checker \"aspell\" ended with status " +
                             std::to_string(status) + ".";
    EXPECT_EQ(s.row_text(23), line + std::string(80 - line.size(), ' ')) << s.dump();
    EXPECT_EQ(s.fg(23, 1), yellow);
    if (status == 1) {
      EXPECT_EQ(s.row_text(1).rfind("Error: Unknown Action: msg.txt", 0), 0u);
    }
    leave(s);
    EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
  }
}

TEST(EditCommands, MenuIsPaintedOverTheSpellersLastScreen) {
  screen_session s;
  write_standard_folder(s);
  // One text above the panel, one under it and one below it. After the repaint, which of them
  // survive tells whether the screen was cleared or just painted over.
  s.make_double("speller",
                "printf '\\033[1;1HSPELLER TOP\\033[12;30HSPELLER MIDDLE\\033[24;1HSPELLER BOTTOM'");
  ASSERT_TRUE(enter_menu(s));

  ASSERT_TRUE(command_and_menu(s, "c"));
  ASSERT_TRUE(s.wait_quiet());
  EXPECT_EQ(s.double_calls("speller"), (calls{{"msg.txt"}}));
  // Rows 1 and 24 lie outside the panel. They keep the speller's text because the menu is drawn
  // without clearing the screen first, unlike after the editor.
  EXPECT_EQ(s.row_text(1).substr(0, 11), "SPELLER TOP") << s.dump();
  EXPECT_EQ(s.row_text(24).substr(0, 14), "SPELLER BOTTOM");
  EXPECT_FALSE(s.screen_contains("SPELLER MIDDLE")) << "the panel covers rows 2 to 21";
  // The two opposite corners of the frame prove that the whole panel was painted, from row 2,
  // column 1 to row 21, column 80.
  EXPECT_EQ(s.glyph(2, 1), "╔");
  EXPECT_EQ(s.glyph(21, 80), "╝");

  // With pausing ON the speller's screen stays in view under the prompt.
  ASSERT_TRUE(pausing_on(s));
  std::size_t mark = s.output_size();
  s.type("C");
  ASSERT_TRUE(s.wait_for_output(pause_prompt, mark));
  ASSERT_TRUE(s.wait_quiet());
  // The pause comes before the panel is painted, so the text in the middle is still readable here.
  // It goes with the key below.
  EXPECT_TRUE(s.screen_contains("SPELLER MIDDLE")) << s.dump();
  EXPECT_TRUE(s.screen_contains(pause_prompt));
  ASSERT_TRUE(command_and_menu(s, " ", true));
  EXPECT_FALSE(s.screen_contains("SPELLER MIDDLE"));
  EXPECT_EQ(s.row_text(1).substr(0, 11), "SPELLER TOP");
  leave(s);
}

TEST(EditCommands, SpellerThatCannotStartLeavesTheReportAboveTheMenu) {
  screen_session s;
  write_standard_folder(s);
  s.write_config(s.make_double("editor"), s.path("no-such-speller"), s.make_double("pgp"),
                 "pubring.pgp");
  ASSERT_TRUE(enter_menu(s));
  const std::size_t mark = s.output_size();
  s.type("c");
  ASSERT_TRUE(notice_then_menu(
      s, not_started("The spell checker", s.path("no-such-speller"), 2), mark));
  ASSERT_TRUE(s.wait_quiet());
  std::string report = "Spawn Error: No such file or directory";
  EXPECT_EQ(s.row_text(1), report + std::string(80 - report.size(), ' ')) << s.dump();
  EXPECT_EQ(s.glyph(2, 1), "╔");
  EXPECT_TRUE(s.screen_contains("Screen Pausing: OFF"));
  leave(s);
}

TEST(EditCommands, SpellerNamedNosExactlyIsNone) {
  {
    SCOPED_TRACE("NOS: C and c do nothing, not even a redraw");
    screen_session s;
    write_standard_folder(s);
    s.write_config(s.make_double("editor"), "NOS", s.make_double("pgp"), "pubring.pgp");
    s.make_double("NOS");  // would run if the name were taken as a program
    ASSERT_TRUE(enter_menu(s));
    std::size_t mark = s.output_size();
    // '2' after them shows that both were read: the keys are taken in order.
    s.type("cC2");
    ASSERT_TRUE(s.wait_for_output(pause_prompt, mark));
    // rfind with position 0 matches only at the very start. The sequence moves to row 23 and 30
    // columns right, where the prompt goes. A redraw caused by "c" or "C" would have come first
    // and broken the match.
    EXPECT_EQ(s.output_since(mark).rfind("\033[23H\033[30C", 0), 0u)
        << "nothing came before the pause prompt: "
        << testing::PrintToString(s.output_since(mark));
    EXPECT_TRUE(s.double_calls("NOS").empty());
    ASSERT_TRUE(command_and_menu(s, " ", true));
    leave(s);
  }
  // Only the whole, exact text means none: these are programs like any other.
  for (const char* speller : {"nos", "NOS "}) {
    // One name differs in case, the other by a trailing blank, which must survive the reading of
    // the configuration. Folding case or trimming would turn either into "NOS", and no call would
    // be recorded.
    SCOPED_TRACE(std::string("speller \"") + speller + "\"");
    screen_session s;
    write_standard_folder(s);
    s.write_config(s.make_double("editor"), speller, s.make_double("pgp"), "pubring.pgp");
    s.make_double(speller);
    ASSERT_TRUE(enter_menu(s));
    ASSERT_TRUE(command_and_menu(s, "c"));
    EXPECT_EQ(s.double_calls(speller), (calls{{"msg.txt"}}));
    leave(s);
  }
}

// ---- K -----------------------------------------------------------------------

TEST(EditCommands, KillWipesThroughPgpAndEnds) {
  screen_session s;
  write_standard_folder(s);
  // The double really removes the file. A status of 0 alone would not end the program, since K
  // also looks whether the message is gone.
  s.make_double("pgp", "rm -f \"$2\"");
  ASSERT_TRUE(enter_menu(s));
  ASSERT_NO_FATAL_FAILURE(wipe_answered_yes(s, "K"));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.double_calls("pgp"), (calls{{"-w", "msg.txt"}}));
  EXPECT_FALSE(s.file_exists("msg.txt"));
  EXPECT_FALSE(s.screen_contains("SEALKIT FUNCTIONS")) << "the menu is not drawn again";
  EXPECT_TRUE(s.terminal_as_found());
}

// A reader's new letter whose file is not made yet: nothing to wipe, and
// the run ends as after a wipe, PGP not run.
TEST(EditCommands, KillOnAMessageThatDoesNotExistEndsAsAWipe) {
  screen_session s;
  write_standard_folder(s);
  s.make_double("pgp", "exit 3");
  ASSERT_TRUE(enter_menu(s, {"new.txt"}));
  ASSERT_NO_FATAL_FAILURE(wipe_answered_yes(s, "k"));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_FALSE(s.file_exists("new.txt"));
  EXPECT_EQ(s.row_text(1).rfind("There was nothing to wipe: new.txt does not exist.", 0), 0u)
      << s.dump();
  EXPECT_FALSE(s.screen_contains("SEALKIT FUNCTIONS")) << "the menu is not drawn again";
  EXPECT_TRUE(s.terminal_as_found());
}

TEST(EditCommands, KillThatDoesNotWipeReturnsToTheMenuWithTheMessageKept) {
  struct kill_case {
    const char* what;
    std::string body;  // empty: no such program
    const char* notice;
  };
  const kill_case cases[] = {
      {"PGP cannot be started", "",
       "The PGP program \"no-such-pgp\" (line 3 of ~/sealkit.cfg) could not be started: No "
       "such file or directory."},
      {"PGP fails", "exit 2",
       "The message was not wiped: PGP did not find a file (2). The message is kept."},
      {"PGP says 0 but leaves the file", "",
       "The message was not wiped: PGP ended without an error, but msg.txt is still there."},
  };
  for (const kill_case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    write_standard_folder(s);
    const bool missing = c.body.empty() && std::string_view(c.notice).find("started") !=
                                               std::string_view::npos;
    const std::string pgp = missing ? "no-such-pgp" : s.make_double("wipe", c.body);
    s.write_config(s.make_double("editor"), "NOS", pgp, "pubring.pgp");
    ASSERT_TRUE(enter_menu(s));
    const std::size_t mark = s.output_size();
    ASSERT_NO_FATAL_FAILURE(wipe_answered_yes(s, "k"));
    ASSERT_TRUE(notice_then_menu(s, c.notice, mark));
    EXPECT_TRUE(s.running());
    EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
    leave(s);
  }
}

// ---- Q -----------------------------------------------------------------------

TEST(EditCommands, QuitAppendsTheTaglineBlockAndEnds) {
  struct quit_case {
    const char* what;
    std::optional<std::string> before;  // nullopt: no message file
  };
  // The block is added as it is, with no line end put before it. After "see you" its first line
  // feed ends that line and two empty lines follow; after "Dear Bob,\n" there are three. The third
  // text needs its s suffix, as a plain literal would stop at the NUL: its 7 bytes become 29.
  const quit_case cases[] = {
      {"last line without a line end", "Dear Bob,\nsee you"},
      {"last line with a line end", "Dear Bob,\n"},
      {"CR LF ends, a NUL and a Ctrl-Z kept as they are", "a\r\nb\0c\x1a"s},
      {"missing message", std::nullopt},
  };
  // Guards the arithmetic of the failing-write test, which leaves room for just 10 of these 22
  // bytes.
  ASSERT_EQ(tagline_block.size(), 22u);
  for (const quit_case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    write_standard_folder(s);
    if (c.before)
      s.write_file("msg.txt", *c.before);
    else
      fs::remove(s.path("msg.txt"));
    // For the missing message value_or gives an empty text, so Q is expected to create a file that
    // holds the block alone.
    const std::string after = c.before.value_or("") + tagline_block;
    ASSERT_TRUE(enter_menu(s));
    s.type("q");
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    EXPECT_EQ(s.read_file("msg.txt"), after);
    for (int r = 1; r <= screen_session::rows; ++r)
      EXPECT_EQ(s.row_text(r), blank_row()) << "the screen is left cleared, row " << r;
    EXPECT_TRUE(s.terminal_as_found());
  }
}

TEST(EditCommands, QuitInTwoRunsAddsTwoBlocks) {
  std::string message = "Dear Bob,\n";
  // Each run has a session and folder of its own, so the message is carried over in the string:
  // read back after the first run, written out again for the second.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    screen_session s;
    write_standard_folder(s);
    s.write_file("msg.txt", message);
    ASSERT_TRUE(enter_menu(s));
    s.type("Q");
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    message = s.read_file("msg.txt");
  }
  // The second Q does not look for a block that is already there: 10 bytes of text plus twice 22
  // make 54.
  EXPECT_EQ(message, "Dear Bob,\n" + tagline_block + tagline_block);
}

namespace {

// Q that cannot add the tagline: one line naming the message and the reason
// on the cleared screen, a key, the menu back, the message as it was, and
// another way out still open.
void expect_quit_refused(screen_session& s, const std::string& message_path,
                         const std::string& reason) {
  const bool was_file = fs::is_regular_file(s.path(message_path));
  // symlink_status looks at the entry itself, so a link that points nowhere still counts as
  // existing. With was_file this separates three states: a regular file, nothing at all, and
  // something else such as a folder or a FIFO.
  const bool existed = fs::exists(fs::symlink_status(s.path(message_path)));
  // Only a regular file is read. Opening a FIFO that has no writer would block the test itself.
  const std::string before = was_file ? s.read_file(message_path) : "";
  std::size_t mark = s.output_size();
  s.type("q");
  const std::string line = "Cannot add the tagline to " + message_path + ": " + reason;
  ASSERT_TRUE(s.wait_for_output(line, mark));
  ASSERT_TRUE(s.wait_quiet());
  EXPECT_TRUE(s.running()) << "it waits for a key";
  // The two rows are joined so that a report longer than 80 columns, which runs on into row 2,
  // would still be found whole.
  EXPECT_EQ((s.row_text(1) + s.row_text(2)).find(line), 0u) << s.dump();
  for (int r = 3; r <= screen_session::rows; ++r)
    EXPECT_EQ(s.row_text(r), blank_row()) << "row " << r;
  ASSERT_TRUE(command_and_menu(s, " "));
  EXPECT_TRUE(s.screen_contains("Screen Pausing: OFF"));
  if (was_file) {
    // Compared here while the program runs and again after leave(): neither the refused Q nor the
    // way out may write to the message.
    EXPECT_EQ(s.read_file(message_path), before);
  }
  leave(s);
  if (was_file) {
    EXPECT_EQ(s.read_file(message_path), before);
  } else if (!existed) {
    EXPECT_FALSE(s.file_exists(message_path)) << "the failed append made no file";
  }
}

}  // namespace

TEST(EditCommands, QuitThatCannotOpenTheMessageReportsAndReturnsToTheMenu) {
  {
    SCOPED_TRACE("message in a missing folder");
    screen_session s;
    write_standard_folder(s);
    ASSERT_TRUE(enter_menu(s, {"gone/msg.txt"}));
    expect_quit_refused(s, "gone/msg.txt", "No such file or directory");
    // Q must not create the missing folder in order to make its file.
    EXPECT_FALSE(s.file_exists("gone"));
  }
  {
    SCOPED_TRACE("a folder in the message's place");
    screen_session s;
    write_standard_folder(s);
    fs::create_directory(s.path("reply"));
    ASSERT_TRUE(enter_menu(s, {"reply"}));
    expect_quit_refused(s, "reply", "reply is not a regular file");
    // An entry in the folder would mean that Q had written into it instead of refusing it.
    EXPECT_TRUE(fs::is_empty(s.path("reply")));
  }
  {
    SCOPED_TRACE("a FIFO in the message's place: opening it would hang");
    screen_session s;
    write_standard_folder(s);
    ASSERT_EQ(::mkfifo(s.path("reply").c_str(), 0600), 0);
    ASSERT_TRUE(enter_menu(s, {"reply"}));
    expect_quit_refused(s, "reply", "reply is not a regular file");
  }
}

TEST(EditCommands, QuitOnAReadOnlyMessageReportsAndReturnsToTheMenu) {
  screen_session s;
  s.run_unprivileged();  // root would write past the mode
  write_standard_folder(s);
  // Mode 0444 takes the write bit from the owner too, so opening the message for appending is
  // refused even to the user it belongs to.
  s.write_file("msg.txt", "read only\n", 0444);
  ASSERT_TRUE(enter_menu(s));
  expect_quit_refused(s, "msg.txt", "Permission denied");
}

TEST(EditCommands, QuitWhoseWriteFailsLeavesNoPartOfTheTagline) {
  // A file size limit stops the write part-way, as a full disk would: room
  // for 10 of the 22 bytes.
  struct write_case {
    const char* what;
    std::optional<std::string> before;  // nullopt: no message file
  };
  const write_case cases[] = {
      {"an existing message keeps its bytes", "0123456789"},
      {"a message the append created is removed again", std::nullopt},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    write_standard_folder(s);
    if (c.before)
      s.write_file("msg.txt", *c.before);
    else
      fs::remove(s.path("msg.txt"));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Copied first so that the hard limit stays as it was. Only the soft limit is lowered, and
    // that can be raised again without privilege.
    rlimit small = saved;
    // With the 10-byte message the limit is 20, without a message it is 10. Either way the first
    // 10 bytes of the block fit and the rest does not.
    small.rlim_cur = c.before.value_or("").size() + 10;
    // By default SIGXFSZ would kill the program at the limit. An ignored signal stays ignored
    // across exec, so setting it here reaches the program under test.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    // The limit is set on the test process and inherited by the program at its start. It is put
    // back right after that, so the test's own writes are not limited.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    s.start({"msg.txt"});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    // The session was started by hand to fit between the changes of the limit, so the start-up
    // question is answered here as well.
    ASSERT_TRUE(s.wait_for_text(confirm_text));
    ASSERT_TRUE(command_and_menu(s, "y"));
    expect_quit_refused(s, "msg.txt", "File too large");
    // The partial write has to be undone in a way that suits the case: an existing message is back
    // at its 10 bytes, and a file that Q created is gone.
    if (c.before) {
      EXPECT_EQ(s.read_file("msg.txt"), *c.before);
    } else {
      EXPECT_FALSE(s.file_exists("msg.txt"));
    }
  }
}

// Only a key pressed once the box is on the terminal answers it: "Kyle"
// typed into the menu, or a "y" 20 ms after the box showed, is thrown away
// (the box waits on); a key once the box reads its answer counts. A Ctrl-C
// or an Escape typed ahead is never thrown away: it says No at once.
TEST(EditCommands, WipeBoxCountsOnlyKeysPressedAfterItShowed) {
  screen_session s;
  write_standard_folder(s);
  s.make_double("pgp", "rm -f \"$2\"");
  ASSERT_TRUE(enter_menu(s));
  for (const char* typed : {"Kyle", "k"}) {
    SCOPED_TRACE(typed);
    const std::size_t mark = s.output_size();
    s.type(typed);
    ASSERT_TRUE(s.wait_for_output("WIPE THE MESSAGE?", mark));
    if (std::string(typed) == "k") {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      s.type("y");
    }
    ASSERT_TRUE(s.wait_for_key_read());
    EXPECT_TRUE(s.screen_contains("WIPE THE MESSAGE?"));
    EXPECT_TRUE(s.double_calls("pgp").empty());
    s.type("n");
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
    ASSERT_TRUE(s.wait_for_key_read());
  }
  // An Escape last among them is a key of its own too, not a sequence's start.
  for (const char* typed : {"k\x03y", "k\x1by", "k\x1b"}) {
    const std::size_t mark = s.output_size();
    s.type(typed);
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
    ASSERT_TRUE(s.wait_for_key_read());
    EXPECT_FALSE(s.screen_contains("WIPE THE MESSAGE?"));
  }
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// K asks first: only Y wipes; N, Ctrl-C and the rest of a sentence typed
// into the menu by mistake keep the message.
TEST(EditCommands, KillAsksAndOnlyYesWipes) {
  screen_session s;
  write_standard_folder(s);
  s.make_double("pgp", "rm -f \"$2\"");
  ASSERT_TRUE(enter_menu(s));

  // "\x03" must arrive as an ordinary key that declines, not as a signal that ends the program.
  // The blank stands for a key that is neither Y nor N.
  for (const char* answer : {"n", "\x03", " "}) {
    SCOPED_TRACE(answer);
    std::size_t mark = s.output_size();
    s.type("k");
    ASSERT_TRUE(s.wait_for_text("WIPE THE MESSAGE?  [Y]es or [N]o"));
    // The start-up question's shape and colours: bright red frame on blue.
    const int col = static_cast<int>(s.row_text(10).find("\xe2\x94\x8c"));  // the corner
    // A corner that is not found gives npos, which becomes -1 in the cast and fails this check.
    ASSERT_GE(col, 0);
    EXPECT_EQ(s.fg(11, 40), white);
    EXPECT_EQ(s.bg(11, 40), blue);
    EXPECT_EQ(s.fg(10, 30), red);
    EXPECT_TRUE(s.bold(10, 30));
    ASSERT_TRUE(s.wait_for_key_read());
    s.type(answer);
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
    // The next round types "k" at once, so the menu must be waiting for a key again before this
    // one ends.
    ASSERT_TRUE(s.wait_for_key_read());
    EXPECT_FALSE(s.screen_contains("WIPE THE MESSAGE?"));
  }
  // One check after all three answers is enough, because the record keeps each call of the
  // session.
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);

  // Typed ahead in one go: the keys after K were there before the box and
  // are thrown away, so neither the "n" nor the "d", "e", "s" run anything.
  std::size_t mark = s.output_size();
  s.type("Kind regards");
  ASSERT_TRUE(s.wait_for_text("WIPE THE MESSAGE?"));
  // The box must still be up once the program waits for a key. If the "i" after the "K" had been
  // taken as an answer, the question would be gone by now.
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_TRUE(s.screen_contains("WIPE THE MESSAGE?"));
  s.type("n");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_TRUE(s.double_calls("editor").empty());
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);

  ASSERT_NO_FATAL_FAILURE(wipe_answered_yes(s, "K"));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  // Exactly one call in the whole session: the four refusals before it left no trace, and they did
  // not stop a later Y from working.
  EXPECT_EQ(s.double_calls("pgp"), (calls{{"-w", "msg.txt"}}));
  EXPECT_FALSE(s.file_exists("msg.txt"));
  EXPECT_TRUE(s.terminal_as_found());
}

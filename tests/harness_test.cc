// The screen harness itself, run against /bin/sh so that its waits, cells,
// doubles and checks are known to work before any sealkit test leans on them.
#include <gtest/gtest-spi.h>
#include <signal.h>

#include "harness/screen_session.h"

namespace {

// A session whose "sealkit" is a shell running script.
void start_shell(screen_session& s, const std::string& script) { s.start({"-c", script}); }

// The colour sequences are traced cell by cell: 0;1;31;44 makes X bold red on blue, and the
// leading 0 of 0;5;33 drops bold and blue again, so Y is yellow and blinking only.
TEST(Harness, CellsColoursAndCursor) {
  screen_session s("/bin/sh");
  start_shell(s,
              "printf '\\033[0;1;31;44mX\\033[0;5;33mY\\033[0m\\033[92;100mZ\\033[0m"
              "\\033[5;10H'; read x");
  ASSERT_TRUE(s.wait_for_text("XYZ"));
  EXPECT_EQ(s.glyph(1, 1), "X");
  EXPECT_EQ(s.fg(1, 1), red);
  EXPECT_EQ(s.bg(1, 1), blue);
  EXPECT_TRUE(s.bold(1, 1));
  EXPECT_FALSE(s.blink(1, 1));
  EXPECT_EQ(s.fg(1, 2), yellow);
  EXPECT_EQ(s.bg(1, 2), colour_default);
  EXPECT_TRUE(s.blink(1, 2));
  EXPECT_FALSE(s.bold(1, 2));
  // 92 and 100 are bright colours: 92 - 90 + 8 gives foreground 10, 100 - 100 + 8 gives background
  // 8.
  EXPECT_EQ(s.fg(1, 3), 10);
  EXPECT_EQ(s.bg(1, 3), 8);
  EXPECT_EQ(s.glyph(1, 4), " ");
  EXPECT_EQ(s.fg(1, 4), colour_default);
  EXPECT_EQ(s.cursor_row(), 5);
  EXPECT_EQ(s.cursor_col(), 10);
  EXPECT_EQ(s.row_text(1), "XYZ" + std::string(77, ' '));
  // The shell is still in its read, so it needs a line before it can end.
  s.type_line("done");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// The same two glyphs arrive in two encodings: E2 95 94 and E2 96 93 are UTF-8 in the default
// locale, C9 and B2 are code page 437 once the locale is C.
TEST(Harness, Utf8AndCodePage437Terminals) {
  {
    screen_session s("/bin/sh");
    start_shell(s, "printf '\\342\\225\\224\\342\\226\\223'");
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    EXPECT_EQ(s.glyph(1, 1), "╔");
    EXPECT_EQ(s.glyph(1, 2), "▓");
  }
  {
    screen_session s("/bin/sh");
    s.set_locale("C");
    // \233 is the byte 9B, which a terminal may take for the start of a control sequence. Here it
    // must show as ¢ and leave the x behind it alone.
    start_shell(s, "printf '\\311\\262\\200\\233x'");
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    // Five cells take 3 + 3 + 2 + 2 + 1 = 11 bytes of UTF-8.
    EXPECT_EQ(s.row_text(1).substr(0, 11), "╔▓Ç¢x");
    EXPECT_EQ(s.output(), "\xC9\xB2\x80\x9Bx");
  }
}

// An empty argument must be kept as "", a call without arguments as an empty list, and the body's
// exit 3 must reach the shell as $?.
TEST(Harness, DoublesRecordEveryArgument) {
  screen_session s("/bin/sh");
  s.make_double("ed", "printf 'ran in %s\\n' \"$(basename \"$PWD\")\" > ed.out; exit 3");
  start_shell(s, "ed 'a b' '' c; ed; echo \"rc=$?\"");
  ASSERT_TRUE(s.wait_for_text("rc=3"));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.double_calls("ed"), (calls{{"a b", "", "c"}, {}}));
  EXPECT_TRUE(s.double_calls("never").empty());
  EXPECT_TRUE(s.file_exists("ed.out"));
  EXPECT_FALSE(s.file_exists("none"));
  // The body wrote the name of its working folder, which shows that the double ran in the
  // session's own.
  EXPECT_NE(s.read_file("ed.out").find("sealkit-test-"), std::string::npos);
}

// A signal can show in two ways: the program is killed by it, or it exits with 128 plus its
// number, 143 for SIGTERM. ended_by_signal has to accept both and refuse a plain 0.
TEST(Harness, ExitCodesAndSignals) {
  {
    screen_session s("/bin/sh");
    start_shell(s, "exit 7");
    EXPECT_EQ(s.wait_exit(), exited_with(7));
  }
  {
    screen_session s("/bin/sh");
    start_shell(s, "kill -TERM $$");
    program_end st = s.wait_exit();
    EXPECT_EQ(st, killed_by(SIGTERM));
    EXPECT_TRUE(ended_by_signal(st, SIGTERM));
    EXPECT_TRUE(ended_by_signal(exited_with(128 + SIGTERM), SIGTERM));
    EXPECT_FALSE(ended_by_signal(exited_with(0), SIGTERM));
  }
  {
    screen_session s("/bin/sh");
    start_shell(s, "printf ready; read x");
    // The text shows that the script is running; a signal sent earlier could meet the shell before
    // it got that far.
    ASSERT_TRUE(s.wait_for_text("ready"));
    s.send_signal(SIGINT);
    EXPECT_TRUE(ended_by_signal(s.wait_exit(), SIGINT));
  }
  {
    screen_session s("/bin/sh");
    start_shell(s, "printf ready; read x");
    ASSERT_TRUE(s.wait_for_text("ready"));
    s.hang_up();
    EXPECT_EQ(s.wait_exit(), killed_by(SIGHUP));
  }
}

// The first shell leaves line mode and echo off, and the check must name the changed flag. The
// second changes both and puts them back, which counts as found.
TEST(Harness, TerminalModeCheck) {
  {
    screen_session s("/bin/sh");
    start_shell(s, "stty -icanon -echo; printf ready; read x");
    ASSERT_TRUE(s.wait_for_text("ready"));
    EXPECT_FALSE(s.terminal_mode().c_lflag & ICANON);
    // The shell's read ends at the line end even with line mode off.
    s.type("z\n");
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    testing::AssertionResult as_found = s.terminal_as_found();
    EXPECT_FALSE(as_found);
    EXPECT_NE(std::string(as_found.message()).find("ICANON was on, now off"), std::string::npos)
        << as_found.message();
  }
  {
    screen_session s("/bin/sh");
    start_shell(s, "stty -icanon -echo; stty icanon echo");
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    EXPECT_TRUE(s.terminal_as_found());
    EXPECT_TRUE(s.terminal_mode().c_lflag & ISIG);
  }
}

TEST(Harness, WaitForKeyRead) {
  screen_session s("/bin/sh");
  // The shell's own read takes one byte at a time from the terminal.
  start_shell(s,
              "stty -icanon -echo min 1; printf ready; read x; sleep 0.2; printf 'got:%s' \"$x\"; "
              "read y; stty icanon echo; read z");
  ASSERT_TRUE(s.wait_for_text("ready"));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("a\n");
  // After "a" the shell sleeps before it prints and reads again. The wait must last through that
  // sleep, so "got:a" is already on the screen when it returns.
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_TRUE(s.screen_contains("got:a")) << "idle before the shell read on";
  s.type("b\n");
  // Back in line mode: not a wait for a key.
  EXPECT_FALSE(s.wait_for_key_read(300));
  // An empty line ends the last read, which now runs in line mode.
  s.type_line("");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// Echo is off, so the typed "abc" is not in the output itself and the bytes after the mark are
// exactly "two:abc".
TEST(Harness, RawOutputAndQuiet) {
  screen_session s("/bin/sh");
  start_shell(s, "stty -echo; printf 'one\\033[1m'; read x; printf 'two:%s' \"$x\"; read y");
  ASSERT_TRUE(s.wait_for_output("one\x1b[1m"));
  // The mark is taken only once output has stopped, or late bytes of the first part would count as
  // new.
  ASSERT_TRUE(s.wait_quiet(100));
  std::size_t mark = s.output_size();
  s.type_line("abc");
  ASSERT_TRUE(s.wait_for_output("two:abc", mark));
  EXPECT_EQ(s.output_since(mark), "two:abc");
  s.type_line("");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// The file holds one line: the first read gets "hello", the second meets the end of the file and
// so prints "end".
TEST(Harness, StdinFromFile) {
  screen_session s("/bin/sh");
  s.write_file("in.txt", "hello\n");
  s.set_stdin_file("in.txt");
  start_shell(s, "read x; echo \"got $x\"; read y || echo end");
  ASSERT_TRUE(s.wait_for_text("end"));
  EXPECT_EQ(s.row_text(1).substr(0, 9), "got hello");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

TEST(Harness, EnvironmentIsOwn) {
  screen_session s("/bin/sh");
  s.set_env("EXTRA", "x y");
  s.unset_env("HOME");
  // ${HOME-unset} gives "unset" only when HOME is missing, not when it is empty, so this tells
  // removal from blanking.
  start_shell(s, "echo \"[$EXTRA][${HOME-unset}][$TERM][$LC_ALL][$(pwd)]\"");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.screen_contains("[x y][unset][xterm][C.UTF-8][" + s.dir() + "]")) << s.dump();
}

// The short limits make both waits run out, as the shell sits in its read. A text wait returns its
// failure, with the screen's rows in the message, while wait_exit records one itself.
TEST(Harness, MissedWaitsFailWithADump) {
  screen_session s("/bin/sh");
  start_shell(s, "printf 'on screen'; read x");
  testing::AssertionResult r = s.wait_for_text("never", 300);
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find(" 1 |on screen"), std::string::npos) << r.message();
  EXPECT_NONFATAL_FAILURE(s.wait_exit(300), "the program's end");
  // After the missed wait the program is gone, although nobody typed the line it was reading.
  EXPECT_FALSE(s.running());
}

TEST(Harness, SanitizerReportFailsTheTest) {
  // The session lives inside the statement, so a failure recorded as it is destroyed is caught
  // too. The macro wants exactly one failure, hence the exit check within must pass.
  EXPECT_NONFATAL_FAILURE(
      {
        screen_session s("/bin/sh");
        // What a sanitized program does: write a report at its log path.
        start_shell(s, "d=${ASAN_OPTIONS#log_path=}; echo boom > \"${d%%:*}.99\"");
        EXPECT_EQ(s.wait_exit(), exited_with(0));
      },
      "boom");
  // A runtime error line on standard error must fail the test even though the program exits with
  // 0.
  EXPECT_NONFATAL_FAILURE(
      {
        screen_session s("/bin/sh");
        start_shell(s, "echo 'x.cc:1:2: runtime error: load of value 7' >&2");
        EXPECT_EQ(s.wait_exit(), exited_with(0));
      },
      "runtime error: load of value 7");
}

}  // namespace

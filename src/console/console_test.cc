#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace {

// Puts one end of a pipe in the place of a standard descriptor while it
// lives.
class redirect {
 public:
  redirect(int target, int fd) : target_(target), saved_(dup(target)) {
    std::fflush(nullptr);
    dup2(fd, target_);
  }
  ~redirect() {
    dup2(saved_, target_);
    close(saved_);
  }
  redirect(const redirect&) = delete;
  redirect& operator=(const redirect&) = delete;

 private:
  int target_, saved_;
};

// A keyboard that delivers bytes and then ends.
class keyboard {
 public:
  explicit keyboard(std::string_view bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    in_ = std::make_unique<redirect>(STDIN_FILENO, fds[0]);
    close(fds[0]);
  }

 private:
  std::unique_ptr<redirect> in_;
};

}  // namespace

TEST(ReadKey, EachKeystrokeOnceAndNothingOfItLater) {
  // All bytes at hand at once, as when keys come faster than the Escape
  // timer: a sequence's letters and digits must never arrive as keys.
  keyboard k(
      "a"
      "\x1b[A"          // Up
      "\x1b\x1b[B"      // Escape, then Down
      "\x1b[\x1b[C"     // Alt+[ broken off by Right
      "\x1bOP"          // F1
      "\x1b[1;5D"       // Control+Left
      "2");
  for (int want : {int{'a'}, 224, 27, 224, 0, 224, 0, 224, int{'2'}}) EXPECT_EQ(read_key(), want);
  // The keyboard has ended: 0 each time, so no loop can spin.
  EXPECT_EQ(read_key(), 0);
  EXPECT_EQ(read_key(), 0);
}

TEST(ReadKey, WhatWasDrawnIsOnTheScreenBeforeTheWait) {
  {
    // Whatever other tests left queued is not on this screen.
    const int null = open("/dev/null", O_WRONLY);
    redirect out(STDOUT_FILENO, null);
    close(null);
    flush_output();
  }
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  {
    redirect out(STDOUT_FILENO, screen[1]);
    keyboard k("k");
    put("drawn");
    EXPECT_EQ(read_key(), 'k');
    put_outside(" line");
    std::string line;
    read_line(line, 80);
  }
  close(screen[1]);
  char got[32] = {};
  EXPECT_EQ(read(screen[0], got, sizeof got - 1), 10);
  EXPECT_STREQ(got, "drawn line");
  close(screen[0]);
}

TEST(ReadLine, OneLineIntoABoundedField) {
  struct {
    const char* what;
    std::string typed;
    std::size_t capacity;
    std::vector<std::pair<bool, std::string>> reads;
  } cases[] = {
      {"three characters and Enter", "abc\n", 80, {{true, "abc"}, {false, ""}}},
      {"an empty line", "\nx\n", 80, {{true, ""}, {true, "x"}}},
      {"the rest of a long line is thrown away, not the next answer", "abcdefgh\nnext\n", 5,
       {{true, "abcd"}, {true, "next"}}},
      {"exactly capacity - 1 kept whole", "abcd\n", 5, {{true, "abcd"}}},
      {"keys without a character go before the line is cut",
       "\x1b[Aab\x1bOPcd\x1b[3~e\n", 5, {{true, "abcd"}}},
      {"input ending inside a line", "tail", 80, {{true, "tail"}, {false, ""}}},
      {"input ending at once", "", 80, {{false, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keyboard k(c.typed);
    for (const auto& [ok, text] : c.reads) {
      std::string line = "old";
      EXPECT_EQ(read_line(line, c.capacity), ok);
      EXPECT_EQ(line, text);
    }
  }
}

TEST(PutOutside, ControlBytesAreShownEscapedAndNothingElseChanges) {
  using enum outside_bytes;
  const struct {
    std::string from_outside;
    std::string shown;
    outside_bytes terminal;
  } cases[] = {
      {"Mallory \x1b[2J<m@x>", "Mallory \\x1b[2J<m@x>", utf8},        // clear screen
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07", code_page},          // window title
      {"a\rGood signature", "a\\x0dGood signature", eight_bit},        // back to column 1
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", utf8},
      {"tab\tand line\n", "tab\tand line\n", utf8},                     // kept as they are
      // CSI as U+009B is a control only to a UTF-8 terminal, the raw byte
      // only to an 8-bit one; a code page shows both as glyphs.
      {"\xc2\x9b" "2J \x9b" "2J", "\\xc2\\x9b2J \x9b" "2J", utf8},
      {"\xc2\x9b" "2J \x9b" "2J", "\xc2\\x9b2J \\x9b2J", eight_bit},
      {"\xc2\x9b" "2J \x9b" "2J", "\xc2\x9b" "2J \x9b" "2J", code_page},
      {"end \xc2", "end \xc2", utf8},                                // cut short: no C1
      // The C1 range's ends, as UTF-8 and as raw bytes.
      {"\xc2\x80 \xc2\x9f \xc2\xa0", "\\xc2\\x80 \\xc2\\x9f \xc2\xa0", utf8},
      {"\x80 \x9f \xa0", "\\x80 \\x9f \xa0", eight_bit},
      // UTF-8 and Latin-1 letters are left alone.
      {"J\xc3\xbcrgen \xc2\xa0\xe9t\xe9", "J\xc3\xbcrgen \xc2\xa0\xe9t\xe9", utf8},
      {"J\xfcrgen \xe9t\xe9 \xa0", "J\xfcrgen \xe9t\xe9 \xa0", eight_bit},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.from_outside, c.terminal), c.shown) << c.shown;
}

TEST(Put, OwnTextsTakeTheChosenFormAndOutsideTextNever) {
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  {
    redirect out(STDOUT_FILENO, screen[1]);
    flush_output();
    setenv("SEALKIT_CHARSET", "ascii", 1);
    put("\xC9\xCD\xBB\xB2");
    put_outside("J\xC3\xBCrgen \xC9");
    setenv("SEALKIT_CHARSET", "cp437", 1);
    put("\xC9");
    setenv("SEALKIT_CHARSET", "utf-8", 1);
    put("\xC9");
    unsetenv("SEALKIT_CHARSET");
    flush_output();
  }
  close(screen[1]);
  char got[64] = {};
  ASSERT_GT(read(screen[0], got, sizeof got - 1), 0);
  EXPECT_STREQ(got, "+=+#J\xC3\xBCrgen \xC9\xC9╔");
  close(screen[0]);
}

TEST(ReadKey, AfterAStopPaintsTheScreenSinceTheLastClearBounded) {
  // What the screen shows after the repaint: the part of the output after
  // the marker key, read from a file that stood in for the screen.
  struct run {
    const char* what;
    std::size_t before;  // bytes drawn before the redraw point, if any
    bool mark;           // whether a full redraw is marked then
    std::size_t after;   // bytes drawn after it, before "PANEL"
    bool program = false;  // another program wrote on the screen before it
  } runs[] = {{"small screen, all of it again", 10, false, 0},
              {"too much: from the redraw on", 40 * 1024, true, 40 * 1024},
              {"too much without a redraw point: a bounded tail", 200 * 1024, false, 0},
              {"another program's output: left as it is", 10, false, 0, true},
              {"drawn whole over another program's output", 10, true, 0, true}};
  for (const run& r : runs) {
    SCOPED_TRACE(r.what);
    std::FILE* screen = std::tmpfile();
    ASSERT_NE(screen, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int keys[2];
      if (pipe(keys) != 0 || write(keys[1], "k", 1) != 1) _exit(1);
      dup2(keys[0], STDIN_FILENO);
      dup2(fileno(screen), STDOUT_FILENO);
      terminal_init();
      clear_screen();
      put(std::string(r.before, 'f'));
      if (r.program) program_output_follows();
      if (r.mark) mark_full_redraw();
      put(std::string(r.after, 'g'));
      put("PANEL");
      put_outside("line");
      flush_output();
      write_all(STDOUT_FILENO, "|");
      raise(SIGCONT);
      _exit(read_key() == 'k' ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out;
    std::rewind(screen);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, screen)) > 0;) out.append(buf, n);
    std::fclose(screen);
    const std::string again = out.substr(out.find('|') + 1);
    if (r.program && !r.mark) {
      EXPECT_EQ(again, "");
      continue;
    }
    ASSERT_EQ(again.rfind("\033[40m\033[2J", 0), 0u) << "no clear first";
    EXPECT_TRUE(again.ends_with("PANELline"));
    if (r.program) {
      EXPECT_EQ(again.find('f'), std::string::npos);
    } else if (r.before < 1000) {
      EXPECT_NE(again.find(std::string(r.before, 'f') + "PANEL"), std::string::npos);
    } else if (r.mark) {
      EXPECT_EQ(again.find('f'), std::string::npos);
      EXPECT_NE(again.find(std::string(r.after, 'g') + "PANEL"), std::string::npos);
    } else {
      EXPECT_LT(again.size(), 70u * 1024);
    }
  }
}

TEST(ReadKey, UnicodeKeysFollowTheKeyboardsCharacterSet) {
  // No locale here is the C locale: a UTF-8 keyboard, unless code page 437
  // is chosen; ASCII output alone does not change the keyboard.
  const struct {
    const char* charset;
    std::vector<int> codes;
  } cases[] = {{nullptr, {0x82}}, {"ascii", {0x82}}, {"cp437", {0xC3, 0xA9}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset ? c.charset : "(unset)");
    if (c.charset)
      setenv("SEALKIT_CHARSET", c.charset, 1);
    else
      unsetenv("SEALKIT_CHARSET");
    keyboard k("\xC3\xA9");  // é
    for (int want : c.codes) EXPECT_EQ(read_key(), want);
    EXPECT_EQ(read_key(), 0);
  }
  unsetenv("SEALKIT_CHARSET");
}

TEST(ReadKey, KeystrokeCutOffByTheWaitIsOneKeyAndNothingOfItLater) {
  // A keyboard that stays open, as a terminal does, so the wait runs out.
  const struct {
    const char* sent;
    int code;
  } cases[] = {{"\x1b", 27}, {"\x1b[", 0}, {"\x1b[1;5", 0}, {"\x1bO", 0}, {"\xc3", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.sent)));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    redirect in(STDIN_FILENO, fds[0]);
    close(fds[0]);
    const std::string bytes = c.sent;
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(read_key(), c.code);
    ASSERT_EQ(write(fds[1], "a", 1), 1);
    EXPECT_EQ(read_key(), 'a');
    close(fds[1]);
  }
}

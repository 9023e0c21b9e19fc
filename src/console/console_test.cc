#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
  const struct {
    std::string from_outside;
    std::string shown;
  } cases[] = {
      {"Mallory \x1b[2J<m@x>", "Mallory \\x1b[2J<m@x>"},        // clear screen
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},              // window title
      {"a\rGood signature", "a\\x0dGood signature"},            // back to column 1
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"tab\tand line\n", "tab\tand line\n"},                   // kept as they are
      {"J\xc3\xbcrgen \xe9t\xe9", "J\xc3\xbcrgen \xe9t\xe9"},  // UTF-8 and Latin-1
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.from_outside), c.shown);
}

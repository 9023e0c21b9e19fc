/*
 * Checks the main panel by what ends up on the screen, not by comparing bytes. Standard output is
 * pointed at a pipe while the panel is drawn, and the captured bytes are played on a model screen
 * that records position, colours and the number of writes to each cell. Anything the model does
 * not know is gathered as text in faults, which the test expects to be empty before it looks at
 * the cells.
 */
#include "screens/main_panel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/terminal.h"

namespace {

// What draw_main_panel sends to standard output.
std::string panel_bytes() {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // Empties the stdio buffers while standard output is still the real one, so that pending test
  // output does not land in the pipe.
  std::fflush(nullptr);
  const int saved = dup(STDOUT_FILENO);
  // Whatever other tests left queued is not the panel's.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  flush_output();
  dup2(p[1], STDOUT_FILENO);
  // Nothing reads until drawing is over, so the panel must fit in the pipe's buffer.
  draw_main_panel();
  flush_output();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // Standard output has already been restored; with this last write end closed, the read loop
  // below gets its end of file instead of waiting forever.
  close(p[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  return out;
}

struct attributes {
  bool bold = false, blink = false;
  int fg = -1, bg = -1;
};

// Plays the bytes on an 80x25 screen that knows cursor positioning and SGR,
// the only sequences the panel may send, and counts the writes to each cell.
struct replay {
  // Rows and columns count from 1, as in the sequences, so index 0 stays unused.
  std::array<std::array<int, 81>, 26> writes{};
  std::array<std::array<attributes, 81>, 26> attrs{};
  int row = 1, col = 1;
  attributes now;
  std::string faults;

  explicit replay(std::string_view out, bool utf8) {
    std::size_t i = 0;
    while (i < out.size()) {
      if (out[i] == '\033') {
        // Skips ESC and '[', then runs to the first byte that is no digit or semicolon:
        // "\033[0;1;34m" gives the parameters "0;1;34" and the final byte 'm'.
        std::size_t end = i + 2;
        while (end < out.size() && (out[end] == ';' || (out[end] >= '0' && out[end] <= '9'))) ++end;
        if (i + 1 >= out.size() || out[i + 1] != '[' || end >= out.size()) {
          faults += "broken sequence; ";
          return;
        }
        sequence(out.substr(i + 2, end - i - 2), out[end]);
        i = end + 1;
        continue;
      }
      const auto b = static_cast<unsigned char>(out[i]);
      if (b < 0x20) faults += "control byte " + std::to_string(b) + "; ";
      std::size_t len = 1;
      // A UTF-8 sequence fills one cell, so its lead byte decides how many bytes to skip.
      if (utf8 && b >= 0xE0) len = 3;
      else if (utf8 && b >= 0xC0) len = 2;
      // Column 81 is a valid resting place after a full row; only a write there is a fault.
      if (row < 1 || row > 25 || col > 80) {
        faults += "write beyond column 80 of row " + std::to_string(row) + "; ";
      } else {
        ++writes[row][col];
        attrs[row][col] = now;
      }
      ++col;
      i += len;
    }
  }

  void sequence(std::string_view params, char final_byte) {
    std::vector<int> n;
    std::size_t start = 0;
    for (;;) {
      std::size_t semi = params.find(';', start);
      std::string_view p =
          params.substr(start, semi == std::string_view::npos ? semi : semi - start);
      // An empty parameter counts as 0, which resets for 'm' and means 1 for 'H'.
      n.push_back(p.empty() ? 0 : std::stoi(std::string(p)));
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    if (final_byte == 'H') {
      row = n[0] ? n[0] : 1;
      col = n.size() > 1 && n[1] ? n[1] : 1;
    } else if (final_byte == 'm') {
      for (int v : n) {
        if (v == 0) now = attributes{};
        else if (v == 1) now.bold = true;
        else if (v == 5) now.blink = true;
        else if (v >= 30 && v <= 37) now.fg = v - 30;
        else if (v >= 40 && v <= 47) now.bg = v - 40;
        else faults += "SGR " + std::to_string(v) + "; ";
      }
    } else {
      faults += std::string("sequence ending in ") + final_byte + "; ";
    }
  }
};

}  // namespace

TEST(MainPanel, WritesEveryCellOfRows2To21OnceAndNothingElse) {
  const replay screen(panel_bytes(), locale_is_utf8());
  EXPECT_EQ(screen.faults, "");
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
      // Asserting stops at the first wrong cell instead of reporting up to 2000.
      ASSERT_EQ(screen.writes[row][col], row >= 2 && row <= 21 ? 1 : 0);
      if (row >= 2 && row <= 21) {
        ASSERT_TRUE(screen.attrs[row][col].bold);
        ASSERT_FALSE(screen.attrs[row][col].blink);
      }
    }
  }
  // Left for whatever the caller writes next: row 22, column 1, bold blue on
  // black.
  EXPECT_EQ(screen.row, 22);
  EXPECT_EQ(screen.col, 1);
  EXPECT_TRUE(screen.now.bold);
  EXPECT_FALSE(screen.now.blink);
  EXPECT_EQ(screen.now.fg, 4);
  EXPECT_EQ(screen.now.bg, 0);
}

/*
 * Checks the panel by catching its real output and replaying it on a small screen model.
 * panel_bytes points descriptor 1 at a temporary file while the panel is drawn; playback then
 * follows the escape sequences and counts the writes to each cell. The model collects what it does
 * not expect in faults instead of asserting, and the test judges the faults, the counts and the
 * final state together.
 */
#include "screens/setup_screen.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/terminal.h"

namespace {

// What draw_setup_panel writes, caught on standard output.
std::string panel_bytes() {
  // Text still buffered must leave before descriptor 1 is switched, or it would be caught as part
  // of the panel.
  flush_output();
  std::fflush(stdout);
  FILE* sink = std::tmpfile();
  EXPECT_NE(sink, nullptr);
  int saved = dup(1);
  dup2(fileno(sink), 1);
  draw_setup_panel();
  // Flushed while descriptor 1 still leads to the file; later, the bytes would go to the real
  // output.
  flush_output();
  dup2(saved, 1);
  close(saved);
  std::string bytes;
  // The duplicated descriptor shares its file position with sink, which therefore stands behind
  // the panel's bytes.
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) bytes += static_cast<char>(c);
  std::fclose(sink);
  return bytes;
}

// Plays the bytes on a model screen that knows only what the panel may use
// (cursor positioning, SGR and printable cells) and counts the writes to
// each cell, which a real terminal cannot show.
struct playback {
  // One row and one column more than the screen, so that positions counted from 1 serve as
  // indexes.
  int writes[26][81] = {};
  int row = 1, col = 1;
  bool bold = false;
  // -1 stands for the terminal's default colour, as 0 is black.
  int fg = -1, bg = -1;
  std::vector<std::string> faults;

  // Parameters apply from left to right: 0;1;33;44 resets, then sets bold, foreground 3 and
  // background 4.
  void sgr(const std::vector<int>& params) {
    for (int p : params) {
      if (p == 0) {
        bold = false;
        fg = bg = -1;
      } else if (p == 1) {
        bold = true;
      } else if (p >= 30 && p <= 37) {
        fg = p - 30;
      } else if (p >= 40 && p <= 47) {
        bg = p - 40;
      } else {
        faults.push_back("SGR " + std::to_string(p));
      }
    }
  }

  // The model does not wrap: after column 80 col is 81, and another cell without a new position is
  // a fault.
  void cell() {
    if (row < 1 || row > 25 || col < 1 || col > 80) {
      faults.push_back("write outside the screen at " + std::to_string(row) + "," +
                       std::to_string(col));
      return;
    }
    ++writes[row][col];
    if (!bold || bg != 4)
      faults.push_back("cell " + std::to_string(row) + "," + std::to_string(col) +
                       " not bold on blue");
    ++col;
  }

  void play(const std::string& bytes, bool utf8) {
    for (std::size_t i = 0; i < bytes.size();) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
          faults.push_back("escape without CSI");
          return;
        }
        std::size_t j = i + 2;
        std::vector<int> params;
        // -1 means no digit yet, so an omitted parameter is stored as 0. "24" goes from -1 to 2
        // and then to 24.
        int value = -1;
        for (; j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) ||
                                    bytes[j] == ';');
             ++j) {
          if (bytes[j] == ';') {
            params.push_back(value < 0 ? 0 : value);
            value = -1;
          } else {
            value = (value < 0 ? 0 : value * 10) + (bytes[j] - '0');
          }
        }
        // The last parameter has no semicolon behind it; storing it here also makes sure that
        // params[0] exists, even for a bare \033[H.
        params.push_back(value < 0 ? 0 : value);
        if (j >= bytes.size()) {
          faults.push_back("sequence cut off");
          return;
        }
        if (bytes[j] == 'H') {
          row = params[0] ? params[0] : 1;
          col = params.size() > 1 && params[1] ? params[1] : 1;
        } else if (bytes[j] == 'm') {
          sgr(params);
        } else {
          faults.push_back(std::string("sequence ending in ") + bytes[j]);
        }
        i = j + 1;
      } else if (b < 0x20 || b == 0x7F) {
        faults.push_back("control byte " + std::to_string(b));
        ++i;
      } else {
        ++i;
        // In UTF-8 a lead byte takes its continuation bytes (10xxxxxx) with it, so the three bytes
        // E2 95 90 fill one cell; otherwise each byte is a cell.
        if (utf8 && b >= 0xC0)
          while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
        cell();
      }
    }
  }
};

}  // namespace

TEST(SetupPanel, PaintsEveryCellOfRowsOneToTwentyTwoOnceInBoldOnBlue) {
  std::string bytes = panel_bytes();
  ASSERT_EQ(bytes.substr(0, 3), "\033[H") << "the panel starts by homing the cursor";
  playback screen;
  screen.play(bytes, locale_is_utf8());
  // front() is evaluated only when the expectation fails, and then there is at least one fault.
  EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
  int wrong = 0;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      int expected = r <= 22 ? 1 : 0;
      // Counts each wrong cell but reports only the first five, so a shifted row does not flood
      // the log.
      if (screen.writes[r][c] != expected && wrong++ < 5)
        ADD_FAILURE() << "cell " << r << "," << c << " written " << screen.writes[r][c]
                      << " times";
    }
  EXPECT_EQ(wrong, 0);
  // It leaves the defaults and the cursor at row 24, column 1.
  EXPECT_EQ(screen.row, 24);
  EXPECT_EQ(screen.col, 1);
  EXPECT_FALSE(screen.bold);
  EXPECT_EQ(screen.fg, -1);
  EXPECT_EQ(screen.bg, -1);
}

#include "screens/menu_screen.h"

#include <string>
#include <vector>

#include "console/console.h"
#include "screens/main_panel.h"
#include "screens/notice.h"

namespace {

constexpr int result_row = 23;
// Rows 23 and 24, split between words: the line never reaches the last
// row, where a full row would scroll the screen.
constexpr std::size_t result_rows = 2;

// "ON " is padded to three columns so that it covers the whole of "OFF".
void status(bool pausing) {
  put(pausing ? "\033[10H\033[69C\033[0;1;33;44mON \033[40m\033[20H"
              : "\033[10H\033[69C\033[0;1;33;44mOFF\033[40m\033[20H");
}

const char* tone_colour(result_tone tone) {
  switch (tone) {
    case result_tone::success: return "\033[0;1;32m";
    case result_tone::warning: return "\033[0;1;33m";
    default: return "\033[0;1;31m";
  }
}

}  // namespace

void pause_for_key(int row) {
  put("\033[" + std::to_string(row) +
      "H\033[30C\033[0;1;5mPRESS ANY KEY TO CONTINUE\033[0m\033[255D\033[20H");
  flush_output();
  read_key();
}

void redraw_menu(bool pausing) {
  if (pausing) {
    pause_for_key(23);
    // The prompt ended with its attributes reset, so these blanks wipe it without blinking or
    // colour.
    put("\033[23H\033[30C                            \033[20H\n");
  }
  draw_main_panel();
  status(pausing);
  flush_output();
}

std::vector<std::string> result_line_rows(std::string_view shown) {
  std::vector<std::string> rows = split_notice(shown);
  // The end says what became of the message: a line too long for the rows
  // loses its middle, marked, never its end.
  if (rows.size() > result_rows) {
    std::string last = std::move(rows.back());
    rows.resize(result_rows - 1);
    rows.back() = split_notice(rows.back(), notice_width - 4).front() + " ...";
    rows.push_back(std::move(last));
  }
  return rows;
}

void draw_menu(bool pausing, result_tone tone, std::string_view line) {
  draw_main_panel();
  if (tone != result_tone::none && !line.empty()) {
    const std::vector<std::string> rows = result_line_rows(outside_as_shown(line));
    const int first = result_row;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      put("\033[" + std::to_string(first + static_cast<int>(i)) + "H" + tone_colour(tone));
      put_outside(rows[i]);
    }
    put("\033[0m");
  }
  status(pausing);
  flush_output();
}

// Notices: one line the user must read before the screen changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The width of the screen that notices are split for.
inline constexpr std::size_t notice_width = 80;

// Shows the line split into rows between words (split_notice), then
// "  Press any key." on its last row, or alone on the next when it does not
// fit there, and waits for one key. With below, the line starts on a
// new line first, under what an outside program left on the screen. The
// line comes from outside in part (paths, user IDs, system texts): its
// control bytes are shown escaped.
void show_notice(std::string_view line, bool below = false);

// The text split into lines that each fit width columns on a screen, so
// that the terminal never wraps one inside a word. Lines are split at a
// run of blanks or tabs, which is dropped there; elsewhere such runs stay
// as they are, a tab taking the columns to the next multiple of 8. A line
// feed ends a line. A word wider than a whole line (a long path) is cut
// after its last '/' that leaves the line at least half full, else at the
// width, and never inside a UTF-8 sequence. Each byte counts as a column,
// so text with UTF-8 letters may split a little early but never late,
// whatever the terminal's character set. Width is at least 1; never
// returns no line.
std::vector<std::string> split_notice(std::string_view text, std::size_t width = notice_width);

// The text as it fits width columns on one row: whole when it does, else
// its start and its end with "..." between, the end getting the odd
// column, never cut inside a UTF-8 sequence. For a name inside a one-row
// line (a file name that would wrap it). Each byte counts as a column, as
// in split_notice. Width is at least 3.
std::string cut_in_middle(std::string_view text, std::size_t width);

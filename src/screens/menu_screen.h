// The main menu as the loop shows it: the panel with its pausing status,
// the pause prompts, and the result line below the panel.
#pragma once

#include <string_view>
#include <vector>

enum class result_tone { none, success, warning, failure };

// With pausing on: the pause prompt on row 23 and a key, the prompt blanked
// again, then the panel and the status "ON ". With pausing off: the panel and
// "OFF". Does not clear the screen; ends with the cursor at row 20.
void redraw_menu(bool pausing);

// The panel, then (unless tone is none) the line in the tone's colour on
// rows 23 and 24, split between words (split_notice; a line longer than two
// rows keeps its first row's start and its last row, " ..." between), then
// the status; no pause. Does not clear the screen. The line
// comes from outside in part (user IDs, paths): its control bytes are shown
// escaped.
void draw_menu(bool pausing, result_tone tone, std::string_view line);

// The rows that draw_menu gives a result line (escaped already): split
// between words, at most two, a longer line's first row cut short with
// " ..." and its last row kept whole.
std::vector<std::string> result_line_rows(std::string_view shown);

// The blinking "PRESS ANY KEY TO CONTINUE" from column 31 of row (23 for the
// menu, 24 over the decrypt command's PGP output), the cursor then at column
// 1 of row 20; flushes and waits for one key, which is discarded.
void pause_for_key(int row);

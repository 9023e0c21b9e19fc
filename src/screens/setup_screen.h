// The setup dialogue's screens: the introduction panel and the questions.
#pragma once

#include <cstddef>
#include <string_view>

// Paints rows 1 to 22 of the introduction panel, leaving the colours reset
// and the cursor at row 24, column 1.
void draw_setup_panel();

struct setup_question {
  std::string_view text;     // three line ends, the question, a line end
  std::string_view example;  // the example paths, two line ends
};

// The four questions, in the order of the file's lines: editor, spell
// checker, PGP, keyring.
inline constexpr std::size_t setup_question_count = 4;
const setup_question& setup_question_at(std::size_t index);

/*
 * Holds the setup questions for the platform it is built for and paints the introduction panel
 * from a table of placed texts. The panel is built row by row in a painter, each row as frame,
 * blanks, labels, blanks, frame, and goes out in a single put(). No cell is skipped, so whatever
 * stood in rows 1 to 22 is covered.
 */
#include "screens/setup_screen.h"

#include <iterator>
#include <string>

#include "console/console.h"
#include "console/glyphs.h"
#include "screens/painter.h"

namespace {

using namespace glyph;

// In the order of the file's lines: editor, spell checker, PGP, keyring.
// The examples are this platform's own paths.
constexpr setup_question questions[] = {
#ifdef _WIN32
    {"\n\n\nPlease Enter the Path to your Text Editor:\n",
     "(EX:C:\\BLUEWAVE\\TED.COM or C:\\BLUEWAVE\\TED):\n\n"},
    {"\n\n\nPlease Enter the Path to your Spellchecker or NOS:\n",
     "(EX:C:\\SPELL\\SS.EXE or C:\\SPELL\\SS):\n\n"},
    {"\n\n\nPlease Enter the Path to PGP:\n", "(EX:C:\\PGP\\PGP.EXE or C:\\PGP\\PGP):\n\n"},
    {"\n\n\nPlease Enter the Path to PUBRING.PGP:\n", "(EX:%APPDATA%\\gnupg\\pubring.kbx):\n\n"},
#else
    {"\n\n\nPlease Enter the Path to your Text Editor:\n", "(EX:/usr/bin/nano):\n\n"},
    {"\n\n\nPlease Enter the Path to your Spellchecker or NOS:\n",
     "(EX:NOS, or a checker that takes the file as its one argument):\n\n"},
    {"\n\n\nPlease Enter the Path to PGP:\n", "(EX:/usr/bin/sealkit-pgp):\n\n"},
    {"\n\n\nPlease Enter the Path to PUBRING.PGP:\n", "(EX:~/.gnupg/pubring.kbx):\n\n"},
#endif
};

// The text must be plain ASCII, since its size in bytes is taken as the columns it fills.
struct label {
  int row;
  int col;
  colour fg;
  std::string_view text;
};

// The panel's texts, by row and then by column.
constexpr label labels[] = {
    {2, 33, red, "SEAL KIT SETUP"},
    {3, 34, red, "Version 1.2"},
    {6, 5, white, "You will be asked to enter the following information."},
    {7, 5, yellow, "Path to the text editor you use with Bluewave."},
    {8, 5, white, "If you use TED.COM  as your text editor and it resides in your Bluewave"},
    {9, 5, white, "Directory off of your root directory on Drive C,"},
    {10, 5, white, "you would enter"},
    {10, 22, green, "C:\\BLUEWAVE\\TED.COM"},
    {10, 42, white, "or"},
    {10, 45, green, "C:\\BLUEWAVE\\TED."},
    {12, 5, white, "You will also be asked for:"},
    {13, 5, yellow, "Path to your SpellChecker"},
    {13, 30, white, ", if you don't use a spellchecker enter "},
    {13, 70, green, "NOS"},
    {14, 5, yellow, "Path to PGP"},
    {15, 5, yellow, "Path to PUBRING.PGP"},
    {15, 25, white, "usually in your PGP directory"},
    {20, 5, white, "If you don't know any or part of this information, Press "},
    {20, 62, red, "E"},
    {20, 64, white, "to exit now."},
    {21, 20, white, "PRESS ["},
    {21, 27, red, "E"},
    {21, 28, white, "] to exit "},
    {21, 38, red, "any key "},
    {21, 46, white, "to continue"},
};

constexpr int first_row = 1, last_row = 22, width = 80;

// Draws from the cursor, which must already be at column 1: a corner, 78 glyphs and a corner fill
// the 80 columns.
void frame_edge(painter& p, char left, char right) {
  p.run(yellow, std::string(1, left) + std::string(width - 2, dbl_h) + std::string(1, right));
}

}  // namespace

// index must be below setup_question_count, as it goes straight into the array. The reference
// stays good for the whole run.
const setup_question& setup_question_at(std::size_t index) { return questions[index]; }

void draw_setup_panel() {
  // Bold and the blue background are set once and never reset, so only the
  // foreground changes between runs.
  painter p("\033[H\033[0;1;33;44m", yellow, blue);
  // No row() is needed first: the opening's "\033[H" has put the cursor at row 1, column 1.
  frame_edge(p, dbl_tl, dbl_tr);

  // Moves forward only, once through the table for the whole panel. A label out of row order would
  // never match its row, and it and those after it would not be drawn.
  const label* next = std::begin(labels);
  for (int row = first_row + 1; row < last_row; ++row) {
    p.row(row);
    p.run(yellow, std::string_view(&dbl_v, 1));
    // The next column to fill, 2 being the first inside the frame. In row 10 "you would enter"
    // goes from 5 to 19, so col becomes 20 and two blanks lead to the path at 22.
    int col = 2;
    for (; next != std::end(labels) && next->row == row; ++next) {
      p.blanks(next->col - col);
      p.run(next->fg, next->text);
      col = next->col + static_cast<int>(next->text.size());
    }
    // Fills up to column 79, so that the right frame lands in column 80.
    p.blanks(width - col);
    p.run(yellow, std::string_view(&dbl_v, 1));
  }

  p.row(last_row);
  frame_edge(p, dbl_bl, dbl_br);

  // Has to come last: the painter does not see this reset and would leave out a colour it still
  // takes as set.
  p.raw("\033[0m\033[24H");
  put(p.text());
}

// One way to build a screen: cursor moves and coloured runs of text,
// collected into one text that goes out in one put().
#pragma once

#include <string>
#include <string_view>

// SGR colour numbers: 30 + colour for the foreground, 40 + colour behind.
enum colour : int {
  unset = -1,  // not known yet: the first run sets it
  black = 0,
  red = 1,
  green = 2,
  yellow = 3,
  blue = 4,
  magenta = 5,
  cyan = 6,
  white = 7,
};

// Builds a screen's text, switching colours only where they change.
class painter {
 public:
  // opening: the sequence the text starts with (attributes, a cursor move);
  // fg and bg: the colours it leaves set.
  painter(std::string_view opening, colour fg, colour bg);

  // Moves to column 1 of row n.
  void row(int n);
  // Text in these colours.
  void run(colour fg, colour bg, std::string_view text);
  void run(colour fg, colour bg, char glyph, int count = 1);
  // Text in this foreground on the background set now.
  void run(colour fg, std::string_view text) { run(fg, bg_, text); }
  // Blank cells in whatever colours are set: their foreground does not show.
  void blanks(int count);
  // A sequence of one's own, at the end.
  void raw(std::string_view text) { out_ += text; }

  const std::string& text() const { return out_; }

 private:
  std::string out_;
  colour fg_;
  colour bg_;
};

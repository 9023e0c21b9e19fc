/*
 * Appends cursor moves, colour switches and text to one string, and remembers the colours last set
 * so that a run names only those that change.
 */
#include "screens/painter.h"

#include <charconv>

painter::painter(std::string_view opening, colour fg, colour bg) : fg_(fg), bg_(bg) {
  // A whole screen's text without growing on the way.
  out_.reserve(4096);
  out_ = opening;
}

void painter::row(int n) {
  char digits[12];
  const auto [end, ignored] = std::to_chars(digits, digits + sizeof digits, n);
  out_ += "\033[";
  out_.append(digits, end);
  out_ += 'H';
}

void painter::run(colour fg, colour bg, std::string_view text) {
  const bool new_fg = fg != fg_, new_bg = bg != bg_;
  if (new_fg || new_bg) {
    out_ += "\033[";
    if (new_fg) {
      out_ += '3';
      out_ += static_cast<char>('0' + fg);
    }
    // From yellow on blue, red on blue gives "\033[31m" and red on black "\033[31;40m".
    if (new_fg && new_bg) out_ += ';';
    if (new_bg) {
      out_ += '4';
      out_ += static_cast<char>('0' + bg);
    }
    out_ += 'm';
    fg_ = fg;
    bg_ = bg;
  }
  out_ += text;
}

// A count of 0 or less adds no glyph but still switches the colours.
void painter::run(colour fg, colour bg, char glyph, int count) {
  run(fg, bg, std::string(static_cast<std::size_t>(count > 0 ? count : 0), glyph));
}

void painter::blanks(int count) {
  if (count > 0) out_.append(static_cast<std::size_t>(count), ' ');
}

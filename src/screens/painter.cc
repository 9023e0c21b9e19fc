/*
 * Collects a screen's text in one string and remembers the colours last set, so that a colour
 * sequence is added only on a change.
 */
#include "screens/painter.h"

painter::painter(std::string_view opening, colour fg, colour bg)
    : out_(opening), fg_(fg), bg_(bg) {}

void painter::row(int n) { out_ += "\033[" + std::to_string(n) + "H"; }

void painter::run(colour fg, colour bg, std::string_view text) {
  const bool new_fg = fg != fg_, new_bg = bg != bg_;
  // From blue on black, cyan on black adds "\033[36m" and green on blue "\033[32;44m".
  if (new_fg || new_bg) {
    out_ += "\033[";
    if (new_fg) {
      out_ += '3';
      out_ += static_cast<char>('0' + fg);
    }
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

void painter::run(colour fg, colour bg, char glyph, int count) {
  run(fg, bg, std::string(static_cast<std::size_t>(count > 0 ? count : 0), glyph));
}

void painter::blanks(int count) {
  if (count > 0) out_.append(static_cast<std::size_t>(count), ' ');
}

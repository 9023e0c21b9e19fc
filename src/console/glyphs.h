// Code page 437, the character set of the system's own screen texts, and
// the glyphs its screens draw with.
#pragma once

#include <string>
#include <string_view>

namespace glyph {
// Double-line boxes.
inline constexpr char dbl_tl = '\xC9', dbl_tr = '\xBB', dbl_bl = '\xC8', dbl_br = '\xBC';
inline constexpr char dbl_h = '\xCD', dbl_v = '\xBA';
// Single-line boxes.
inline constexpr char sgl_tl = '\xDA', sgl_tr = '\xBF', sgl_bl = '\xC0', sgl_br = '\xD9';
inline constexpr char sgl_h = '\xC4', sgl_v = '\xB3';
// Shading between the boxes, and the separator of the list prompts.
inline constexpr char shade = '\xB2';
inline constexpr char separator = '\xF0';
}  // namespace glyph

// The text with each byte above 127 replaced by the UTF-8 form of its code
// page 437 glyph; bytes up to 127 stay as they are.
std::string cp437_to_utf8(std::string_view text);

// The code page 437 byte (128 to 255) that shows the Unicode code point, or
// -1 when none does.
int cp437_from_unicode(char32_t code_point);

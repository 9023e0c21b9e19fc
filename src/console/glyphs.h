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

// The three ways the system's own texts can reach a terminal.
enum class output_form {
  utf8,   // each byte above 127 as the UTF-8 form of its glyph
  cp437,  // the bytes as they stand, for terminals that show code page 437
  ascii,  // each byte above 127 as a look-alike ASCII character
};

// The form for a terminal: override is the value of SEALKIT_CHARSET (null
// when unset), "utf-8" (or "utf8"), "cp437" or "ascii" in any case, which
// wins; anything else there is ignored. Otherwise from codeset, the locale's
// character set name: UTF-8 for a UTF-8 one and for the C locale's plain
// ASCII (or none), which says nothing about the terminal; cp437 for code page
// 437 or 850 (IBM437, IBM850, CP437, CP850); ascii for any other.
output_form choose_output_form(const char* override, std::string_view codeset);

// The text with each byte above 127 replaced by a look-alike: box lines as
// '-' (single), '=' (double), '|' (vertical) and '+' (corners, tees,
// crossings), shades and blocks as '#', the separator as '=', letters as
// their base letter; bytes up to 127 stay as they are.
std::string cp437_to_ascii(std::string_view text);

// The text in the form: cp437_to_utf8, unchanged, or cp437_to_ascii.
std::string cp437_in_form(std::string_view text, output_form form);

// cp437_in_form appended to out.
void append_in_form(std::string& out, std::string_view text, output_form form);

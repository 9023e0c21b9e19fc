// Code page 437, the character set of the system's own screen texts.
#pragma once

#include <string>
#include <string_view>

// The text with each byte above 127 replaced by the UTF-8 form of its code
// page 437 glyph; bytes up to 127 stay as they are.
std::string cp437_to_utf8(std::string_view text);

// The code page 437 byte (128 to 255) that shows the Unicode code point, or
// -1 when none does.
int cp437_from_unicode(char32_t code_point);

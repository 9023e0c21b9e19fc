#include "base/printable.h"

namespace {

// The length of the valid UTF-8 sequence at the start of text, 0 when
// its first byte starts none (a stray continuation byte, an overlong or
// surrogate form, a sequence cut short).
std::size_t utf8_length(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = at(0);
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (b >= 0xc2 && b <= 0xdf) n = 2;
  else if (b >= 0xe0 && b <= 0xef) {
    n = 3;
    if (b == 0xe0) low = 0xa0;
    if (b == 0xed) high = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4;
    if (b == 0xf0) low = 0x90;
    if (b == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < n || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
  }
  return n;
}

void escape_byte(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[byte >> 4];
  out += hex[byte & 0xf];
}

std::string printable(std::string_view text, bool keep_lines, bool double_backslash) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\\' && double_backslash) out += "\\\\";
      else if ((byte < 0x20 && !(keep_lines && (byte == '\n' || byte == '\t'))) || byte == 0x7f) escape_byte(out, byte);
      else out += text[i];
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text.substr(i));
    // U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
    const bool c1 = n == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (n == 0 || c1) {
      for (std::size_t j = 0; j < (n == 0 ? 1 : n); ++j) escape_byte(out, static_cast<unsigned char>(text[i + j]));
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

std::string printable_user_id(std::string_view user_id) { return printable(user_id, false, true); }

std::string printable_name(std::string_view name) { return printable(name, false, false); }

std::string printable_text(std::string_view text) { return printable(text, true, false); }

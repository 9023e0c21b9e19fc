/*
 * Escapes control bytes and backslashes in one pass over the text.
 */
#include "output/printable.h"

std::string printable_user_id(std::string_view user_id) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(user_id.size());
  for (const char c : user_id) {
    // Where plain char is signed, 0xc3 would be negative, count as below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

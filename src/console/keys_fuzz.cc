// Fuzz target for the keystroke decoder: arbitrary keyboard bytes, read the
// way read_key reads them, byte by byte. The first byte chooses UTF-8 or
// not. Beyond crashes, it checks what callers rely on: every byte goes to
// exactly one keystroke, codes stay within 0 to 255, and a decision once
// made does not change when more bytes follow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/keys.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const key_decoding& a, const key_decoding& b) {
  return a.match == b.match && a.code == b.code && a.length == b.length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool utf8 = data[0] & 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::size_t start = 0;  // where the keystroke being read begins
  std::size_t end = start;
  while (end < input.size()) {
    ++end;
    const std::string_view pending = input.substr(start, end - start);
    const key_decoding d = decode_key(pending, utf8);
    check(d.code >= 0 && d.code <= 255);
    if (d.match == key_match::partial) continue;
    // The same answer with all the bytes that follow in view.
    check(same(decode_key(input.substr(start), utf8), d));
    if (d.match == key_match::found) {
      check(d.length >= 1 && d.length <= pending.size());
      start += d.length;
    } else {
      check(d.code == static_cast<unsigned char>(pending[0]));
      start += 1;
    }
    end = start;
  }
  if (start < input.size()) {
    // Cut off by the Escape timer: one key for all of it.
    const int code = decode_key_timeout(input.substr(start));
    check(code == 0 || code == 27);
  }

  const std::string line = strip_key_sequences(input);
  check(line.size() <= input.size());
  check(line.find('\x1b') == std::string::npos);
  return 0;
}

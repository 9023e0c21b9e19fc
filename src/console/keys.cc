#include "console/keys.h"

#include <cstddef>

#include "console/glyphs.h"

namespace {

constexpr char esc = '\x1b';
constexpr int cursor = key_prefix_cursor;
constexpr int function = key_prefix_function;

struct key_sequence {
  std::string_view bytes;
  int code;
};

// What terminals send for keys without a character, and for the keypad in
// application mode (an editor that ends badly can leave it on), whose keys
// keep their characters. A complete sequence not listed here gives 0.
constexpr key_sequence sequences[] = {
    // xterm and most emulators: cursor keys, normal and application mode.
    {"\x1b[A", cursor}, {"\x1b[B", cursor}, {"\x1b[C", cursor}, {"\x1b[D", cursor},
    {"\x1bOA", cursor}, {"\x1bOB", cursor}, {"\x1bOC", cursor}, {"\x1bOD", cursor},
    {"\x1b[H", cursor}, {"\x1b[F", cursor}, {"\x1bOH", cursor}, {"\x1bOF", cursor},
    // Editing keys: Insert, Delete, Page Up, Page Down; Home and End as the
    // Linux console, screen and tmux (1, 4) and rxvt (7, 8) send them.
    {"\x1b[1~", cursor}, {"\x1b[2~", cursor}, {"\x1b[3~", cursor},
    {"\x1b[4~", cursor}, {"\x1b[5~", cursor}, {"\x1b[6~", cursor},
    {"\x1b[7~", cursor}, {"\x1b[8~", cursor},
    // rxvt: Shift (ends in $), Control (^) and both (@) on the same keys;
    // Shift and Control cursor keys in lower case.
    {"\x1b[2$", cursor}, {"\x1b[3$", cursor}, {"\x1b[5$", cursor},
    {"\x1b[6$", cursor}, {"\x1b[7$", cursor}, {"\x1b[8$", cursor},
    {"\x1b[2^", cursor}, {"\x1b[3^", cursor}, {"\x1b[5^", cursor},
    {"\x1b[6^", cursor}, {"\x1b[7^", cursor}, {"\x1b[8^", cursor},
    {"\x1b[2@", cursor}, {"\x1b[3@", cursor}, {"\x1b[5@", cursor},
    {"\x1b[6@", cursor}, {"\x1b[7@", cursor}, {"\x1b[8@", cursor},
    {"\x1b[a", cursor}, {"\x1b[b", cursor}, {"\x1b[c", cursor}, {"\x1b[d", cursor},
    {"\x1bOa", cursor}, {"\x1bOb", cursor}, {"\x1bOc", cursor}, {"\x1bOd", cursor},
    // Function keys. xterm F1 to F4, rxvt and PuTTY F1 to F4, F5 to F12,
    // the Linux console F1 to F5.
    {"\x1bOP", function}, {"\x1bOQ", function}, {"\x1bOR", function}, {"\x1bOS", function},
    {"\x1b[11~", function}, {"\x1b[12~", function}, {"\x1b[13~", function},
    {"\x1b[14~", function}, {"\x1b[15~", function}, {"\x1b[17~", function},
    {"\x1b[18~", function}, {"\x1b[19~", function}, {"\x1b[20~", function},
    {"\x1b[21~", function}, {"\x1b[23~", function}, {"\x1b[24~", function},
    {"\x1b[[A", function}, {"\x1b[[B", function}, {"\x1b[[C", function},
    {"\x1b[[D", function}, {"\x1b[[E", function},
    // Keypad in application mode.
    {"\x1bOM", '\r'}, {"\x1bOj", '*'}, {"\x1bOk", '+'}, {"\x1bOl", ','},
    {"\x1bOm", '-'}, {"\x1bOn", '.'}, {"\x1bOo", '/'}, {"\x1bOX", '='},
    {"\x1bOp", '0'}, {"\x1bOq", '1'}, {"\x1bOr", '2'}, {"\x1bOs", '3'},
    {"\x1bOt", '4'}, {"\x1bOu", '5'}, {"\x1bOv", '6'}, {"\x1bOw", '7'},
    {"\x1bOx", '8'}, {"\x1bOy", '9'},
};

int listed_code(std::string_view seq) {
  for (const key_sequence& s : sequences)
    if (s.bytes == seq) return s.code;
  return -1;
}

// One keystroke at the start of some bytes; length counts its bytes when
// match is found.
struct decoded {
  key_match match;
  int code;
  std::size_t length;
};

constexpr decoded partial{key_match::partial, 0, 0};
constexpr decoded no_key{key_match::none, 0, 0};

decoded utf8_character(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  std::size_t need;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
  } else {
    return no_key;  // a stray continuation byte, or a lead that never is one
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return partial;
    unsigned char lo = 0x80, hi = 0xBF;
    // The second byte's narrower range rules out overlong forms, UTF-16
    // surrogates and code points beyond U+10FFFF.
    if (i == 1) {
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (at(i) < lo || at(i) > hi) return no_key;
    cp = (cp << 6) | (at(i) & 0x3F);
  }
  int code = cp437_from_unicode(cp);
  return {key_match::found, code >= 0 ? code : lead, need};
}

// Parses a decimal parameter; -1 when it is empty or no plain number.
int number(std::string_view digits) {
  if (digits.empty() || digits.size() > 3) return -1;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The code of a complete CSI or SS3 sequence. xterm reports Shift, Alt and
// Control as a parameter "1 + bits" (ESC [ 1;5A, ESC [ 3;5~, ESC O 5A);
// such a key is looked up without it. Alt (or Meta) with a key gives 0, as
// Alt with any key does.
int sequence_code(std::string_view seq) {
  if (int code = listed_code(seq); code >= 0) return code;
  const char introducer = seq[1];
  const char final_byte = seq.back();
  std::string_view params = seq.substr(2, seq.size() - 3);
  std::string_view key = params;  // the parameter naming the key
  int modifiers = -1;
  if (auto semi = params.find(';'); semi != std::string_view::npos) {
    key = params.substr(0, semi);
    modifiers = number(params.substr(semi + 1));
  } else if (introducer == 'O') {
    key = {};
    modifiers = number(params);
  }
  if (modifiers < 2 || modifiers > 16) return function;
  std::string base{esc, introducer};
  if (final_byte == '~') {
    base += key;
  } else if (!key.empty() && key != "1") {
    return function;
  }
  base += final_byte;
  int code = listed_code(base);
  if (code < 0 && introducer == '[' && final_byte != '~') {
    base[1] = 'O';  // xterm: modified F1 to F4 come as ESC [ 1;2P
    code = listed_code(base);
  }
  if (code < 0) return function;
  const int bits = modifiers - 1;
  if (bits & (2 | 8)) return function;
  return code;
}

// One keystroke that begins with Escape.
decoded escape_keystroke(std::string_view s, bool utf8) {
  if (s.size() == 1) return partial;  // Escape itself, or a sequence begins
  const unsigned char second = static_cast<unsigned char>(s[1]);
  if (second == esc) {
    // Escape twice: the first is Escape alone. Key repeat sends Escapes
    // closer together than the Escape timer, and 0 would end the menu.
    return no_key;
  }
  if (second != '[' && second != 'O') {
    // Alt with a key, its character whole.
    if (utf8 && second >= 0x80) {
      decoded c = utf8_character(s.substr(1));
      if (c.match == key_match::found) return {key_match::found, function, 1 + c.length};
      return c;
    }
    return {key_match::found, function, 2};
  }
  std::size_t i = 2;
  // The Linux console's F1 to F5: ESC [ [ and one letter.
  if (second == '[' && s.size() > 2 && s[2] == '[') {
    if (s.size() == 3) return partial;
    if (s[3] == esc) return {key_match::found, function, 3};
    int code = listed_code(s.substr(0, 4));
    return {key_match::found, code >= 0 ? code : function, 4};
  }
  // ESC [ or ESC O, parameter bytes, intermediate bytes, one final byte.
  // rxvt ends Shift keys with '$', an intermediate byte by the rule, so it
  // ends a sequence here: no key sends one as an intermediate.
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F && s[i] != '$') ++i;
  if (i == s.size()) return partial;
  const unsigned char last = static_cast<unsigned char>(s[i]);
  if ((last >= 0x40 && last <= 0x7E) || last == '$')
    return {key_match::found, sequence_code(s.substr(0, i + 1)), i + 1};
  // An Escape breaks the sequence off and begins the next keystroke, or the
  // letters of that one (ESC [ A) would arrive as keys of their own.
  if (last == esc) return {key_match::found, function, i};
  // Any other byte that belongs in no sequence: take what came as one
  // garbled keystroke, so that no part of it turns into a letter.
  return {key_match::found, function, i + 1};
}

decoded first_keystroke(std::string_view s, bool utf8) {
  if (s.empty()) return partial;
  const unsigned char first = static_cast<unsigned char>(s[0]);
  if (first == esc) return escape_keystroke(s, utf8);
  if (utf8 && first >= 0x80) return utf8_character(s);
  return {key_match::found, first, 1};
}

}  // namespace

key_decoding decode_key(std::string_view pending, bool utf8) {
  decoded d = first_keystroke(pending, utf8);
  if (d.match == key_match::none) d.code = static_cast<unsigned char>(pending[0]);
  return {d.match, d.code, d.match == key_match::found ? d.length : 0};
}

int decode_key_timeout(std::string_view pending) {
  return pending == "\x1b" ? 27 : function;
}

std::string strip_key_sequences(std::string_view line) {
  std::string kept;
  kept.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != esc) {
      kept += line[i++];
      continue;
    }
    // The line holds no locale, so an Alt character is taken whole when it
    // is well-formed UTF-8 and as one byte otherwise.
    std::string_view rest = line.substr(i);
    decoded d = escape_keystroke(rest, true);
    if (d.match == key_match::none && rest.size() > 1 &&
        static_cast<unsigned char>(rest[1]) >= 0x80 && rest[1] != esc)
      d = escape_keystroke(rest, false);
    switch (d.match) {
      case key_match::found:
        // The keypad's keys keep their printable characters.
        if (d.code >= 0x20 && d.code < 0x7F) kept += static_cast<char>(d.code);
        i += d.length;
        break;
      case key_match::none:
        ++i;  // Escape alone
        break;
      case key_match::partial:
        i = line.size();  // cut off in mid-sequence
        break;
    }
  }
  return kept;
}

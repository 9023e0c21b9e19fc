#include "console/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds the bytes one at a time, as the keyboard reader does, and checks
// that every shorter prefix asks for more.
key_decoding feed(std::string_view bytes, bool utf8) {
  for (std::size_t n = 1; n < bytes.size(); ++n) {
    key_decoding d = decode_key(bytes.substr(0, n), utf8);
    EXPECT_EQ(d.match, key_match::partial)
        << "prefix of " << testing::PrintToString(std::string(bytes)) << " length " << n;
  }
  return decode_key(bytes, utf8);
}

struct sequence_case {
  const char* bytes;
  int code;
};

template <std::size_t count>
void expect_sequences(const sequence_case (&cases)[count]) {
  for (std::size_t i = 0; i < count; ++i) {
    for (bool utf8 : {false, true}) {
      key_decoding d = feed(cases[i].bytes, utf8);
      EXPECT_EQ(d.match, key_match::found) << testing::PrintToString(std::string(cases[i].bytes));
      EXPECT_EQ(d.code, cases[i].code) << testing::PrintToString(std::string(cases[i].bytes));
    }
  }
}

}  // namespace

TEST(Keys, XtermSequences) {
  const sequence_case cases[] = {
      {"\x1b[A", 224}, {"\x1b[B", 224}, {"\x1b[C", 224}, {"\x1b[D", 224},
      {"\x1bOA", 224}, {"\x1bOB", 224}, {"\x1bOC", 224}, {"\x1bOD", 224},
      {"\x1b[H", 224}, {"\x1b[F", 224}, {"\x1bOH", 224}, {"\x1bOF", 224},
      {"\x1b[2~", 224}, {"\x1b[3~", 224}, {"\x1b[5~", 224}, {"\x1b[6~", 224},
      {"\x1bOP", 0}, {"\x1bOQ", 0}, {"\x1bOR", 0}, {"\x1bOS", 0},
      {"\x1b[15~", 0}, {"\x1b[17~", 0}, {"\x1b[18~", 0}, {"\x1b[19~", 0},
      {"\x1b[20~", 0}, {"\x1b[21~", 0}, {"\x1b[23~", 0}, {"\x1b[24~", 0},
      // Shift and Control keep the cursor block; Alt (3) and Meta (9) make
      // it "Alt with a key".
      {"\x1b[1;5A", 224}, {"\x1b[1;2B", 224}, {"\x1b[1;5H", 224}, {"\x1b[1;6F", 224},
      {"\x1b[3;5~", 224}, {"\x1b[5;2~", 224}, {"\x1bO5A", 224}, {"\x1bO1;5D", 224},
      {"\x1b[1;3A", 0}, {"\x1b[3;3~", 0}, {"\x1b[1;9C", 0}, {"\x1b[1;7D", 0},
      {"\x1b[1;2P", 0}, {"\x1b[15;5~", 0}, {"\x1b[24;2~", 0},
  };
  expect_sequences(cases);
}

TEST(Keys, LinuxConsoleScreenTmuxAndRxvtSequences) {
  const sequence_case cases[] = {
      // Linux console, screen, tmux.
      {"\x1b[1~", 224}, {"\x1b[4~", 224},
      {"\x1b[[A", 0}, {"\x1b[[B", 0}, {"\x1b[[C", 0}, {"\x1b[[D", 0}, {"\x1b[[E", 0},
      // rxvt.
      {"\x1b[7~", 224}, {"\x1b[8~", 224}, {"\x1b[11~", 0}, {"\x1b[12~", 0},
      {"\x1b[13~", 0}, {"\x1b[14~", 0}, {"\x1b[7$", 224}, {"\x1b[3$", 224},
      {"\x1b[7^", 224}, {"\x1b[2@", 224}, {"\x1b[a", 224}, {"\x1bOd", 224},
      {"\x1b[23$", 0}, {"\x1b[11^", 0},
  };
  expect_sequences(cases);
}

TEST(Keys, UnknownAltAndKeypadSequences) {
  const sequence_case cases[] = {
      // Complete but unknown CSI and SS3 sequences are one keystroke.
      {"\x1b[Z", 0}, {"\x1b[200~", 0}, {"\x1b[27;5;13~", 0}, {"\x1b[?1;2c", 0},
      {"\x1bOZ", 0}, {"\x1b[ q", 0}, {"\x1b[[Z", 0},
      // Alt with a key.
      {"\x1bx", 0}, {"\x1bY", 0}, {"\x1b" "1", 0}, {"\x1b\r", 0}, {"\x1b\x7f", 0},
      // A byte that belongs in no sequence ends it as one garbled keystroke.
      {"\x1b[1\r", 0}, {"\x1b[\x03", 0}, {"\x1bO\x1b", 0}, {"\x1b[ 1", 0},
      // The application keypad keeps its characters.
      {"\x1bOM", 13}, {"\x1bOp", '0'}, {"\x1bOy", '9'}, {"\x1bOk", '+'}, {"\x1bOX", '='},
  };
  expect_sequences(cases);
}

TEST(Keys, AltNulIsOneKeystroke) {
  // Not in the table above: a C string stops at its NUL.
  EXPECT_EQ(decode_key(std::string_view("\x1b\0", 2), false).match, key_match::found);
  EXPECT_EQ(decode_key(std::string_view("\x1b\0", 2), false).code, 0);
}

TEST(Keys, EscapeTimeout) {
  // Escape alone waits, and becomes 27 only when nothing follows in time.
  EXPECT_EQ(decode_key("\x1b", false).match, key_match::partial);
  EXPECT_EQ(decode_key_timeout("\x1b"), 27);
  // Broken-off sequences (Alt+[ and Alt+O among them) are keys without a
  // character.
  for (const char* cut : {"\x1b[", "\x1bO", "\x1b[1;", "\x1b[15", "\x1b[[", "\x1b[1;5"}) {
    EXPECT_EQ(decode_key(cut, false).match, key_match::partial) << cut + 1;
    EXPECT_EQ(decode_key_timeout(cut), 0) << cut + 1;
  }
  EXPECT_EQ(decode_key("\xC3", true).match, key_match::partial);
  EXPECT_EQ(decode_key_timeout("\xC3"), 0);
}

TEST(Keys, EscapeBreaksASequenceOffAndBeginsTheNext) {
  // Alt+[ or Alt+O with an arrow close behind: the arrow's own Escape must
  // not be swallowed, or its "[A" would arrive as the keys '[' and 'A'.
  for (const char* cut : {"\x1b[\x1b", "\x1bO\x1b", "\x1b[1;\x1b", "\x1b[[\x1b", "\x1b[ \x1b"}) {
    key_decoding d = decode_key(cut, false);
    EXPECT_EQ(d.match, key_match::found) << cut + 1;
    EXPECT_EQ(d.code, 0) << cut + 1;
    EXPECT_EQ(d.length, std::string_view(cut).size() - 1) << cut + 1;
  }
  // Otherwise a keystroke takes every byte it was given.
  EXPECT_EQ(decode_key("\x1b[A", false).length, 3u);
  EXPECT_EQ(decode_key("\x1b[1\r", false).length, 4u);
  EXPECT_EQ(decode_key("q", false).length, 1u);
  EXPECT_EQ(decode_key("\xC3\xA9", true).length, 2u);
}

TEST(Keys, EscapeEscapeIsTheEscapeKeyFirst) {
  // Key repeat sends Escapes faster than the timer: each must stay 27, never
  // turn into 0 (which ends the menu).
  key_decoding d = decode_key("\x1b\x1b", false);
  EXPECT_EQ(d.match, key_match::none);
  EXPECT_EQ(d.code, 27);
}

TEST(Keys, PlainBytesAreTheirOwnCode) {
  for (int b = 0; b < 256; ++b) {
    if (b == 27) continue;
    std::string s(1, static_cast<char>(b));
    key_decoding d = decode_key(s, false);
    EXPECT_EQ(d.match, key_match::found) << b;
    EXPECT_EQ(d.code, b) << b;
  }
  for (int b : {0, 3, 13, 26, 65, 127}) {
    key_decoding d = decode_key(std::string(1, static_cast<char>(b)), true);
    EXPECT_EQ(d.match, key_match::found) << b;
    EXPECT_EQ(d.code, b) << b;
  }
}

TEST(Keys, Utf8CharactersAreOneKeystroke) {
  const sequence_case cases[] = {
      {"\xC3\xA9", 0x82},          // é
      {"\xE2\x95\x94", 0xC9},      // ╔
      {"\xE2\x89\xA1", 0xF0},      // ≡
      {"\xC2\xA0", 0xFF},          // no-break space
      {"\xE2\x82\xAC", 0xE2},      // € has no code page glyph: its lead byte
      {"\xF0\x9F\x98\x80", 0xF0},  // emoji
      {"\x1b\xC3\xA9", 0},         // Alt+é
  };
  for (const auto& c : cases) {
    key_decoding d = feed(c.bytes, true);
    EXPECT_EQ(d.match, key_match::found) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(d.code, c.code) << testing::PrintToString(std::string(c.bytes));
  }
  // Without a UTF-8 locale the same bytes are single keys.
  EXPECT_EQ(decode_key("\xC3", false).code, 0xC3);
  EXPECT_EQ(decode_key("\x1b\xC3", false).match, key_match::found);
}

TEST(Keys, MalformedUtf8IsNoKeystroke) {
  for (const char* bad : {"\x80", "\xBF", "\xC0", "\xC1", "\xF5", "\xFF",
                          "\xC3" "A", "\xE2\x82" "A", "\xE0\x80", "\xED\xA0", "\xF0\x80",
                          "\xF4\x90", "\xC3\xC3", "\x1b\xC3" "A"}) {
    key_decoding d = decode_key(bad, true);
    EXPECT_EQ(d.match, key_match::none) << testing::PrintToString(std::string(bad));
    EXPECT_EQ(d.code, static_cast<unsigned char>(bad[0]));
  }
}

TEST(Keys, StripKeySequences) {
  const struct {
    std::string typed, kept;
  } cases[] = {
      {"ab\x1b[Acd", "abcd"},
      {"\x1b[1;5Cjohn\x1bOP", "john"},
      {"x\x1b[3~y\x1b[[Az\x1b[15;2~", "xyz"},
      {"alice\x1b", "alice"},
      {"alice\x1b[1;", "alice"},
      {"a\x1bxb", "ab"},          // Alt+x
      {"a\x1b\x1b[Bb", "ab"},     // Escape, then Down
      {"a\x1b[\x1b[Bb", "ab"},    // Alt+[, then Down
      {"a\x1bO\x1bOPb", "ab"},    // Alt+O, then F1
      {"a\x1b\xC3\xA9z", "az"},   // Alt+é taken whole
      {"a\x1b\xE9z", "az"},       // Alt with a code page byte
      {"\x1bOq\x1bOr", "12"},     // application keypad digits
      {"\x1bOMx", "x"},
      // Everything else stays, control bytes and UTF-8 included.
      {std::string("a\0b\x03\x1a\x7f\tc", 8), std::string("a\0b\x03\x1a\x7f\tc", 8)},
      {"J\xC3\xB6rg \xE2\x82\xAC \xFF", "J\xC3\xB6rg \xE2\x82\xAC \xFF"},
      {"[A OA ~", "[A OA ~"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strip_key_sequences(c.typed), c.kept) << testing::PrintToString(c.typed);
}

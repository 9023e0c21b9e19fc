/*
 * Holds the code page 437 conversions, the reverse lookup and the choice of output form to
 * expected results, largely through tables of cases. The test of runs has no written-out answer:
 * it compares the converter with itself fed one byte at a time, so it shows that both ways agree
 * and leaves the glyphs themselves to the tables. The tests share no state.
 */
#include "console/glyphs.h"

#include <gtest/gtest.h>

TEST(Glyphs, FrameShadingAndSeparatorBecomeUnicode) {
  struct {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0xC9, "╔"}, {0xCD, "═"}, {0xBB, "╗"}, {0xBA, "║"}, {0xC8, "╚"}, {0xBC, "╝"},
      {0xDA, "┌"}, {0xC4, "─"}, {0xBF, "┐"}, {0xB3, "│"}, {0xC0, "└"}, {0xD9, "┘"},
      {0xB2, "▓"}, {0xF0, "≡"}, {0x82, "é"}, {0xFF, "\u00A0"},
  };
  // Both lengths of UTF-8 form occur: 0x82 is U+00E9, below 0x800, and becomes C3 A9, while 0xC9
  // is U+2554 and becomes E2 95 94.
  for (const auto& c : cases) {
    std::string in(1, static_cast<char>(c.byte));
    EXPECT_EQ(cp437_to_utf8(in), c.utf8) << int(c.byte);
  }
}

TEST(Glyphs, AsciiAndEscapesPassUnchanged) {
  std::string s = "\033[0;1;34mSEAL KIT\n";
  EXPECT_EQ(cp437_to_utf8(s), s);
  // The length is given because a view made from the bare literal would stop at the NUL and be
  // empty.
  EXPECT_EQ(cp437_to_utf8(std::string_view("\0a", 2)), std::string("\0a", 2));
}

// Texts converted a run at a time give what each byte alone gives: runs of
// plain bytes and of glyphs of every length around the eight-byte steps, a
// run of glyphs longer than the stack's piece, and the text's ends.
TEST(Glyphs, RunsConvertAsTheirBytesDo) {
  std::string text;
  for (int run = 1; run <= 40; ++run) {
    text.append(static_cast<std::size_t>(run % 11), static_cast<char>('a' + run % 26));
    // Run 20 adds 60 to its own 2, and 62 glyphs need at least 124 bytes, more than the 96 on the
    // stack, so the converter has to flush inside a run.
    const int glyphs = run % 9 + (run == 20 ? 60 : 0);
    for (int i = 0; i < glyphs; ++i) text += static_cast<char>(0x80 + (run * 7 + i) % 128);
  }
  for (std::size_t from = 0; from < 16; ++from) {
    const std::string_view piece = std::string_view(text).substr(from);
    std::string byte_by_byte;
    // A single byte never reaches the eight-byte step or fills the stack's piece, so this
    // reference depends on neither.
    for (char c : piece) byte_by_byte += cp437_to_utf8(std::string(1, c));
    EXPECT_EQ(cp437_to_utf8(piece), byte_by_byte) << "from " << from;
    std::string appended = "kept";
    append_in_form(appended, piece, output_form::utf8);
    EXPECT_EQ(appended, "kept" + byte_by_byte);
  }
}

TEST(Glyphs, ReverseMapping) {
  EXPECT_EQ(cp437_from_unicode(U'é'), 0x82);
  EXPECT_EQ(cp437_from_unicode(U'≡'), 0xF0);
  EXPECT_EQ(cp437_from_unicode(U'€'), -1);
  // The lookup covers bytes from 128 up, so a plain letter gives -1 too.
  EXPECT_EQ(cp437_from_unicode(U'A'), -1);
}

TEST(OutputForm, FromTheLocaleCharacterSetUnlessOverridden) {
  struct {
    const char* override;
    // Must not be null, since it becomes a string_view; override may be, meaning unset.
    const char* codeset;
    output_form form;
  } cases[] = {
      {nullptr, "UTF-8", output_form::utf8},
      {nullptr, "utf8", output_form::utf8},
      // The C and POSIX locales, on glibc and elsewhere, and no locale.
      {nullptr, "ANSI_X3.4-1968", output_form::utf8},
      {nullptr, "US-ASCII", output_form::utf8},
      {nullptr, "", output_form::utf8},
      {nullptr, "IBM437", output_form::cp437},
      {nullptr, "IBM850", output_form::cp437},
      {nullptr, "CP437", output_form::cp437},
      {nullptr, "cp850", output_form::cp437},
      {nullptr, "ISO-8859-1", output_form::ascii},
      {nullptr, "ISO-8859-15", output_form::ascii},
      {nullptr, "KOI8-R", output_form::ascii},
      {nullptr, "IBM852", output_form::ascii},
      {"cp437", "UTF-8", output_form::cp437},
      {"ASCII", "UTF-8", output_form::ascii},
      {"utf-8", "ISO-8859-1", output_form::utf8},
      {"UTF8", "IBM437", output_form::utf8},
      // An unknown or empty override is no choice at all.
      {"latin1", "IBM437", output_form::cp437},
      {"", "KOI8-R", output_form::ascii},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_output_form(c.override, c.codeset), c.form)
        << (c.override ? c.override : "(unset)") << " / " << c.codeset;
}

TEST(OutputForm, AsciiDrawsEveryScreenGlyphWithLookAlikes) {
  struct {
    unsigned char byte;
    char ascii;
  } cases[] = {
      {0xC9, '+'}, {0xCD, '='}, {0xBB, '+'}, {0xBA, '|'}, {0xC8, '+'}, {0xBC, '+'},
      {0xDA, '+'}, {0xC4, '-'}, {0xBF, '+'}, {0xB3, '|'}, {0xC0, '+'}, {0xD9, '+'},
      {0xB2, '#'}, {0xF0, '='}, {0x82, 'e'}, {0xFF, ' '},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cp437_to_ascii(std::string(1, static_cast<char>(c.byte))), std::string(1, c.ascii))
        << int(c.byte);
  // Nothing above 127 is left, and nothing below it changes.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string shown = cp437_to_ascii(all);
  // Ends the test on a wrong size, as substr(128) below throws on a string shorter than that.
  ASSERT_EQ(shown.size(), 256u);
  EXPECT_EQ(shown.substr(0, 128), all.substr(0, 128));
  for (unsigned char c : shown.substr(128)) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
}

TEST(OutputForm, EachFormOfOneText) {
  // A hex escape takes in every hex digit that follows, so the space is what ends \xBB.
  const std::string text = "\033[1m\xC9\xCD\xBB ok";
  EXPECT_EQ(cp437_in_form(text, output_form::utf8), "\033[1m╔═╗ ok");
  EXPECT_EQ(cp437_in_form(text, output_form::cp437), text);
  EXPECT_EQ(cp437_in_form(text, output_form::ascii), "\033[1m+=+ ok");
}

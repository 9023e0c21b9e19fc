/*
 * Checks the code page 437 table in both directions: bytes to UTF-8 through cp437_to_utf8, and
 * code points back to bytes through cp437_from_unicode.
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
  for (const auto& c : cases) {
    std::string in(1, static_cast<char>(c.byte));
    EXPECT_EQ(cp437_to_utf8(in), c.utf8) << int(c.byte);
  }
}

TEST(Glyphs, AsciiAndEscapesPassUnchanged) {
  std::string s = "\033[0;1;34mSEAL KIT\n";
  EXPECT_EQ(cp437_to_utf8(s), s);
  // The explicit length keeps the NUL in the view; a plain C string would end before it.
  EXPECT_EQ(cp437_to_utf8(std::string_view("\0a", 2)), std::string("\0a", 2));
}

TEST(Glyphs, ReverseMapping) {
  EXPECT_EQ(cp437_from_unicode(U'é'), 0x82);
  EXPECT_EQ(cp437_from_unicode(U'≡'), 0xF0);
  EXPECT_EQ(cp437_from_unicode(U'€'), -1);
  // Only bytes from 128 up are searched, so ASCII gives -1 too.
  EXPECT_EQ(cp437_from_unicode(U'A'), -1);
}

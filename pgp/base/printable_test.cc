#include "base/printable.h"

#include <gtest/gtest.h>

TEST(Printable, ControlsC1AndBadUtf8AreEscapedAndTextIsKept) {
  struct row {
    std::string given;
    std::string user_id;  // printable_user_id
    std::string text;     // printable_text
  } rows[] = {
      {"Alice <a@b>", "Alice <a@b>", "Alice <a@b>"},
      {"\x1b[2JEve", "\\x1b[2JEve", "\\x1b[2JEve"},
      {"\x1b]0;x\x07", "\\x1b]0;x\\x07", "\\x1b]0;x\\x07"},
      {"two\nlines\r", "two\\x0alines\\x0d", "two\nlines\\x0d"},
      {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09", "nul\\x00tab\t"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      // A literal "\x1b" typed into a user ID must not read as an escape;
      // in gpg's lines it is gpg's own escape and stays.
      {"back\\x1b", "back\\\\x1b", "back\\x1b"},
      // UTF-8 letters, up to four bytes, are kept.
      {"J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x94\x91 \xc2\xa0", "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x94\x91 \xc2\xa0",
       "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x94\x91 \xc2\xa0"},
      // CSI as a raw byte and as U+009B; U+0085 (next line) too.
      {"\x9b" "2J", "\\x9b2J", "\\x9b2J"},
      {"\xc2\x9b" "2J \xc2\x85", "\\xc2\\x9b2J \\xc2\\x85", "\\xc2\\x9b2J \\xc2\\x85"},
      // The C1 range's ends: U+0080 and U+009F go, U+00A0 (kept above) stays.
      {"\xc2\x80|\xc2\x9f", "\\xc2\\x80|\\xc2\\x9f", "\\xc2\\x80|\\xc2\\x9f"},
      // Latin-1, overlong and surrogate forms, a sequence cut short.
      {"caf\xe9", "caf\\xe9", "caf\\xe9"},
      {"\xc0\x9b \xe0\x80\x9b \xed\xa0\x80", "\\xc0\\x9b \\xe0\\x80\\x9b \\xed\\xa0\\x80",
       "\\xc0\\x9b \\xe0\\x80\\x9b \\xed\\xa0\\x80"},
      {"cut \xe2\x82", "cut \\xe2\\x82", "cut \\xe2\\x82"},
      {"\xf4\x90\x80\x80 \xf8", "\\xf4\\x90\\x80\\x80 \\xf8", "\\xf4\\x90\\x80\\x80 \\xf8"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(printable_user_id(r.given), r.user_id) << r.user_id;
    EXPECT_EQ(printable_text(r.given), r.text) << r.text;
    // Already escaped text passes again unchanged.
    EXPECT_EQ(printable_text(r.text), r.text) << r.text;
  }
  EXPECT_EQ(printable_name("/tmp/a\\b\n\x9b.asc"), "/tmp/a\\b\\x0a\\x9b.asc");
}

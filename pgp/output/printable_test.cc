#include "output/printable.h"

#include <gtest/gtest.h>

TEST(PrintableUserId, ControlsAreEscapedAndTextIsKept) {
  struct row {
    std::string given;
    std::string shown;
  } rows[] = {
      {"Alice <a@b>", "Alice <a@b>"},
      {"\x1b[2JEve", "\\x1b[2JEve"},
      {"\x1b]0;x\x07", "\\x1b]0;x\\x07"},
      {"two\nlines\r", "two\\x0alines\\x0d"},
      {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
      {"del\x7f", "del\\x7f"},
      // A literal "\x1b" typed into a user ID must not read as an escape.
      {"back\\x1b", "back\\\\x1b"},
      {"J\xc3\xbcrgen \xe9", "J\xc3\xbcrgen \xe9"},
      {"\x9b" "2J", "\x9b" "2J"},
  };
  for (const auto& r : rows) EXPECT_EQ(printable_user_id(r.given), r.shown) << r.shown;
}

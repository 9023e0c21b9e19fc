/*
 * Feeds texts to split_notice, cut_in_middle and result_line_rows and compares the rows or the cut
 * text that come back. The first two are driven by tables, where each case carries a sentence that
 * is printed if it fails. Widths are given in bytes, so a letter of two bytes takes two of them,
 * while a tab counts up to its next stop.
 */
#include "screens/notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

struct split_case {
  const char* what;
  std::string text;
  std::size_t width;
  lines expected;
};

// A sentence end wins over a later blank only if the line stays at least half full. At width 20
// "Saved to a file." fills 16 and breaks there, although "U" would still fit; "Done it." fills 8,
// so that line runs on to "And then".
TEST(SplitNotice, SplitsBetweenWordsAndCutsOnlyWordsWiderThanALine) {
  // Six of these are 12 bytes but only 6 columns. At width 11 they still split, and the cut moves
  // back from 11 to 10 so that it falls between two letters.
  const std::string u = "\xC3\xBC";  // ü in UTF-8
  std::string umlauts;
  for (int i = 0; i < 6; ++i) umlauts += u;  // 12 bytes
  const split_case cases[] = {
      {"fits", "Saved.", 20, {"Saved."}},
      {"a short last sentence goes whole to the next line",
       "Saved to a file. U undoes.", 20, {"Saved to a file.", "U undoes."}},
      {"not when that leaves the line less than half full",
       "Done it. And then some more here", 20, {"Done it. And then", "some more here"}},
      {"nothing", "", 20, {""}},
      {"exactly the width", "abcde fghij klmnopqr", 20, {"abcde fghij klmnopqr"}},
      {"one over: split at the blank, which goes",
       "abcde fghij klmnopqrs", 20, {"abcde fghij", "klmnopqrs"}},
      {"a run of blanks goes at a split and stays inside a line",
       "Not done.  It is unchanged.  Press any key.", 24,
       {"Not done.  It is", "unchanged.  Press any", "key."}},
      {"blanks at the ends", "  lead  trail   ", 20, {"  lead  trail"}},
      {"a long path is cut after a slash",
       "Cannot read /home/someone/mail/replies/x.msg now", 20,
       {"Cannot read", "/home/someone/mail/", "replies/x.msg now"}},
      {"a slash too early is not taken", "/a/bcdefghijklmnopqrstuvwxyz", 20,
       {"/a/bcdefghijklmnopqr", "stuvwxyz"}},
      {"a long word without a slash is cut at the width",
       "x abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH", 20,
       {"x", "abcdefghijklmnopqrst", "uvwxyz0123456789ABCD", "EFGH"}},
      {"a letter of two bytes is never cut in two", umlauts, 11,
       {umlauts.substr(0, 10), umlauts.substr(10)}},
      {"a tab reaches the next multiple of 8", "abcdefg\tx y", 10, {"abcdefg\tx", "y"}},
      {"a tab that does not fit goes at a split", "abcdefgh\tx", 10, {"abcdefgh", "x"}},
      {"a line feed ends a line", "one\ntwo three", 20, {"one", "two three"}},
  };
  for (const split_case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so c.what is needed to tell which case failed.
    EXPECT_EQ(split_notice(c.text, c.width), c.expected) << c.what;
  }
}

// The notice that the terminal wrapped as "unchange" / "d.".
TEST(SplitNotice, AFailureLineOfTwoRowsKeepsEveryWordWhole) {
  const std::string line =
      "The message was not encrypted: PGP ended with status 1 (no key for the user ID "
      "bob). The message is unchanged.";
  // No width is passed, so this covers the default one. The first row takes 78 bytes, and " bob)."
  // would bring it to 84.
  const lines rows = split_notice(line);
  // ASSERT, not EXPECT: rows[1] below must not be read when there are fewer rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0],
            "The message was not encrypted: PGP ended with status 1 (no key for the user ID");
  EXPECT_EQ(rows[1], "bob). The message is unchanged.");
  for (const std::string& row : rows) EXPECT_LE(row.size(), notice_width) << row;
}

// A name too long for its one-row line loses its middle, never its ends.
TEST(CutInMiddle, KeepsBothEndsAndWholeLetters) {
  const std::string u = "\xC3\xBC";  // ü in UTF-8
  const struct {
    const char* what;
    std::string text;
    std::size_t width;
    std::string expected;
  } cases[] = {
      {"fits", "short.txt", 20, "short.txt"},
      {"exactly the width", "abcdefghij", 10, "abcdefghij"},
      {"one over: the end gets the odd column", "abcdefghijk", 10, "abc...hijk"},
      {"a long name", ".a-very-long-message-name.sealkit-before-E", 24,
       ".a-very-lo...it-before-E"},
      {"a letter at the start's cut goes whole to the cut", "ab" + u + "cdefghij", 10,
       "ab...ghij"},
      {"a letter at the end's cut goes whole to the cut", "abcdefg" + u + "hij", 10,
       "abc...hij"},
      {"nothing", "", 10, ""},
  };
  // The three dots leave width - 3 bytes for the two ends: at width 10 that is 3 at the start and
  // 4 at the end.
  for (const auto& c : cases) {
    const std::string cut = cut_in_middle(c.text, c.width);
    EXPECT_EQ(cut, c.expected) << c.what;
    // At most, not exactly, the width: a two-byte letter that straddles a cut is dropped whole, so
    // "ab...ghij" has 9 bytes of 10.
    EXPECT_LE(cut.size(), c.width) << c.what;
  }
}

}  // namespace

#include "screens/menu_screen.h"

TEST(ResultLine, KeepsItsEndWhenLongerThanTwoRows) {
  const std::string end = "The message is unchanged.";
  std::string line;
  // 30 words with their blanks make 200 bytes and the end 25 more, so two rows of 80 cannot hold
  // the line and its middle has to go.
  for (int i = 0; i < 30; ++i) line += "word" + std::to_string(i) + " ";
  line += end;
  const std::vector<std::string> rows = result_line_rows(line);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1].ends_with(end)) << rows[1];
  EXPECT_TRUE(rows[0].ends_with(" ...")) << rows[0];
  // A search back from position 0 can match only there, so 0 means that the row starts with these
  // words.
  EXPECT_EQ(rows[0].rfind("word0 word1 ", 0), 0u);
  for (const std::string& row : rows) EXPECT_LE(row.size(), 80u);
  // Two rows or fewer go as split_notice splits them.
  EXPECT_EQ(result_line_rows("Saved."), (std::vector<std::string>{"Saved."}));
}

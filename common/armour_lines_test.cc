#include "armour_lines.h"

#include <gtest/gtest.h>

namespace {

namespace al = armour_lines;

// What gpg 2.2 was seen to do with each form: a BEGIN line must be exact
// but for trailing blanks; the body ends at the first line that starts
// "-----END ", whatever follows.
TEST(ArmourLines, BeginAndEndLinesAsGpgReadsThem) {
  const struct {
    const char* line;
    al::label begin;
    bool end;
  } cases[] = {
      {"-----BEGIN PGP MESSAGE-----", al::label::message, false},
      {"-----BEGIN PGP MESSAGE-----  \t\r\n", al::label::message, false},
      {"-----BEGIN PGP MESSAGE--------", al::label::none, false},
      {"-----BEGIN PGP MESSAGE----- text", al::label::none, false},
      {"-----BEGIN PGP -----", al::label::none, false},
      {"-----BEGIN PGP SIGNED MESSAGE-----", al::label::signed_message, false},
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n", al::label::public_key, false},
      {"-----BEGIN PGP SIGNATURE-----", al::label::signature, false},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----", al::label::other, false},
      {"-----BEGIN PGP MESSAGE, PART 01/02-----", al::label::message_part, false},
      {"-----BEGIN PGP MESSAGE, PART 1-----", al::label::message_part, false},
      {"-----BEGIN PGP MESSAGE, PART 01/-----", al::label::other, false},
      {" -----BEGIN PGP MESSAGE-----", al::label::none, false},
      {"-----END PGP MESSAGE-----", al::label::none, true},
      {"-----END PGP MESSAGE--------", al::label::none, true},
      {"-----END PGP MESSAGE-----   ", al::label::none, true},
      {"-----END PGP MESSAGE----- trailing text", al::label::none, true},
      {"-----END PGP SIGNATURE-----", al::label::none, true},
      {"-----END XYZ", al::label::none, true},
      {"-----ENDX", al::label::none, false},
      {"----- END PGP MESSAGE-----", al::label::none, false},
      {"> -----END PGP MESSAGE-----", al::label::none, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(al::begin_line(c.line).is, c.begin) << c.line;
    EXPECT_EQ(al::is_end_line(c.line), c.end) << c.line;
    EXPECT_EQ(static_cast<bool>(al::end_line(c.line)), c.end) << c.line;
  }
  const al::armour_line part = al::begin_line("-----BEGIN PGP MESSAGE, PART 02/03-----");
  EXPECT_EQ(part.part, 2u);
  EXPECT_EQ(part.parts, 3u);
  EXPECT_EQ(part.text, "MESSAGE, PART 02/03");
  EXPECT_EQ(al::begin_text("MESSAGE"), "-----BEGIN PGP MESSAGE-----");
  EXPECT_EQ(al::end_text("MESSAGE"), "-----END PGP MESSAGE-----");
}

TEST(ArmourLines, HeaderBase64AndChecksumLines) {
  EXPECT_TRUE(al::is_header_line("Version: 2.6.2\r\n"));
  EXPECT_TRUE(al::is_header_line("Comment:"));
  EXPECT_FALSE(al::is_header_line(":x"));
  EXPECT_FALSE(al::is_header_line("Two words: x"));
  EXPECT_FALSE(al::is_header_line("Key:value"));
  EXPECT_TRUE(al::is_base64_line("hQEMA+/9=  \n"));
  EXPECT_FALSE(al::is_base64_line(""));
  EXPECT_FALSE(al::is_base64_line("hQ EM"));
  EXPECT_TRUE(al::is_checksum_line("=bCa6\r"));
  EXPECT_FALSE(al::is_checksum_line("=bCa"));
  EXPECT_FALSE(al::is_checksum_line("=b=a6"));
}

// Each line of a block in turn: where it ends, and where the blank line
// after the headers is missing.
TEST(ArmourLines, BlockWatchEndsBlocksAndFindsTheMissingBlankLine) {
  const struct {
    const char* what;
    const char* begin;
    std::vector<const char*> lines;
    int ends_at;        // index of the END line, -1 for none
    int blank_missing;  // index of the line the blank line is missing before
    bool parts_as_one = true;
  } cases[] = {
      {"plain", "-----BEGIN PGP MESSAGE-----", {"", "hQ", "=AbCd", "-----END PGP MESSAGE-----"}, 3, -1},
      {"headers, blank missing", "-----BEGIN PGP MESSAGE-----",
       {"Version: 1", "hQ", "-----END PGP MESSAGE-----x"}, 2, 1},
      {"text right after BEGIN is no base64", "-----BEGIN PGP MESSAGE-----",
       {"Hi there", "-----END PGP MESSAGE-----"}, 1, -1},
      {"clear-signed text ends only after its signature", "-----BEGIN PGP SIGNED MESSAGE-----",
       {"Hash: SHA1", "", "-----END PGP SIGNATURE-----", "-----BEGIN PGP SIGNATURE-----", "iQ",
        "-----END PGP SIGNATURE-----"},
       5, 4},
      {"parts as one block", "-----BEGIN PGP MESSAGE, PART 1/2-----",
       {"", "hQ", "-----END PGP MESSAGE, PART 1/2-----", "-----BEGIN PGP MESSAGE, PART 2/2-----",
        "hQ", "-----END PGP MESSAGE, PART 2/2-----"},
       5, 4},
      {"each part a block", "-----BEGIN PGP MESSAGE, PART 1/2-----",
       {"", "hQ", "-----END PGP MESSAGE, PART 1/2-----"}, 2, -1, false},
      {"a part that does not say how many runs on", "-----BEGIN PGP MESSAGE, PART 1-----",
       {"", "hQ", "-----END PGP MESSAGE, PART 1-----", "-----END PGP MESSAGE-----"}, -1, -1},
  };
  for (const auto& c : cases) {
    al::block_watch block(al::begin_line(c.begin), c.parts_as_one);
    int ends_at = -1, blank_missing = -1;
    for (int i = 0; i < static_cast<int>(c.lines.size()) && ends_at < 0; ++i) {
      const al::block_watch::verdict v = block.line(c.lines[i]);
      if (v.blank_missing && blank_missing < 0) blank_missing = i;
      if (v.ends_block) ends_at = i;
    }
    EXPECT_EQ(ends_at, c.ends_at) << c.what;
    EXPECT_EQ(blank_missing, c.blank_missing) << c.what;
  }
  // A long line is judged by its start.
  al::block_watch block(al::begin_line("-----BEGIN PGP MESSAGE-----"));
  EXPECT_FALSE(block.long_line_ends_block("hQEMA"));
  EXPECT_TRUE(block.long_line_ends_block("-----END PGP MESSAGE----- and a great deal more"));
}

}  // namespace

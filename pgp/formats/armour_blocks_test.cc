#include "formats/armour_blocks.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "support/line_ends.h"

namespace {

TEST(PgpArmour, BlocksBehindMailTextOneAfterTheOther) {
  const std::string input =
      "Hi, here it is:\n"
      "-----BEGIN PGP MESSAGE-----\n"
      "\n"
      "hQEMA\n"
      "-----END PGP MESSAGE-----\n"
      "and my key\n"
      "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n"
      "\r\n"
      "mQIN\r\n"
      "-----END PGP PUBLIC KEY BLOCK-----  \r\n"
      "Bye\n";
  const auto blocks = split_armour(input);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].kind, "MESSAGE");
  EXPECT_EQ(blocks[0].text, "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n-----END PGP MESSAGE-----\n");
  EXPECT_EQ(blocks[1].kind, "PUBLIC KEY BLOCK");
  EXPECT_EQ(blocks[1].text,
            "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\nmQIN\r\n"
            "-----END PGP PUBLIC KEY BLOCK-----  \r\n");
}

TEST(PgpArmour, ClearSignedBlockEndsWithItsSignature) {
  const std::string signed_block =
      "-----BEGIN PGP SIGNED MESSAGE-----\n"
      "Hash: SHA256\n"
      "\n"
      "- -----END PGP MESSAGE-----\n"
      "text\n"
      "-----BEGIN PGP SIGNATURE-----\n"
      "\n"
      "iHUE\n"
      "-----END PGP SIGNATURE-----";  // last line without line end
  const auto blocks = split_armour("intro\n" + signed_block + "\ntrailer\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].kind, "SIGNED MESSAGE");
  EXPECT_EQ(blocks[0].text, signed_block + "\n");
}

TEST(PgpArmour, NoBlockAndUnfinishedBlock) {
  EXPECT_TRUE(split_armour("").empty());
  EXPECT_TRUE(split_armour("just text\n-----begin pgp message-----\n").empty());
  EXPECT_TRUE(split_armour(" -----BEGIN PGP MESSAGE-----\n").empty());  // not at line start
  const auto open = split_armour("-----BEGIN PGP MESSAGE-----\nabc\n");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].text, "-----BEGIN PGP MESSAGE-----\nabc\n");
}

// Reading a file in pieces finds what reading it whole finds, wherever
// the piece boundaries fall, also within a header line or one longer than
// any header.
TEST(PgpArmour, FileReadInPiecesGivesTheSameBlocks) {
  const std::string input = "Hi\n" + std::string(600, 'x') + "-----BEGIN PGP MESSAGE-----\n" +
                            "-----BEGIN PGP MESSAGE-----\r\n\nhQ\n-----END PGP MESSAGE-----  \n" +
                            "text\r\r-----BEGIN PGP MESSAGE-----\rVersion: 1\rhQ\r\n" +
                            std::string(600, 'y') + "\r-----END PGP MESSAGE-----\r\r\n" +
                            "-----BEGIN PGP MESSAGE-----\n" + std::string(600, 'z') +
                            "\n-----END PGP MESSAGE-----\r" +
                            "-----BEGIN PGP MESSAGE-----\nhQ\r\n-----END PGP MESSAGE-----\n" +
                            "text\n-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQ\n";
  const auto whole = split_armour(input);
  ASSERT_EQ(whole.size(), 5u);
  const bool mend[] = {false, true, true, true, true};
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i].mend, mend[i]) << i;
  const int fd = memfd_create("armour", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Every small size, so that a piece ends within each CR LF.
  std::vector<std::size_t> pieces = {1u << 20};
  for (std::size_t piece = 1; piece <= 40; ++piece) pieces.push_back(piece);
  for (const std::size_t piece : pieces) {
    const auto found = find_armour(fd, piece);
    ASSERT_TRUE(found) << found.why();
    EXPECT_EQ(found->size, input.size());
    const std::vector<armour_span>& spans = found->blocks;
    ASSERT_EQ(spans.size(), whole.size()) << piece;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].kind, whole[i].kind) << piece;
      EXPECT_EQ(spans[i].mend, whole[i].mend) << piece << " " << i;
      std::string text = input.substr(spans[i].begin, spans[i].end - spans[i].begin);
      if (!text.ends_with('\n') && !text.ends_with('\r')) text += '\n';
      EXPECT_EQ(text, whole[i].text) << piece;
    }
  }
  close(fd);
}

// Line ends as mail really has them, and a blank line that a reader
// dropped: each block is found where it stands, marked to be mended only
// when gpg could not read it as it is, and mended into what gpg reads.
TEST(PgpArmour, LineEndsAndTheDroppedBlankLine) {
  const std::string message =
      "-----BEGIN PGP MESSAGE-----\n\nhQEMA+x/y\n=AbCd\n-----END PGP MESSAGE-----\n";
  const std::string with_headers =
      "-----BEGIN PGP MESSAGE-----\nVersion: 2.6.2\nComment: x: y\n\nhQEMA+x/y\n"
      "-----END PGP MESSAGE-----\n";
  const std::string key =
      "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBF\n-----END PGP PUBLIC KEY BLOCK-----\n";
  // The text of a clear-signed message is never taken for headers, nor
  // given a blank line; its signature is.
  const std::string signed_text =
      "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nAbc\n- -----BEGIN PGP SIGNATURE-----\n"
      "Key: value\nxyz\n-----BEGIN PGP SIGNATURE-----\n\niHUE\n-----END PGP SIGNATURE-----\n";
  auto without_blank = [](std::string text, const std::string& before) {
    return text.erase(text.find(before) - 1, 1);  // the "\n" of the blank line
  };
  struct row {
    const char* what;
    std::string block;  // with LF line ends
    ends line_ends;
    bool mend;
    std::string mended;  // what gpg gets, when mended
  } rows[] = {
      {"LF", message, ends::lf, false, message},
      {"CR LF", message, ends::crlf, false, message},
      {"CR alone", message, ends::cr, true, message},
      {"mixed", with_headers, ends::mixed, true, with_headers},
      {"CR alone, key", key, ends::cr, true, key},
      {"CR alone, clear-signed", signed_text, ends::cr, true, signed_text},
      {"mixed, clear-signed", signed_text, ends::mixed, true, signed_text},
      // gpg would write the text with CR LF.
      {"CR LF, clear-signed", signed_text, ends::crlf, true, signed_text},
      {"no blank line", without_blank(message, "hQEMA"), ends::lf, true, message},
      {"no blank line, CR LF", without_blank(message, "hQEMA"), ends::crlf, true, message},
      {"no blank line, CR alone", without_blank(key, "mQINBF"), ends::cr, true, key},
      {"no blank line, headers", without_blank(with_headers, "hQEMA"), ends::lf, true, with_headers},
      {"no blank line, signature", without_blank(signed_text, "iHUE"), ends::crlf, true, signed_text},
      // Not base64 where the blank line belongs: gpg is left to refuse it.
      {"a word line", "-----BEGIN PGP MESSAGE-----\nnot base64\nhQ\n-----END PGP MESSAGE-----\n",
       ends::lf, false, ""},
      {"empty body", "-----BEGIN PGP MESSAGE-----\n-----END PGP MESSAGE-----\n", ends::lf, false, ""},
  };
  for (const row& r : rows) {
    const std::string block = with_ends(r.block, r.line_ends);
    // Mail text before and after, with line ends of its own.
    const std::string input = "Hi\r\rquoted:\n" + block + "Bye\r";
    const auto blocks = split_armour(input);
    ASSERT_EQ(blocks.size(), 1u) << r.what;
    EXPECT_EQ(blocks[0].text, block) << r.what;
    EXPECT_EQ(blocks[0].mend, r.mend) << r.what;
    if (r.mend) {
      EXPECT_EQ(mended_block(blocks[0].text), r.mended) << r.what;
    }
  }
}

TEST(PgpArmour, BlocksOneAfterTheOtherEachWithItsOwnLineEnds) {
  const std::string one = "-----BEGIN PGP MESSAGE-----\n\nhQ\n-----END PGP MESSAGE-----\n";
  const std::string two = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQ\n-----END PGP PUBLIC KEY BLOCK-----\n";
  const std::string input = with_ends(one, ends::cr) + "between\n" + with_ends(two, ends::lf) +
                            with_ends(one, ends::crlf) + "\r";
  const auto blocks = split_armour(input);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, with_ends(one, ends::cr));
  EXPECT_TRUE(blocks[0].mend);
  // A CR alone after a block is no part of it.
  EXPECT_FALSE(blocks[1].mend);
  EXPECT_FALSE(blocks[2].mend);
  // A CR alone ends the END line of a block that is LF otherwise.
  const auto last_cr = split_armour(one.substr(0, one.size() - 1) + "\r");
  ASSERT_EQ(last_cr.size(), 1u);
  EXPECT_TRUE(last_cr[0].mend);
  EXPECT_EQ(mended_block(last_cr[0].text), one);
}

}  // namespace

namespace {

// The END line as gpg takes it: the line that starts "-----END " ends the
// body, more dashes, trailing blanks or text after them notwithstanding.
TEST(PgpArmour, OddEndLinesEndTheBlockWhereGpgStops) {
  for (const std::string end : {"-----END PGP MESSAGE--------", "-----END PGP MESSAGE-----   ",
                                "-----END PGP MESSAGE----- trailing text"}) {
    const std::string block = "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n=AbCd\n" + end + "\n";
    const auto blocks = split_armour(block + "\nMy answer below.\n");
    ASSERT_EQ(blocks.size(), 1u) << end;
    EXPECT_EQ(blocks[0].text, block) << end;
  }
}

}  // namespace

#include "formats/armour_blocks.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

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
                            "text\n-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQ\n";
  const auto whole = split_armour(input);
  ASSERT_EQ(whole.size(), 2u);
  const int fd = memfd_create("armour", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  for (const std::size_t piece : {1u, 2u, 7u, 64u, 1u << 20}) {
    std::vector<armour_span> spans;
    std::uint64_t size = 0;
    ASSERT_TRUE(find_armour(fd, spans, size, piece));
    EXPECT_EQ(size, input.size());
    ASSERT_EQ(spans.size(), whole.size()) << piece;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].kind, whole[i].kind) << piece;
      std::string text = input.substr(spans[i].begin, spans[i].end - spans[i].begin);
      if (!text.ends_with('\n')) text += '\n';
      EXPECT_EQ(text, whole[i].text) << piece;
    }
  }
  close(fd);
}

}  // namespace

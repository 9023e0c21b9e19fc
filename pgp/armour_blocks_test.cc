/*
 * Each test gives split_armour a whole input and compares the kind and exact text of the blocks
 * that come back. The expected texts are slices of the input: trimming only helps to recognise a
 * BEGIN or END line and takes nothing out of the block.
 */
#include "armour_blocks.h"

#include <gtest/gtest.h>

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
  // The second block keeps its carriage returns and the two blanks after its END line.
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
  // The dash-escaped END line does not close the block, and the added line end is the one before
  // "trailer".
  EXPECT_EQ(blocks[0].text, signed_block + "\n");
}

TEST(PgpArmour, NoBlockAndUnfinishedBlock) {
  EXPECT_TRUE(split_armour("").empty());
  // Header lines are matched with case, so this one opens nothing.
  EXPECT_TRUE(split_armour("just text\n-----begin pgp message-----\n").empty());
  EXPECT_TRUE(split_armour(" -----BEGIN PGP MESSAGE-----\n").empty());  // not at line start
  const auto open = split_armour("-----BEGIN PGP MESSAGE-----\nabc\n");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].text, "-----BEGIN PGP MESSAGE-----\nabc\n");
}

}  // namespace

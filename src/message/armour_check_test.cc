/*
 * Runs the block finder over a table of texts in memory, then over files in a scratch folder. The
 * three sample blocks are shared by both tests, which cut, extend or re-end copies of them, so a
 * change to a sample shifts the cases built on it. The table covers which lines open and close a
 * block; the file test covers reading in pieces and a file that cannot be opened.
 */
#include "message/armour_check.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace {

// The BEGIN line is 27 characters, so the table's 30-character cut keeps it, two line ends and the
// "h" of the body.
const std::string encrypted =
    "-----BEGIN PGP MESSAGE-----\n\nhQEMA0xyz\n=AbCd\n-----END PGP MESSAGE-----\n";
// "-----END" stands here twice, so the case that cuts the signature short needs rfind: find would
// stop at the escaped line in the text.
const std::string clear_signed =
    "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nDear Bob\n"
    "- -----END PGP SIGNATURE-----\n"  // dash-escaped: text, not the end
    "-----BEGIN PGP SIGNATURE-----\n\niQEz\n-----END PGP SIGNATURE-----\n";
const std::string key_block =
    "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\nmQEN\r\n-----END PGP PUBLIC KEY BLOCK-----  \r\n";

// Swaps each LF for one CR, so the text must hold LF alone: a CR LF would become two line ends.
std::string cr_only(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\n') c = '\r';
  return out;
}

TEST(ArmourCheck, WholeBlocksPassAndPartsDoNot) {
  const struct {
    const char* what;
    std::string text;
    armour_kind kind;
    bool whole;
  } cases[] = {
      {"encrypted message", "Hi\n" + encrypted + "Bye\n", armour_kind::message, true},
      {"cut before its END line", encrypted.substr(0, 30), armour_kind::message, false},
      {"END line without line end", encrypted.substr(0, encrypted.size() - 1),
       armour_kind::message, true},
      {"END before BEGIN", "-----END PGP MESSAGE-----\n-----BEGIN PGP MESSAGE-----\n",
       armour_kind::message, false},
      {"quoted lines are no block", "> -----BEGIN PGP MESSAGE-----\n> -----END PGP MESSAGE-----\n",
       armour_kind::message, false},
      {"plain text", "Dear Bob\n", armour_kind::message, false},
      {"clear-signed", clear_signed, armour_kind::signed_message, true},
      {"clear-signed without its signature",
       clear_signed.substr(0, clear_signed.find("-----BEGIN PGP SIGNATURE")),
       armour_kind::signed_message, false},
      {"signature cut short", clear_signed.substr(0, clear_signed.rfind("-----END")),
       armour_kind::signed_message, false},
      // gpg stops at a line that starts "-----END " and reads no more of it.
      {"END line with more dashes", encrypted.substr(0, encrypted.size() - 1) + "---\n",
       armour_kind::message, true},
      {"END line with text after its dashes",
       encrypted.substr(0, encrypted.size() - 1) + " (sent by me)\n", armour_kind::message,
       true},
      {"key block, CR LF and trailing blanks", key_block, armour_kind::public_key, true},
      {"a message is no key block", encrypted, armour_kind::public_key, false},
      {"CR alone ends lines (FidoNet)", cr_only("Hi\n" + encrypted), armour_kind::message, true},
      {"clear-signed with CR alone", cr_only(clear_signed), armour_kind::signed_message, true},
      {"mixed line ends, each as it stands",
       "-----BEGIN PGP MESSAGE-----\r\rhQEMA\n=AbCd\r\n-----END PGP MESSAGE-----\r",
       armour_kind::message, true},
      {"a CR inside a line still splits it",
       "-----BEGIN PGP MESSAGE-----\n-----EN\rD PGP MESSAGE-----\n", armour_kind::message,
       false},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and what names the
  // one that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(holds_armour_block(c.text, c.kind), c.whole) << c.what;
  }
}

TEST(ArmourCheck, FilesAreReadWhole) {
  scratch_folder dir("check");
  ASSERT_FALSE(dir.path().empty());
  // The END line lies far beyond the first read.
  write_bytes(dir.at("big"), "-----BEGIN PGP MESSAGE-----\n" + std::string(200000, 'a') +
                                 "\n-----END PGP MESSAGE-----\n");
  // The 200000-character body line needs at least four reads of 65536, and passes the 80
  // characters up to which the finder judges a line whole. The END line is met only if that state
  // carries over between pieces.
  EXPECT_TRUE(file_holds_armour_block(dir.at("big"), armour_kind::message));
  // A failed open gives false, the same answer as a file without a block.
  EXPECT_FALSE(file_holds_armour_block(dir.at("missing"), armour_kind::message));
  // What E's check reads after a PGP that ends its lines with CR alone.
  write_bytes(dir.at("cr"), cr_only(encrypted));
  EXPECT_TRUE(file_holds_armour_block(dir.at("cr"), armour_kind::message));
  write_bytes(dir.at("cr-signed"), cr_only(clear_signed));
  EXPECT_TRUE(file_holds_armour_block(dir.at("cr-signed"), armour_kind::signed_message));
}

}  // namespace

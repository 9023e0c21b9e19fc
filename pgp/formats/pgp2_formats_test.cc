// Reading PGP 2.6 armour and keyrings, on the generated PGP 2.6 fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formats/armour_blocks.h"
#include "formats/pgp2_armour.h"
#include "formats/pgp2_keyring.h"
#include "support/line_ends.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SEALKIT_PGP2_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(in) << name;
  return text.str();
}

TEST(Pgp2Armour, DecodesAndRejectsDamage) {
  const std::string block = fixture("pat-public.asc");
  const auto data = dearmour(block);
  ASSERT_TRUE(data);
  EXPECT_EQ(dearmour(armour("PUBLIC KEY BLOCK", *data)).value_or(""), *data);  // round trip
  std::string damaged = block;
  damaged[block.find("\n\n") + 10] ^= 1;  // a body character: the checksum fails
  EXPECT_FALSE(dearmour(damaged));
  EXPECT_FALSE(dearmour(block.substr(0, block.find("-----END"))));
}

TEST(Pgp2Armour, JoinsPartsInOrderOnly) {
  const std::string text = fixture("to-pat-2parts.asc");
  const auto second = text.find("-----BEGIN", 1);
  const std::string_view one(text.data(), second), two(text.data() + second, text.size() - second);
  const auto joined = join_parts({one, two});
  ASSERT_TRUE(joined) << joined.why().line;
  // The same message as the one in one block.
  EXPECT_EQ(dearmour(*joined).value_or(""), dearmour(fixture("to-pat.asc")).value_or("-"));

  const std::string whole = fixture("to-pat.asc");
  struct row {
    std::vector<std::string_view> parts;
    const char* why;
  } rows[] = {
      {{two, one}, "in order"}, {{one}, "1 of its 2"}, {{one, one}, "in order"},
      {{one, whole}, "not a part"}};
  for (const auto& r : rows) {
    const auto joined = join_parts(r.parts);
    ASSERT_FALSE(joined);
    EXPECT_NE(joined.why().line.find(r.why), std::string::npos) << joined.why().line;
  }
  EXPECT_EQ(message_part("MESSAGE, PART 02/10")->number, 2);
  EXPECT_FALSE(message_part("MESSAGE, PART 03/02"));
  EXPECT_FALSE(message_part("MESSAGE"));
}

// As FidoNet carries them: lines ended by CR alone, or mixed, and the
// blank line after the headers dropped by the reader.
TEST(Pgp2Armour, PartsAndBlocksWithCrAloneOrWithoutTheirBlankLine) {
  const auto message = dearmour(fixture("to-pat.asc"));
  ASSERT_TRUE(message);
  std::string parts = fixture("to-pat-2parts.asc");
  const auto blank = parts.find("2.6.3i\n\n", parts.find("PART 02/02"));
  ASSERT_NE(blank, std::string::npos);
  parts.erase(blank + 7, 1);
  for (const ends e : {ends::cr, ends::mixed}) {
    const auto blocks = split_armour("From Pat\r" + with_ends(parts, e));
    ASSERT_EQ(blocks.size(), 2u);
    const auto joined = join_parts({blocks[0].text, blocks[1].text});
    ASSERT_TRUE(joined) << joined.why().line;
    EXPECT_EQ(dearmour(*joined).value_or(""), *message);
    EXPECT_EQ(joined->find('\r'), std::string::npos);  // written with LF
  }
  std::string key = fixture("pat-public.asc");
  EXPECT_EQ(dearmour(with_ends(key, ends::cr)).value_or(""), dearmour(key).value_or("-"));
  key.erase(key.find("\n\n"), 1);
  EXPECT_EQ(dearmour(with_ends(key, ends::mixed)).value_or(""),
            dearmour(fixture("pat-public.asc")).value_or("-"));
}

TEST(Pgp2Keyring, SortsKeysByVersion) {
  const auto pub = keys_of_stream(fixture("pubring.pgp"));
  ASSERT_TRUE(pub);
  ASSERT_EQ(pub->size(), 1u);
  EXPECT_TRUE(is_pgp2_key(pub->front()));
  EXPECT_FALSE(pub->front().secret);
  EXPECT_TRUE(is_pgp2_keyring(fixture("pubring.pgp")));
  EXPECT_TRUE(is_pgp2_keyring(fixture("secring.pgp")));
  // Told by the first packet: a version 4 key, a new-format header or a
  // keybox is no PGP 2.6 keyring.
  EXPECT_FALSE(is_pgp2_keyring(std::string("\x99\x00\x0d\x04\x5f", 5)));
  EXPECT_FALSE(is_pgp2_keyring(std::string("\xc6\x0d\x03\x5f", 4)));
  EXPECT_FALSE(is_pgp2_keyring(std::string("\x00\x00\x00\x20\x01\x01", 6)));
  EXPECT_FALSE(is_pgp2_keyring(std::string("\x99\x00", 2)));
  // A message is no keyring, nor is a cut key.
  EXPECT_FALSE(keys_of_stream(*dearmour(fixture("to-pat.asc"))));
  const std::string ring = fixture("pubring.pgp");
  EXPECT_FALSE(keys_of_stream(ring.substr(0, ring.size() - 1)));
}

TEST(Pgp2Keyring, PublicPartOfASecretKeyIsItsPublicKey) {
  const auto sec = keys_of_stream(fixture("secring.pgp"));
  ASSERT_TRUE(sec && sec->size() == 1u);
  EXPECT_TRUE(sec->front().secret);
  const std::string pub = public_part(sec->front());
  const auto pub_keys = keys_of_stream(pub);
  ASSERT_TRUE(pub_keys && pub_keys->size() == 1u);
  EXPECT_FALSE(pub_keys->front().secret);
  // Pat's public key packet as the public keyring has it (old header,
  // two-byte length), and the user ID after it.
  const std::string ring = *dearmour(fixture("pat-public.asc"));
  const std::size_t key_length = 3 + ((static_cast<unsigned char>(ring[1]) << 8) |
                                      static_cast<unsigned char>(ring[2]));
  EXPECT_EQ(pub.substr(0, key_length), ring.substr(0, key_length));
  EXPECT_NE(pub.find("Pat Twosix <pat@example.org>"), std::string::npos);
  EXPECT_EQ(public_part(pub_keys->front()), "");  // not a secret key
}

TEST(Pgp2Keyring, DescribesAKeyAsGnupgListsIt) {
  const auto keys = keys_of_stream(*dearmour(fixture("quinn-public.asc")));
  ASSERT_TRUE(keys && keys->size() == 1u);
  const auto info = describe_pgp2_key(keys->front());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->key_id, "19E9759BC34D42D1");  // as gpg1 --with-colons gives it
  EXPECT_EQ(info->bits, 1024u);
  EXPECT_EQ(info->created, 804556800);
  EXPECT_EQ(info->user_ids, std::vector<std::string>{"Quinn Oldkey <quinn@example.org>"});
}

}  // namespace

#include "listing/key_match.h"

#include <gtest/gtest.h>

namespace {

key_info bob() {
  key_info k;
  k.fingerprint = "F89356B1125D5278738973BA12747AD64604175D";
  k.key_id = "12747AD64604175D";
  k.user_ids = {"Bob Test <bob@example.org>", "Robert <rob@work.example>"};
  return k;
}

TEST(PgpMatch, CaseInsensitiveSubstringOfAnyUserId) {
  EXPECT_TRUE(key_matches(bob(), "bob"));
  EXPECT_TRUE(key_matches(bob(), "BOB TEST"));
  EXPECT_TRUE(key_matches(bob(), "rob@work"));
  EXPECT_TRUE(key_matches(bob(), "<bob@example.org>"));
  EXPECT_TRUE(key_matches(bob(), ""));
  EXPECT_FALSE(key_matches(bob(), "alice"));
  EXPECT_FALSE(key_matches(bob(), "Bob Test <bob@example.org> and more"));
  EXPECT_EQ(matched_user_id(bob(), "work"), "Robert <rob@work.example>");
  EXPECT_EQ(matched_user_id(bob(), "0x4604175D"), "Bob Test <bob@example.org>");
}

TEST(PgpMatch, KeyIdsMatchTheEndOfTheFingerprint) {
  EXPECT_TRUE(is_key_id_pattern("0x4604175D"));
  EXPECT_FALSE(is_key_id_pattern("0x"));
  EXPECT_FALSE(is_key_id_pattern("0xZZ"));
  EXPECT_TRUE(key_matches(bob(), "0x4604175d"));
  EXPECT_TRUE(key_matches(bob(), "0x12747AD64604175D"));
  EXPECT_FALSE(key_matches(bob(), "0x12747AD6"));  // the start of the ID is not enough
}

TEST(PgpMatch, Pgp2KeyIdsMatchTheKeyIdItself) {
  key_info quinn;
  quinn.fingerprint = "0ED57B8F6E5D80A46610134EAC4D078B";  // MD5, no key ID in it
  quinn.key_id = "19E9759BC34D42D1";
  EXPECT_TRUE(key_matches(quinn, "0xC34D42D1"));
  EXPECT_TRUE(key_matches(quinn, "0x19E9759BC34D42D1"));
  EXPECT_TRUE(key_matches(quinn, "0xAC4D078B"));
  EXPECT_FALSE(key_matches(quinn, "0x19E9759B"));
}

}  // namespace

/*
 * Pins the listing's text exactly, blanks included, with keys from a small helper that sets only
 * the fields these cases start from; flags are set afterwards. The cases cover two keys in one
 * listing, the flag characters, the singular and plural count, and a revoked key. The last one
 * measures the user ID column by offset.
 */
#include "listing/key_listing.h"

#include <gtest/gtest.h>

namespace {

key_info key(unsigned bits, const char* id, long long created, std::vector<std::string> uids) {
  key_info k;
  k.bits = bits;
  k.key_id = id;
  k.created = created;
  k.user_ids = std::move(uids);
  return k;
}

// 1996/01/18 00:00 UTC
constexpr long long jan18 = 821923200;

TEST(PgpListing, PgpLayout) {
  std::vector<key_info> keys = {
      key(1024, "00000000001A2B3C", jan18, {"Name <a@b>", "Second <c@d>"}),
      key(255, "12747AD64604175D", jan18, {"Bob <bob@example.org>"}),
  };
  keys[1].disabled = true;
  // 255 is padded to four places, and 00000000001A2B3C is cut to 001A2B3C with its leading zeros
  // kept.
  EXPECT_EQ(key_listing("/x/pubring.kbx", keys),
            "\n"
            "Key ring: '/x/pubring.kbx'\n"
            "Type Bits/KeyID    Date       User ID\n"
            "pub  1024/001A2B3C 1996/01/18 Name <a@b>\n"
            "                              Second <c@d>\n"
            "pub-  255/4604175D 1996/01/18 Bob <bob@example.org>\n"
            "2 matching keys found.\n");
}

TEST(PgpListing, CountsAndFlags) {
  key_info one = key(4096, "ABCDEF0123456789", jan18, {"Only <o@x>"});
  EXPECT_TRUE(key_listing("r", {one}).ends_with("\n1 matching key found.\n"));
  // Zero takes the plural, and the count follows the heading directly.
  EXPECT_TRUE(key_listing("r", {}).ends_with("User ID\n0 matching keys found.\n"));

  key_info bad = one;
  bad.invalid = true;
  EXPECT_EQ(key_lines(bad), "pub? 4096/23456789 1996/01/18 Only <o@x>\n");

  key_info revoked = key(2048, "0000000011112222", jan18, {"Gone <g@x>", "Also <a@x>"});
  revoked.revoked = true;
  EXPECT_EQ(key_lines(revoked),
            "pub  2048/11112222 1996/01/18 *** KEY REVOKED ***\n"
            "                              Gone <g@x>\n"
            "                              Also <a@x>\n");
}

TEST(PgpListing, UserIdsStartInColumn31) {
  const std::string text = key_lines(key(255, "12747AD64604175D", jan18, {"A", "B"}));
  // The second line begins just after the first line feed; subtracting that offset below makes 30
  // mean column 31 there too.
  const auto second = text.find('\n') + 1;
  EXPECT_EQ(text.find('A'), 30u);
  EXPECT_EQ(text.find('B', second) - second, 30u);
  EXPECT_EQ(std::string("Type Bits/KeyID    Date       User ID").find("User ID"), 30u);
}

}  // namespace

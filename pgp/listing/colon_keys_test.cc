/*
 * Feeds listing text, line by line, to colon_key_reader and checks the keys its callback receives.
 * Each run keeps one order: expiries_after before the first line, then the lines, then finish,
 * which hands over the last key. Most checks go through read_all, which returns only the keys; the
 * check on trust and expiry times drives the reader itself, because those answers are asked of the
 * reader after finish.
 */
#include "listing/colon_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies each key as it is handed over, since the callback gets only a reference. With after left
// at 0, any expiry after 1970 counts.
std::vector<key_info> read_all(std::string_view text, long long after = 0) {
  std::vector<key_info> keys;
  colon_key_reader reader([&](key_info& k) { keys.push_back(k); });
  reader.expiries_after(after);
  while (!text.empty()) {
    const auto end = text.find('\n');
    reader.line(text.substr(0, end));
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end. The unterminated last line has been read by then.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  reader.finish();
  return keys;
}

// Two keys as gpg 2.2 lists them: one of the home's own, with an
// encryption subkey, and a disabled one whose user IDs are escaped, one of
// them revoked.
constexpr const char* listing =
    "tru::1:1797934661:1800000000:3:1:5\n"
    "pub:u:255:22:800A7EC6722F77FE:1797934661:::u:::scESC:::+::ed25519:::0:\n"
    "fpr:::::::::8606F8C0F2B603C3F3E328F5800A7EC6722F77FE:\n"
    "uid:u::::1797934661::957151B6::Bench Mark <bench@example.org>::::::::::0:\n"
    "sub:u:255:18:0BB62D0E1BCB208A:1797934661:1799000000:::::e:::::cv25519::\n"
    "fpr:::::::::318C16FA9BF740FF89B894CD0BB62D0E1BCB208A:\n"
    "pub:f:3072:1:1111222233334444:1600000000:::-:::scSCD::::::::0:\n"
    "fpr:::::::::AAAABBBBCCCCDDDDEEEEFFFF1111222233334444:\n"
    "uid:r::::1600000000::AA::Old\\x3a name::::::::::0:\n"
    "uid:m::::1600000000::BB::Back\\\\slash \\x5c \\x1b[31m\\nnext\\0::::::::::0:\n";

TEST(ColonKeys, ReadsKeysAsGpgListsThem) {
  const auto keys = read_all(listing);
  // Stops the test here on a wrong count, before keys[0] and keys[1] are indexed.
  ASSERT_EQ(keys.size(), 2u);
  const key_info& a = keys[0];
  EXPECT_EQ(a.fingerprint, "8606F8C0F2B603C3F3E328F5800A7EC6722F77FE");
  EXPECT_EQ(a.key_id, "800A7EC6722F77FE");
  EXPECT_EQ(a.bits, 255u);
  EXPECT_EQ(a.created, 1797934661);
  EXPECT_EQ(a.user_ids, std::vector<std::string>{"Bench Mark <bench@example.org>"});
  EXPECT_EQ(a.validity, key_validity::ultimate);
  // The E in "scESC" speaks for the whole key, whose encrypting part is the subkey; the "+" in
  // field 15 gives secret.
  EXPECT_TRUE(a.can_encrypt && a.can_sign && a.secret);
  EXPECT_FALSE(a.disabled || a.revoked || a.expired || a.invalid);
  ASSERT_EQ(a.subkeys.size(), 1u);
  EXPECT_EQ(a.subkeys[0].fingerprint, "318C16FA9BF740FF89B894CD0BB62D0E1BCB208A");
  EXPECT_EQ(a.subkeys[0].bits, 255u);

  const key_info& b = keys[1];
  EXPECT_EQ(b.fingerprint, "AAAABBBBCCCCDDDDEEEEFFFF1111222233334444");
  // The length 24 is spelled out because the text ends in a NUL byte, where a plain C string would
  // stop at 23.
  EXPECT_EQ(b.user_ids, (std::vector<std::string>{"Old: name", std::string("Back\\slash \\ \x1b[31m\nnext\0", 24)}));
  // The revoked user ID's validity does not count, and it is kept apart.
  EXPECT_EQ(b.validity, key_validity::marginal);
  ASSERT_EQ(b.user_id_states.size(), 2u);
  EXPECT_FALSE(b.user_id_states[0].usable);
  EXPECT_TRUE(b.user_id_states[1].usable);
  EXPECT_EQ(b.user_id_states[1].validity, key_validity::marginal);
  // Comes from the D in "scSCD"; the validity field of this key says "f", not "d".
  EXPECT_TRUE(b.disabled);
  EXPECT_FALSE(b.can_encrypt || b.secret);
  EXPECT_TRUE(b.subkeys.empty());
}

TEST(ColonKeys, TellsHowLongTheListingHolds) {
  colon_key_reader reader([](key_info&) {});
  // Before the subkey's expiry of 1799000000, so that one still counts.
  reader.expiries_after(1798000000);
  std::string_view text = listing;
  while (!text.empty()) {
    const auto end = text.find('\n');
    reader.line(text.substr(0, end));
    // Needs no npos check, as every line of listing ends in a line end.
    text.remove_prefix(end + 1);
  }
  reader.finish();
  EXPECT_EQ(reader.trust_next_check(), 1800000000);
  EXPECT_EQ(reader.earliest_expiry(), 1799000000);
  EXPECT_FALSE(reader.trust_stale());
  // An expiry already past does not shorten the time.
  colon_key_reader later([](key_info&) {});
  later.expiries_after(1799500000);
  later.line("tru:o:1:1797934661:0:3:1:5");
  later.line("pub:e:255:22:800A7EC6722F77FE:1797934661:1799000000::u:::sc:::::ed25519:::0:");
  later.finish();
  // The only expiry, 1799000000, lies before the limit of 1799500000, so the answer stays 0.
  EXPECT_EQ(later.earliest_expiry(), 0);
  EXPECT_TRUE(later.trust_stale());
}

TEST(ColonKeys, StateFlagsAndOddLines) {
  struct row {
    const char* pub;
    bool revoked, expired, invalid, disabled;
  } rows[] = {
      {"pub:r:255:22:00000000000000AA:1::::::sc:::::::", true, false, false, false},
      {"pub:e:255:22:00000000000000AA:1::::::sc:::::::", false, true, false, false},
      {"pub:i:255:22:00000000000000AA:1::::::sc:::::::", false, false, true, false},
      {"pub:d:255:22:00000000000000AA:1::::::sc:::::::", false, false, false, true},
  };
  for (const auto& r : rows) {
    const auto keys = read_all(std::string(r.pub) + "\nuid:r::::1::AA::x");
    ASSERT_EQ(keys.size(), 1u) << r.pub;
    EXPECT_EQ(keys[0].revoked, r.revoked) << r.pub;
    EXPECT_EQ(keys[0].expired, r.expired) << r.pub;
    EXPECT_EQ(keys[0].invalid, r.invalid) << r.pub;
    EXPECT_EQ(keys[0].disabled, r.disabled) << r.pub;
    // The only user ID is revoked, so no validity is left to count.
    EXPECT_EQ(keys[0].validity, key_validity::unknown) << r.pub;
  }
  // Each user ID keeps its own validity; expired and invalid ones are not
  // usable, and the key's validity is the best of the usable ones.
  const auto mixed = read_all(
      "pub:f:255:22:00000000000000AA:1::::::scESC:::::::\n"
      "uid:e::::1::A1::was full\nuid:i::::1::A2::no self-signature\n"
      "uid:-::::1::A3::nobody vouched\nuid:f::::1::A4::vouched for\nuid:q::::1::A5::unknown");
  ASSERT_EQ(mixed.size(), 1u);
  ASSERT_EQ(mixed[0].user_id_states.size(), 5u);
  EXPECT_FALSE(mixed[0].user_id_states[0].usable || mixed[0].user_id_states[1].usable);
  EXPECT_EQ(mixed[0].user_id_states[2].validity, key_validity::unknown);
  EXPECT_EQ(mixed[0].user_id_states[3].validity, key_validity::full);
  // Unknown validity alone does not make a user ID unusable.
  EXPECT_TRUE(mixed[0].user_id_states[4].usable);
  EXPECT_EQ(mixed[0].validity, key_validity::full);
  // Lines before any key, short lines and a cut escape are passed over.
  const auto keys = read_all("uid:u::::1::AA::nobody\nx\n\npub:u:1\nuid:u::::1::AA::cut\\x4");
  ASSERT_EQ(keys.size(), 1u);
  // One hex digit is no whole escape, so the text stays as written.
  EXPECT_EQ(keys[0].user_ids, std::vector<std::string>{"cut\\x4"});
  // A secret listing: "#" marks a key whose secret part is not here.
  const auto secret = read_all("sec:u:255:22:00000000000000AA:1::::::scSC:::#:::\nsec:u:255:22:00000000000000BB:1::::::scSC:::+:::");
  ASSERT_EQ(secret.size(), 2u);
  // A "sec" line alone does not set secret; field 15 decides.
  EXPECT_FALSE(secret[0].secret);
  EXPECT_TRUE(secret[1].secret);
}

}  // namespace

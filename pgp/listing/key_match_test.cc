/*
 * Checks matching and choosing on keys built in memory, without running gpg or reading a keyring.
 * The PgpMatch tests take bob, whose key ID is the end of his fingerprint, and a key whose ID is
 * not, to cover substrings, pattern forms and suffix matches. The PgpChoice tests build keys with
 * listed, which turns letters into flags and user ID states, and compare the chosen pointer, user
 * ID, validity and refusal reason.
 */
#include "listing/key_match.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Leaves user_id_states and the capability flags at their defaults, which the last test relies on
// for a key without states.
key_info bob() {
  key_info k;
  k.fingerprint = "F89356B1125D5278738973BA12747AD64604175D";
  k.key_id = "12747AD64604175D";
  k.user_ids = {"Bob Test <bob@example.org>", "Robert <rob@work.example>"};
  return k;
}

TEST(PgpMatch, CaseInsensitiveSubstringOfAnyUserId) {
  EXPECT_TRUE(key_matches(bob(), user_id_pattern("bob")));
  EXPECT_TRUE(key_matches(bob(), user_id_pattern("BOB TEST")));
  EXPECT_TRUE(key_matches(bob(), user_id_pattern("rob@work")));
  EXPECT_TRUE(key_matches(bob(), user_id_pattern("<bob@example.org>")));
  EXPECT_TRUE(key_matches(bob(), user_id_pattern("")));
  EXPECT_FALSE(key_matches(bob(), user_id_pattern("alice")));
  // Longer than either user ID, so the length check rejects it before any search.
  EXPECT_FALSE(key_matches(bob(), user_id_pattern("Bob Test <bob@example.org> and more")));
  EXPECT_EQ(matched_user_id(bob(), user_id_pattern("work")), "Robert <rob@work.example>");
  // A key ID matches no particular user ID, so the first one is given.
  EXPECT_EQ(matched_user_id(bob(), user_id_pattern("0x4604175D")), "Bob Test <bob@example.org>");
}

TEST(PgpMatch, APatternIsReadOnceIntoItsKind) {
  using kind = user_id_pattern::kind;
  // The rows cover the edges of the hex form: an upper-case X is accepted, 16 digits make a key ID
  // while 32 and 40 make a fingerprint, and "0x" without digits or with non-hex letters falls back
  // to a substring. wanted drops the prefix only for the hex forms.
  const struct {
    const char* text;
    kind form;
    const char* wanted;
  } cases[] = {
      {"0x4604175D", kind::key_id, "4604175D"},
      {"0X12747ad64604175d", kind::key_id, "12747ad64604175d"},
      {"0xF89356B1125D5278738973BA12747AD64604175D", kind::fingerprint,
       "F89356B1125D5278738973BA12747AD64604175D"},
      {"0x0ED57B8F6E5D80A46610134EAC4D078B", kind::fingerprint, "0ED57B8F6E5D80A46610134EAC4D078B"},
      {"bob@example.org", kind::email, "bob@example.org"},
      {"0x", kind::substring, "0x"},
      {"0xZZ", kind::substring, "0xZZ"},
      {"Bob Test", kind::substring, "Bob Test"},
      {"", kind::substring, ""},
  };
  for (const auto& c : cases) {
    const user_id_pattern p(c.text);
    EXPECT_EQ(p.form(), c.form) << c.text;
    EXPECT_EQ(p.wanted(), c.wanted) << c.text;
    EXPECT_EQ(p.text(), c.text);
  }
  EXPECT_EQ(user_id_pattern("0x4604175D").gpg_query(), "0x4604175D");
  // The leading "*" keeps gpg from taking "=" as its exact-match prefix.
  EXPECT_EQ(user_id_pattern("=bob").gpg_query(), "*=bob");
  EXPECT_EQ(user_id_pattern().gpg_query(), "");
  EXPECT_TRUE(user_id_pattern(" \t ").selects_nothing());
  EXPECT_FALSE(user_id_pattern(" b").selects_nothing());
}

TEST(PgpMatch, KeyIdsMatchTheEndOfTheFingerprint) {
  EXPECT_TRUE(key_matches(bob(), user_id_pattern("0x4604175d")));
  EXPECT_TRUE(key_matches(bob(), user_id_pattern("0x12747AD64604175D")));
  // Eight digits are compared with the last eight of each ID, here 4604175D, so the first half of
  // the key ID fails.
  EXPECT_FALSE(key_matches(bob(), user_id_pattern("0x12747AD6")));  // the start of the ID is not enough
}

TEST(PgpMatch, Pgp2KeyIdsMatchTheKeyIdItself) {
  key_info quinn;
  quinn.fingerprint = "0ED57B8F6E5D80A46610134EAC4D078B";  // MD5, no key ID in it
  quinn.key_id = "19E9759BC34D42D1";
  EXPECT_TRUE(key_matches(quinn, user_id_pattern("0xC34D42D1")));
  EXPECT_TRUE(key_matches(quinn, user_id_pattern("0x19E9759BC34D42D1")));
  // The end of the fingerprint is accepted as well, although it isn't this key's ID.
  EXPECT_TRUE(key_matches(quinn, user_id_pattern("0xAC4D078B")));
  EXPECT_FALSE(key_matches(quinn, user_id_pattern("0x19E9759B")));
}

// A key as choose_key sees it: each user ID with its validity letter as
// gpg lists it ("r" revoked, "e" expired, "i" invalid).
key_info listed(std::string id, std::vector<std::pair<std::string, char>> uids, std::string flags = "") {
  key_info k;
  // Fingerprint and key ID both end in id, so a pattern such as 0xAAAAAAAA matches through either.
  k.fingerprint = "F89356B1125D5278738973BA1274" + id;
  k.key_id = "12747AD6" + id;
  k.can_encrypt = flags.find('E') == std::string::npos;
  k.can_sign = flags.find('S') == std::string::npos;
  k.revoked = flags.find('r') != std::string::npos;
  k.expired = flags.find('e') != std::string::npos;
  k.disabled = flags.find('d') != std::string::npos;
  for (const auto& [uid, v] : uids) {
    k.user_ids.push_back(uid);
    // Letters other than f, u and m give unknown, "-" as well as r, e and i; only the last three
    // also make the user ID unusable.
    const key_validity validity = v == 'f' ? key_validity::full
                                  : v == 'u' ? key_validity::ultimate
                                  : v == 'm' ? key_validity::marginal
                                             : key_validity::unknown;
    const bool usable = v != 'r' && v != 'e' && v != 'i';
    k.user_id_states.push_back({validity, usable});
    // Raises the key's validity to the best among its usable user IDs, which relies on
    // key_validity being declared in rising order. With 'f' and '-' the key ends up full.
    if (usable && validity > k.validity) k.validity = validity;
  }
  return k;
}

TEST(PgpChoice, TheMatchedUserIdDecidesNotTheBestOne) {
  // Mallory's key is certified for Mallory only; its "Bob" user ID is
  // self-signed and nobody vouched for it.
  const std::vector<key_info> keys = {
      listed("AAAAAAAA", {{"Mallory <mallory@example.net>", 'f'}, {"Bob <bob@example.org>", '-'}}),
      listed("BBBBBBBB", {{"Bob <bob@example.org>", 'f'}})};
  const key_choice bob = choose_key(keys, user_id_pattern("bob"), key_use::encrypt);
  // Compares addresses, as the choice points into keys rather than holding a copy. The second
  // key's fully valid "Bob" doesn't win over the earlier match.
  ASSERT_EQ(bob.key, &keys[0]);  // keyring order: the first usable match
  EXPECT_EQ(bob.user_id, "Bob <bob@example.org>");
  EXPECT_EQ(bob.validity, key_validity::unknown);  // so PGP's question is asked
  const key_choice mallory = choose_key(keys, user_id_pattern("mallory"), key_use::encrypt);
  EXPECT_EQ(mallory.user_id, "Mallory <mallory@example.net>");
  EXPECT_EQ(mallory.validity, key_validity::full);
  // A key ID names the whole key: its best usable user ID's validity.
  const key_choice by_id = choose_key(keys, user_id_pattern("0xAAAAAAAA"), key_use::encrypt);
  // By key ID the first usable user ID is reported, whatever its text.
  EXPECT_EQ(by_id.user_id, "Mallory <mallory@example.net>");
  EXPECT_EQ(by_id.validity, key_validity::full);
}

TEST(PgpChoice, UnusableUserIdsAndKeysArePassedOver) {
  // chosen decides how the last field is read: the expected user ID when it is an index, the
  // expected refusal reason when it is -1.
  struct row {
    const char* what;
    std::vector<key_info> keys;
    const char* pattern;
    key_use use;
    int chosen;  // index, -1 for none
    const char* user_id_or_why;
  } rows[] = {
      {"revoked user ID never matches",
       {listed("AAAAAAAA", {{"Alice <a@x>", 'u'}, {"Bob <bob@old>", 'r'}}),
        listed("BBBBBBBB", {{"Bob <bob@new>", 'f'}})},
       "bob", key_use::encrypt, 1, "Bob <bob@new>"},
      {"a usable match after a revoked one on the same key",
       {listed("AAAAAAAA", {{"Bob <bob@old>", 'e'}, {"Bob <bob@new>", 'm'}})},
       "bob", key_use::encrypt, 0, "Bob <bob@new>"},
      {"only unusable matches",
       {listed("AAAAAAAA", {{"Bob <bob@old>", 'r'}, {"Bob <bob@x>", 'i'}})},
       "bob", key_use::encrypt, -1, "matched only by a revoked, expired or invalid user ID"},
      {"revoked, disabled and expired keys passed over for the next",
       {listed("AAAAAAAA", {{"Bob 1", 'f'}}, "r"), listed("BBBBBBBB", {{"Bob 2", 'f'}}, "d"),
        listed("CCCCCCCC", {{"Bob 3", 'f'}}, "e"), listed("DDDDDDDD", {{"Bob 4", 'f'}})},
       "bob", key_use::encrypt, 3, "Bob 4"},
      {"the first key's reason when none remains",
       {listed("AAAAAAAA", {{"Bob 1", 'f'}}, "d"), listed("BBBBBBBB", {{"Bob 2", 'f'}}, "r")},
       "bob", key_use::encrypt, -1, "disabled"},
      {"no encryption key",
       {listed("AAAAAAAA", {{"Bob", 'f'}}, "E")}, "bob", key_use::encrypt, -1, "not an encryption key"},
      {"signing wants a signing key, not an encryption one",
       {listed("AAAAAAAA", {{"Bob 1", 'u'}}, "S"), listed("BBBBBBBB", {{"Bob 2", 'u'}}, "E")},
       "bob", key_use::sign, 1, "Bob 2"},
      {"nothing matches: no reason", {listed("AAAAAAAA", {{"Alice", 'u'}})}, "bob",
       key_use::encrypt, -1, ""},
      {"a key ID on a key whose user IDs are all revoked",
       {listed("AAAAAAAA", {{"Bob", 'r'}})}, "0xAAAAAAAA", key_use::encrypt, -1,
       "without a valid user ID"},
  };
  for (const auto& r : rows) {
    // In the row with a disabled key before a revoked one, the first sets why_none to "disabled"
    // and the second leaves it alone. In the row with a revoked "Bob" user ID, the first key still
    // matches but has no usable match, so the search moves on to index 1.
    const key_choice c = choose_key(r.keys, user_id_pattern(r.pattern), r.use);
    if (r.chosen < 0) {
      EXPECT_EQ(c.key, nullptr) << r.what;
      // An empty reason tells "nothing matched" apart from "matched but refused".
      EXPECT_EQ(c.why_none, r.user_id_or_why) << r.what;
    } else {
      EXPECT_EQ(c.key, &r.keys[static_cast<std::size_t>(r.chosen)]) << r.what;
      EXPECT_EQ(c.user_id, r.user_id_or_why) << r.what;
    }
  }
  // A reader that knows no states (a PGP 2.x keyring): usable, of unknown
  // validity, so the question is asked.
  key_info old = bob();
  // Set by hand because choose_key would otherwise refuse a key that can't encrypt.
  old.can_encrypt = true;
  const std::vector<key_info> keys = {old};
  const key_choice c = choose_key(keys, user_id_pattern("rob"), key_use::encrypt);
  // "rob" isn't in the first user ID, so the second is chosen, with the default state standing in
  // for the one it lacks.
  EXPECT_EQ(c.user_id, "Robert <rob@work.example>");
  EXPECT_EQ(c.validity, key_validity::unknown);
}

}  // namespace

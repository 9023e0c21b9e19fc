#include "commands/pgp_report.h"

#include <gtest/gtest.h>

#include "sealkit_common.h"

namespace {

// What the PGP command writes, read back as the result lines use it: a
// user ID with blanks and controls, a keyring path with blanks, a line
// with too few fields and a word from a later contract among them.
TEST(pgp_report, LinesReadBackFromTheirFormat) {
  namespace rc = report_channel;
  const std::string report =
      rc::format_line(rc::encrypted_for,
                      {"0123456789ABCDEF0123456789ABCDEF01234567", "Bob Demo <bob@example.org>"}) +
      rc::format_line(rc::key_added, {"89abcdef01234567", "/home/u/pgp keys/pubring.kbx",
                                      "Eve \x1b[2J\\ x"}) +
      "KEY_ADDED onlyone\n" + "SOMETHING_NEW a b c\n" + rc::format_line(rc::nothing_changed, {});
  const std::vector<pgp_fact> facts = read_pgp_report(report);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(key_name(facts[0]), "Bob Demo <bob@example.org> (0x89ABCDEF01234567)");
  EXPECT_EQ(facts[1].keyring, "/home/u/pgp keys/pubring.kbx");
  // The user ID stays inert: no control byte reaches the screen from it.
  EXPECT_EQ(facts[1].user_id, "Eve \\x1b[2J\\\\ x");
  EXPECT_EQ(key_name(facts[1]), "Eve \\x1b[2J\\\\ x (0x89ABCDEF01234567)");
  EXPECT_TRUE(reported(facts, rc::nothing_changed));
  EXPECT_EQ(key_names(facts, rc::encrypted_for),
            "Bob Demo <bob@example.org> (0x89ABCDEF01234567)");
  EXPECT_EQ(key_names(facts, rc::key_removed), "");
}

// The signature facts: a good signature's validity between fingerprint
// and user ID, a missing key by its ID alone.
TEST(pgp_report, SignatureFactsReadBack) {
  namespace rc = report_channel;
  const std::vector<pgp_fact> facts = read_pgp_report(
      rc::format_line(rc::good_signature, {"0123456789ABCDEF0123456789ABCDEF01234567",
                                           std::string(rc::trust_marginal), "Bob Demo <b@x>"}) +
      rc::format_line(rc::no_public_key, {"89ABCDEF01234567"}) +
      rc::format_line(rc::bad_signature, {"89ABCDEF01234567", "Eve"}));
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].validity, rc::trust_marginal);
  EXPECT_EQ(facts[0].keyring, "");
  EXPECT_EQ(key_name(facts[0]), "Bob Demo <b@x> (0x89ABCDEF01234567)");
  EXPECT_EQ(key_id_of(facts[1]), "0x89ABCDEF01234567");
  EXPECT_EQ(facts[1].user_id, "");
  EXPECT_EQ(key_name(facts[2]), "Eve (0x89ABCDEF01234567)");
}

// The long key ID where the fingerprint holds one, the fingerprint itself
// where it does not: a PGP 2.x key's MD5 fingerprint has no key ID in it.
TEST(pgp_report, KeyNameTakesTheKeyIdOnlyWhereTheFingerprintHoldsIt) {
  struct row {
    const char* fingerprint;
    const char* name;
  };
  const row rows[] = {
      {"0123456789abcdef0123456789abcdef01234567", "B (0x89ABCDEF01234567)"},  // v4
      {"89abcdef0123456700112233445566778899aabbccddeeff0011223344556677",
       "B (0x89ABCDEF01234567)"},                                               // v5, v6
      {"89abcdef01234567", "B (0x89ABCDEF01234567)"},                           // a key ID
      {"0123456789abcdef89abcdef01234567", "B (0123456789ABCDEF89ABCDEF01234567)"},  // v3
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.fingerprint);
    EXPECT_EQ(key_name({"KEY_ADDED", r.fingerprint, "", "", "B"}), r.name);
  }
}

TEST(pgp_report, EscapingRoundTrips) {
  for (const char* text : {"", "plain", "a b", "back\\slash", "\x01\x7f\n\t", "\\x41"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(report_channel::unescape_field(report_channel::escape_field(text, false)), text);
    EXPECT_EQ(report_channel::escape_field(text, false).find(' '), std::string::npos);
  }
}

}  // namespace

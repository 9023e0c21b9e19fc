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

TEST(pgp_report, EscapingRoundTrips) {
  for (const char* text : {"", "plain", "a b", "back\\slash", "\x01\x7f\n\t", "\\x41"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(report_channel::unescape_field(report_channel::escape_field(text, false)), text);
    EXPECT_EQ(report_channel::escape_field(text, false).find(' '), std::string::npos);
  }
}

}  // namespace

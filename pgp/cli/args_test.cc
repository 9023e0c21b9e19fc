/*
 * Checks parse_arguments by the request or the failure it returns; nothing here runs gpg or opens
 * a file. Two helpers call the parser and check which way it ended, so a test states just the
 * fields or the error text it expects. Clear signing is asked through is_clear_sign, since it
 * depends on several options at once.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

namespace {

// EXPECT_TRUE does not end the test, so a failed parse yields a default request instead of
// dereferencing a failure. why() is evaluated only when the check fails.
pgp_request parsed(std::vector<std::string> args) {
  auto r = parse_arguments(args);
  EXPECT_TRUE(r) << r.why().line;
  return r ? *r : pgp_request{};
}

// Holds each failure to exit code 5. An unexpected success returns an empty string, so a caller's
// check on the text fails too.
std::string error_of(std::vector<std::string> args) {
  auto r = parse_arguments(args);
  EXPECT_FALSE(r);
  if (r) return {};
  EXPECT_EQ(r.why().code, 5);
  return r.why().line;
}

TEST(PgpArgs, FrontEndEncryptLine) {
  // -o takes the word after it wherever it stands; the operands around it close up in order, input
  // file first.
  const pgp_request r = parsed({"-ea", "+force", "msg", "-o", "msg", "bob", "alice"});
  EXPECT_EQ(r.action, pgp_action::protect);
  EXPECT_TRUE(r.encrypt);
  EXPECT_FALSE(r.sign);
  EXPECT_TRUE(r.armour);
  EXPECT_TRUE(r.force);
  EXPECT_EQ(r.output, "msg");
  EXPECT_EQ(r.operands, (std::vector<std::string>{"msg", "bob", "alice"}));
}

TEST(PgpArgs, SignEncryptAndClearSign) {
  const pgp_request s = parsed({"-sea", "+force", "msg", "-o", "msg", "bob"});
  EXPECT_TRUE(s.sign && s.encrypt && s.armour);
  EXPECT_FALSE(is_clear_sign(s));

  const pgp_request c = parsed({"-sta", "+clearsig=on", "pgptemp.txt"});
  EXPECT_EQ(c.action, pgp_action::protect);
  EXPECT_TRUE(is_clear_sign(c));
  EXPECT_EQ(c.operands, (std::vector<std::string>{"pgptemp.txt"}));
  EXPECT_FALSE(c.output.has_value());

  // The clear-sign options as one argument, as a joined command tail had them.
  const pgp_request joined = parsed({"-sta +clearsig=on", "pgp temp.txt"});
  EXPECT_TRUE(is_clear_sign(joined));
  EXPECT_EQ(joined.operands, (std::vector<std::string>{"pgp temp.txt"}));

  // From here one condition at a time is taken away, and each loss alone must end clear signing.
  EXPECT_FALSE(is_clear_sign(parsed({"-sta", "+clearsig=off", "f"})));
  EXPECT_FALSE(is_clear_sign(parsed({"-sa", "f"})));   // no -t
  EXPECT_FALSE(is_clear_sign(parsed({"-st", "f"})));   // no -a
  // Separate letters count as a cluster does, and keywords match in any case. No +clearsig is
  // given, so clear signing must be on by default.
  EXPECT_TRUE(is_clear_sign(parsed({"-s", "-t", "+ARMOR=ON", "f"})));
}

TEST(PgpArgs, DecryptWipeAndKeyCommands) {
  // With no option letters the command reads its input; run_read_input takes the second operand as
  // the output name.
  const pgp_request d = parsed({"+force", "sealkit.tmp", "msg"});
  EXPECT_EQ(d.action, pgp_action::read_input);
  EXPECT_EQ(d.operands, (std::vector<std::string>{"sealkit.tmp", "msg"}));

  EXPECT_EQ(parsed({"-w", "msg"}).action, pgp_action::wipe);
  EXPECT_EQ(parsed({"-ka", "sealkit.tmp", "ring"}).action, pgp_action::key_add);
  const pgp_request x = parsed({"-kxa", "bob", "tmpring", "ring"});
  EXPECT_EQ(x.action, pgp_action::key_extract);
  EXPECT_TRUE(x.armour);
  EXPECT_EQ(x.operands, (std::vector<std::string>{"bob", "tmpring", "ring"}));
  EXPECT_FALSE(parsed({"-kx", "bob", "f"}).armour);
  EXPECT_EQ(parsed({"-kv", "ring"}).action, pgp_action::key_view);
  EXPECT_EQ(parsed({"-kvv"}).action, pgp_action::key_view);
  EXPECT_EQ(parsed({"-kd", "bob"}).action, pgp_action::key_disable);
  EXPECT_EQ(parsed({"-kr", "bob", "ring"}).action, pgp_action::key_remove);
  EXPECT_EQ(parsed({"-ks", "bob"}).action, pgp_action::key_sign);
  // An empty user ID argument stays an operand, in its place.
  EXPECT_EQ(parsed({"-kr", "", "ring"}).operands, (std::vector<std::string>{"", "ring"}));
}

TEST(PgpArgs, UsageAndErrors) {
  const auto none = parse_arguments({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->action, pgp_action::usage);
  EXPECT_FALSE(none->help);
  EXPECT_TRUE(parsed({"-h"}).help);

  // The error must name the refused option although a valid cluster follows it.
  EXPECT_NE(error_of({"-z", "secret", "-sea", "f"}).find("-z"), std::string::npos);
  EXPECT_NE(error_of({"-ea", "f", "-o"}).find("-o"), std::string::npos);
  EXPECT_NE(error_of({"+frobnicate", "f"}).find("+frobnicate"), std::string::npos);
  EXPECT_NE(error_of({"+force=maybe", "f"}).find("maybe"), std::string::npos);
  EXPECT_FALSE(error_of({"-kg"}).empty());
  // A key command cannot be mixed into an encryption cluster.
  EXPECT_FALSE(error_of({"-ekv", "f"}).empty());
  EXPECT_FALSE(error_of({"-c", "f"}).empty());
  EXPECT_FALSE(error_of({"+force"}).empty());  // nothing to work on

  // The error line quotes what was given, but never a control byte.
  EXPECT_EQ(error_of({"-e\x1b", "f"}), "Option -\\x1b is not supported.");
  // The line feed becomes four visible characters, which keeps the error on one line.
  EXPECT_EQ(error_of({"-k\n"}), "Key command -k\\x0a is not supported; use gpg for it.");
  EXPECT_EQ(error_of({"+force=\x1b]0;x\x07", "f"}), "Bad value '\\x1b]0;x\\x07' for '+force'.");
  // Only the escape byte is rewritten; the printable [2J after it stays as given.
  EXPECT_EQ(error_of({"+\x1b[2J", "f"}), "Unknown keyword: '+\\x1b[2J'.");
}

}  // namespace

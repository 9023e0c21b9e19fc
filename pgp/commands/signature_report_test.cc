// The verdict on one block, from gpg 2.2's status lines as real runs
// wrote them (throwaway keys: Alice signs, Bob reads, Revo's key was
// revoked, Exp's had expired, Gone's is not in the home, Zed's secret key
// is not either; a PGP 2.x message through GnuPG 1.4): the exit code and
// the line that says why.
#include "commands/signature_report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/exit_codes.h"
#include "support/status_lines.h"

namespace {

// One whole run as gpg reports it: a session key found, a text given out, and a signature that
// verifies. Three tests share these lines. The table uses them as they stand, the uncertified
// signer test swaps the TRUST_ULTIMATE word in a copy, and the killed gpg test keeps the lines and
// changes how the run ended. An edit here must therefore keep that word and the PLAINTEXT line.
const char* const good_signed =
    "[GNUPG:] ENC_TO EA4B7485AB264945 18 0\n"
    "[GNUPG:] KEY_CONSIDERED 0854CFBF4FC3672748036D38A99E6712A0DED769 0\n"
    "[GNUPG:] DECRYPTION_KEY B1B0BCA56245A9489D43F41AEA4B7485AB264945 0854CFBF4FC3672748036D38A99E6712A0DED769 u\n"
    "[GNUPG:] BEGIN_DECRYPTION\n"
    "[GNUPG:] DECRYPTION_INFO 2 9 0\n"
    "[GNUPG:] PLAINTEXT 62 1798210818 letter\n"
    "[GNUPG:] PLAINTEXT_LENGTH 9\n"
    "[GNUPG:] NEWSIG alice@example.org\n"
    "[GNUPG:] KEY_CONSIDERED 800AB9CE29B860AA1A4EF483E93F3BCE6DBBFC06 0\n"
    "[GNUPG:] SIG_ID W2HTtxw2w7jF7vvRDShueH8Xu0o 2026-12-25 1798210818\n"
    "[GNUPG:] GOODSIG E93F3BCE6DBBFC06 Alice <alice@example.org>\n"
    "[GNUPG:] VALIDSIG 800AB9CE29B860AA1A4EF483E93F3BCE6DBBFC06 2026-12-25 1798210818 0 4 0 22 10 00 "
    "800AB9CE29B860AA1A4EF483E93F3BCE6DBBFC06\n"
    "[GNUPG:] TRUST_ULTIMATE 0 pgp\n"
    "[GNUPG:] DECRYPTION_OKAY\n"
    "[GNUPG:] GOODMDC\n"
    "[GNUPG:] END_DECRYPTION\n";

// One recorded run and the verdict it must give. The lines go through read_status_lines and
// gpg_exit is set by hand, since gpg's own exit code is not taken from the status lines. The
// expected code also picks the branch of the test loop: exit_decryption expects a failure, and the
// other codes expect a verdict whose text holds the line.
struct verdict_case {
  const char* name;
  const char* lines;
  int gpg_exit;
  int code;          // exit_decryption: nothing may be written
  const char* line;  // in what is said, or in the failure's line
};

const verdict_case cases[] = {
    {"good signature, encrypted", good_signed, 0, exit_ok,
     "Good signature from user \"Alice <alice@example.org>\"."},
    {"encrypted, not signed",
     "[GNUPG:] ENC_TO EA4B7485AB264945 18 0\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 2 9 0\n"
     "[GNUPG:] PLAINTEXT 62 1798210828 letter\n"
     "[GNUPG:] PLAINTEXT_LENGTH 9\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] GOODMDC\n"
     "[GNUPG:] END_DECRYPTION\n",
     0, exit_ok, ""},
    {"bad signature on a clear-signed text",
     "[GNUPG:] PLAINTEXT 74 0 \n"
     "[GNUPG:] NEWSIG alice@example.org\n"
     "[GNUPG:] KEY_CONSIDERED 800AB9CE29B860AA1A4EF483E93F3BCE6DBBFC06 0\n"
     "[GNUPG:] BADSIG E93F3BCE6DBBFC06 Alice <alice@example.org>\n"
     "[GNUPG:] FAILURE gpg-exit 33554433\n",
     1, exit_signature_check, "Bad signature from user \"Alice <alice@example.org>\", key ID 6DBBFC06."},
    {"signer's key missing",
     "[GNUPG:] ENC_TO EA4B7485AB264945 18 0\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 2 9 0\n"
     "[GNUPG:] PLAINTEXT 62 1798210828 letter\n"
     "[GNUPG:] PLAINTEXT_LENGTH 9\n"
     "[GNUPG:] NEWSIG gone@example.org\n"
     "[GNUPG:] ERRSIG 209EC4790F51E358 22 10 00 1798210828 9 42007300EDA9EC9028D72973209EC4790F51E358\n"
     "[GNUPG:] NO_PUBKEY 209EC4790F51E358\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] GOODMDC\n"
     "[GNUPG:] END_DECRYPTION\n",
     2, exit_signature_check, "Key matching expected Key ID 0F51E358 not found in file 'pubring.kbx'."},
    // gpg ends with 0 for these two: its exit code says nothing of them.
    {"revoked signer",
     "[GNUPG:] ENC_TO EA4B7485AB264945 18 0\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 2 9 0\n"
     "[GNUPG:] PLAINTEXT 62 1798210818 letter\n"
     "[GNUPG:] PLAINTEXT_LENGTH 9\n"
     "[GNUPG:] NEWSIG revo@example.org\n"
     "[GNUPG:] KEY_CONSIDERED 1E77BBE7583D161519A36C394905913278BC9062 0\n"
     "[GNUPG:] SIG_ID GXZ+vQUZDL9Y6U3tr6w6RYZWG6w 2026-12-25 1798210818\n"
     "[GNUPG:] REVKEYSIG 4905913278BC9062 Revo <revo@example.org>\n"
     "[GNUPG:] VALIDSIG 1E77BBE7583D161519A36C394905913278BC9062 2026-12-25 1798210818 0 4 0 22 10 00 "
     "1E77BBE7583D161519A36C394905913278BC9062\n"
     "[GNUPG:] KEYREVOKED\n"
     "[GNUPG:] TRUST_ULTIMATE 0 pgp\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] GOODMDC\n"
     "[GNUPG:] END_DECRYPTION\n",
     0, exit_signature_check, "This key has been revoked by its owner: the signature may have been forged."},
    {"expired signer",
     "[GNUPG:] PLAINTEXT 62 1583020800 letter\n"
     "[GNUPG:] PLAINTEXT_LENGTH 9\n"
     "[GNUPG:] NEWSIG exp@example.org\n"
     "[GNUPG:] KEYEXPIRED 1591012800\n"
     "[GNUPG:] KEY_CONSIDERED B5B7D435BCD8EF24CE5ACEFB8F708B5B26B7EF6B 0\n"
     "[GNUPG:] SIG_ID ZAIlg4SjSJxH+2kPAd4xuSPC8r4 2020-03-01 1583020800\n"
     "[GNUPG:] EXPKEYSIG 8F708B5B26B7EF6B Exp <exp@example.org>\n"
     "[GNUPG:] VALIDSIG B5B7D435BCD8EF24CE5ACEFB8F708B5B26B7EF6B 2020-03-01 1583020800 0 4 0 22 8 00 "
     "B5B7D435BCD8EF24CE5ACEFB8F708B5B26B7EF6B\n"
     "[GNUPG:] KEYEXPIRED 1591012800\n",
     0, exit_signature_check, "This key has expired: the signature is not counted as good."},
    // The unsigned block after a signed one, read alone (gpg --store -a):
    // nothing in it was decrypted or verified.
    {"unsigned literal block",
     "[GNUPG:] PLAINTEXT 62 1798210849 extra\n"
     "[GNUPG:] PLAINTEXT_LENGTH 12\n",
     0, exit_decryption, "(it is neither encrypted nor signed); nothing was written to 'out'."},
    // The same two joined in one packet stream: gpg stops after the first
    // text and finds the signature bad.
    {"unsigned piece after a signed one, in one stream",
     "[GNUPG:] PLAINTEXT 62 1798210849 letter\n"
     "[GNUPG:] PLAINTEXT_LENGTH 9\n"
     "[GNUPG:] ERROR proc_pkt.plaintext 89_BAD_DATA\n"
     "[GNUPG:] NEWSIG alice@example.org\n"
     "[GNUPG:] BADSIG E93F3BCE6DBBFC06 Alice <alice@example.org>\n"
     "[GNUPG:] FAILURE gpg-exit 33554433\n",
     2, exit_signature_check, "Bad signature from user \"Alice <alice@example.org>\""},
    {"nothing decrypted: for another key",
     "[GNUPG:] ENC_TO 0DE4BA0931082048 18 0\n"
     "[GNUPG:] NO_SECKEY 0DE4BA0931082048\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_FAILED\n"
     "[GNUPG:] END_DECRYPTION\n",
     2, exit_decryption, "You do not have the secret key needed to decrypt this file."},
    // AEAD as rnp writes it (EAX, then OCB) and gpg 2.2.40 reads it: no
    // AEAD algorithm named, the tag's check said as GOODMDC.
    {"AEAD (EAX)",
     "[GNUPG:] ENC_TO 61E6293D742ED673 18 0\n"
     "[GNUPG:] DECRYPTION_KEY A73426DB34455626F07A34B861E6293D742ED673 CB247ED93519DFBAAD2C426D558CC14A2EB36064 u\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 0 9 0\n"
     "[GNUPG:] PLAINTEXT 62 1799106637 t.txt\n"
     "[GNUPG:] PLAINTEXT_LENGTH 6\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] GOODMDC\n"
     "[GNUPG:] END_DECRYPTION\n",
     0, exit_ok, ""},
    {"AEAD (OCB), signed",
     "[GNUPG:] ENC_TO 61E6293D742ED673 18 0\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 0 9 0\n"
     "[GNUPG:] PLAINTEXT 62 1799106637 t.txt\n"
     "[GNUPG:] NEWSIG\n"
     "[GNUPG:] GOODSIG E93F3BCE6DBBFC06 Alice <alice@example.org>\n"
     "[GNUPG:] VALIDSIG 800AB9CE29B860AA1A4EF483E93F3BCE6DBBFC06 2026-12-25 1798210818 0 4 0 22 10 00 "
     "800AB9CE29B860AA1A4EF483E93F3BCE6DBBFC06\n"
     "[GNUPG:] TRUST_FULLY 0 pgp\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] GOODMDC\n"
     "[GNUPG:] END_DECRYPTION\n",
     0, exit_ok, "Good signature from user \"Alice <alice@example.org>\"."},
    // A gpg that names the AEAD algorithm (2 is OCB) is believed without
    // a GOODMDC.
    {"AEAD named",
     "[GNUPG:] ENC_TO 61E6293D742ED673 18 0\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 0 9 2\n"
     "[GNUPG:] PLAINTEXT 62 1799106637 t.txt\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] END_DECRYPTION\n",
     0, exit_ok, ""},
    // An MDC announced but never said to be good is no protection.
    {"MDC announced, not checked",
     "[GNUPG:] ENC_TO EA4B7485AB264945 18 0\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 2 9 0\n"
     "[GNUPG:] PLAINTEXT 62 1798210828 letter\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] END_DECRYPTION\n",
     0, exit_not_integrity_protected, "This message is not integrity protected"},
    // As read again with --ignore-mdc-error, once gpg refused them.
    {"no integrity protection",
     "[GNUPG:] ENC_TO EA4B7485AB264945 18 0\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 0 9 0\n"
     "[GNUPG:] PLAINTEXT 62 1798210828 letter\n"
     "[GNUPG:] PLAINTEXT_LENGTH 9\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] END_DECRYPTION\n",
     0, exit_not_integrity_protected, "This message is not integrity protected"},
    {"no integrity protection and the signer's key missing",
     "[GNUPG:] ENC_TO EA4B7485AB264945 18 0\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 0 9 0\n"
     "[GNUPG:] PLAINTEXT 62 1798210828 letter\n"
     "[GNUPG:] PLAINTEXT_LENGTH 9\n"
     "[GNUPG:] NEWSIG gone@example.org\n"
     "[GNUPG:] ERRSIG 209EC4790F51E358 22 10 00 1798210828 9 42007300EDA9EC9028D72973209EC4790F51E358\n"
     "[GNUPG:] NO_PUBKEY 209EC4790F51E358\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] END_DECRYPTION\n",
     2, exit_not_integrity_protected, "Key matching expected Key ID 0F51E358 not found"},
    // GnuPG 1.4 on a PGP 2.x message whose signer the home lacks: no
    // NEWSIG, and no integrity protection in PGP 2.x at all.
    {"PGP 2.x message, signer's key missing",
     "[GNUPG:] ENC_TO 966C50667E3D2A71 1 0\n"
     "[GNUPG:] GOOD_PASSPHRASE\n"
     "[GNUPG:] BEGIN_DECRYPTION\n"
     "[GNUPG:] DECRYPTION_INFO 0 1\n"
     "[GNUPG:] PLAINTEXT 74 825638400 known.txt\n"
     "[GNUPG:] PLAINTEXT_LENGTH 224\n"
     "[GNUPG:] ERRSIG 19E9759BC34D42D1 1 1 01 825638400 9\n"
     "[GNUPG:] NO_PUBKEY 19E9759BC34D42D1\n"
     "[GNUPG:] DECRYPTION_OKAY\n"
     "[GNUPG:] END_DECRYPTION\n",
     2, exit_not_integrity_protected, "Key matching expected Key ID C34D42D1 not found"},
};

TEST(BlockVerdict, RecordedRunsGiveTheirExitCodeAndSayWhy) {
  for (const auto& c : cases) {
    // All rows run through the same assertions, so the row's name has to be added to a failure
    // message to tell which run broke.
    SCOPED_TRACE(c.name);
    gpg_report r = read_status_lines(c.lines);
    // Both flags must be set by hand: judge_block fails at once when either is false, before it
    // looks at what the lines say, and each row would then end as a decryption failure.
    r.end.started = r.end.exited = true;
    r.end.value = c.gpg_exit;
    // Without a lookup no key is found, so the signer's name and ID come from the status lines
    // alone and the key size is printed as 0. The last two arguments come back in the expected
    // texts: the missing key is "not found in file 'pubring.kbx'", and a failure says nothing was
    // written to 'out'.
    const auto v = judge_block(r, nullptr, "pubring.kbx", "out");
    if (c.code == exit_decryption) {
      // An ASSERT leaves the whole test and not just this row, so the rows after a wrong one are
      // not run. It has to stop here because why() is read next, which needs a failure.
      ASSERT_FALSE(v);
      EXPECT_EQ(v.why().code, exit_decryption);
      EXPECT_NE(v.why().line.find(c.line), std::string::npos) << v.why().line;
      // A failed result holds no verdict, so the checks below, which reach through v, must be
      // skipped.
      continue;
    }
    ASSERT_TRUE(v) << v.why().line;
    EXPECT_EQ(v->code, c.code);
    // A substring is enough: the text also holds the heading, dates and key sizes, and a row names
    // just the sentence that explains its code.
    EXPECT_NE(v->said.find(c.line), std::string::npos) << v->said;
    // No warning ever reads as a good signature.
    if (c.code != exit_ok) {
      // The search is for the phrase that report_signature writes in its good case alone. A new
      // row that pairs a good signature with a text lacking integrity protection would trip this
      // check, since its code is not exit_ok though the phrase is rightly there.
      EXPECT_EQ(v->said.find("Good signature"), std::string::npos) << v->said;
    }
  }
}

// What the report channel is told of each recorded verdict, once the text
// is in place: what the block was, the validity beside a good signature,
// and what was not good by its own word.
TEST(BlockVerdict, EachVerdictIsOneFactForTheReportChannel) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int write_end = fcntl(ends[1], F_DUPFD, 40);
  close(ends[1]);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  setenv("SEALKIT_REPORT_FD", std::to_string(write_end).c_str(), 1);
  open_report_channel();
  auto told = [&](std::string lines, int gpg_exit) {
    gpg_report r = read_status_lines(lines);
    r.end.started = r.end.exited = true;
    r.end.value = gpg_exit;
    auto v = judge_block(r, nullptr, "pubring.kbx", "out");
    if (!v) return std::string("failed: ") + v.why().line;
    v->facts.send();
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
  };
  auto with_trust = [](const char* trust) {
    std::string lines = good_signed;
    return lines.replace(lines.find("TRUST_ULTIMATE"), 14, trust);
  };
  const std::string alice = "800AB9CE29B860AA1A4EF483E93F3BCE6DBBFC06";
  const std::string good = "DECRYPTED\nGOOD_SIGNATURE " + alice;
  EXPECT_EQ(told(good_signed, 0), good + " TRUST_ULTIMATE Alice <alice@example.org>\n");
  EXPECT_EQ(told(with_trust("TRUST_FULLY"), 0), good + " TRUST_FULLY Alice <alice@example.org>\n");
  EXPECT_EQ(told(with_trust("TRUST_MARGINAL"), 0), good + " TRUST_MARGINAL Alice <alice@example.org>\n");
  EXPECT_EQ(told(with_trust("TRUST_UNDEFINED"), 0), good + " TRUST_UNDEFINED Alice <alice@example.org>\n");
  const struct {
    const char* name;
    const char* fact;
  } others[] = {
      {"bad signature on a clear-signed text",
       "SIGNATURE_CHECKED\nBAD_SIGNATURE E93F3BCE6DBBFC06 Alice <alice@example.org>\n"},
      {"signer's key missing", "DECRYPTED\nNO_PUBLIC_KEY 209EC4790F51E358\n"},
      {"revoked signer",
       "DECRYPTED\nREVOKED_KEY 1E77BBE7583D161519A36C394905913278BC9062 Revo <revo@example.org>\n"},
      {"expired signer",
       "SIGNATURE_CHECKED\nEXPIRED_KEY B5B7D435BCD8EF24CE5ACEFB8F708B5B26B7EF6B Exp <exp@example.org>\n"},
      {"encrypted, not signed", "DECRYPTED\n"},
  };
  for (const auto& o : others) {
    SCOPED_TRACE(o.name);
    const verdict_case* c = nullptr;
    for (const auto& each : cases)
      if (std::string(each.name) == o.name) c = &each;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(told(c->lines, c->gpg_exit), o.fact);
  }
  // No channel for what runs after this in the same process.
  unsetenv("SEALKIT_REPORT_FD");
  open_report_channel();
  close(write_end);
  close(ends[0]);
}

// The signature itself verifies and just the trust in the key is changed, so the warning for a
// validity below 3 must appear without touching the exit code.
TEST(BlockVerdict, UncertifiedSignerIsWarnedOfAndStillGood) {
  std::string lines = good_signed;
  // 14 is the length of TRUST_ULTIMATE, and the new word is one letter longer, which replace
  // allows. If the word were gone from good_signed, find would give npos and replace would throw.
  lines.replace(lines.find("TRUST_ULTIMATE"), 14, "TRUST_UNDEFINED");
  gpg_report r = read_status_lines(lines);
  // The exit value is left at its default, which has to count as a clean end: judge_block refuses
  // a run that ended badly while all its signatures are good.
  r.end.started = r.end.exited = true;
  const auto v = judge_block(r, nullptr, "pubring.kbx", "out");
  ASSERT_TRUE(v);
  // report_signature adds the warning and then returns true, so the code stays at its initial
  // value.
  EXPECT_EQ(v->code, exit_ok);
  EXPECT_NE(v->said.find("not certified with a trusted"), std::string::npos) << v->said;
}

// A marginally valid signer is no more certified than an unknown one: the
// warning says so in PGP 2.6's words; a fully valid one gets none.
TEST(BlockVerdict, MarginalSignerGetsTheNotCertifiedLines) {
  const struct {
    const char* trust;
    const char* line;  // empty: no warning
  } rows[] = {
      {"TRUST_MARGINAL", "is not certified with enough trusted\nsignatures"},
      {"TRUST_NEVER", "is not certified with a trusted\nsignature"},
      {"TRUST_FULLY", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.trust);
    std::string lines = good_signed;
    lines.replace(lines.find("TRUST_ULTIMATE"), 14, row.trust);
    gpg_report r = read_status_lines(lines);
    r.end.started = r.end.exited = true;
    const auto v = judge_block(r, nullptr, "pubring.kbx", "out");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->code, exit_ok);
    if (*row.line) {
      EXPECT_NE(v->said.find(row.line), std::string::npos) << v->said;
    } else {
      EXPECT_EQ(v->said.find("WARNING"), std::string::npos) << v->said;
    }
  }
}

// gpg's own exit weighs: a good signature with exit 2 and no FAILURE line
// is no success, and nothing of its text may be written.
TEST(BlockVerdict, GoodSignatureWithGpgExit2IsNoSuccess) {
  gpg_report r = read_status_lines(good_signed);
  r.end.started = r.end.exited = true;
  r.end.value = 2;
  const auto v = judge_block(r, nullptr, "pubring.kbx", "out");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.why().code, exit_decryption);
}

// The signer is named as gpg named it (its valid user ID), not by the
// key's first user ID, which may be one revoked since.
TEST(BlockVerdict, SignerIsNamedAsGpgNamedItNotByTheKeysFirstUserId) {
  key_info key;
  key.fingerprint = "800AB9CE29B860AA1A4EF483E93F3BCE6DBBFC06";
  key.key_id = "E93F3BCE6DBBFC06";
  key.bits = 255;
  key.user_ids = {"Alice Old <old@example.org>", "Alice <alice@example.org>"};
  gpg_report r = read_status_lines(good_signed);
  r.end.started = r.end.exited = true;
  const auto v = judge_block(r, [&](const std::string&) { return std::optional<key_info>(key); },
                             "pubring.kbx", "out");
  ASSERT_TRUE(v);
  EXPECT_NE(v->said.find("Good signature from user \"Alice <alice@example.org>\"."), std::string::npos)
      << v->said;
  EXPECT_EQ(v->said.find("Alice Old"), std::string::npos) << v->said;
  EXPECT_NE(v->said.find("using 255-bit key"), std::string::npos) << v->said;
}

TEST(BlockVerdict, SignerNamedAsGpgNamedItMadePrintable) {
  // gpg writes a control as %XX; the terminal sees it escaped.
  gpg_report r = read_status_lines(
      "[GNUPG:] PLAINTEXT 74 0 \n"
      "[GNUPG:] NEWSIG\n"
      "[GNUPG:] BADSIG E93F3BCE6DBBFC06 Eve %1B[2J 100%25 <eve@example.org>\n");
  r.end.started = r.end.exited = true;
  // A non-zero exit is let through here because a text came out and its signature is bad. With no
  // signature at all the same exit would be a failure, and there would be no text to look at
  // below.
  r.end.value = 1;
  const auto v = judge_block(r, nullptr, "pubring.kbx", "out");
  ASSERT_TRUE(v);
  // This asks that the raw escape byte is gone, and leaves open how it is shown instead.
  EXPECT_EQ(v->said.find('\x1b'), std::string::npos) << v->said;
  // In the same name %25 must come out as a plain percent sign, so 100%25 reads 100%. That shows
  // the name is decoded before it is made printable, and not just passed on as gpg wrote it.
  EXPECT_NE(v->said.find("100% <eve@example.org>"), std::string::npos) << v->said;
}

TEST(BlockVerdict, GpgKilledOrNoTextWritesNothing) {
  gpg_report r = read_status_lines(good_signed);
  r.end.started = true;
  // The lines report a complete, well signed message, but a process that did not exit by itself
  // may have been cut off at any point. judge_block checks this first, so the good lines cannot
  // save the run.
  r.end.exited = false;
  r.end.value = 9;
  EXPECT_FALSE(judge_block(r, nullptr, "pubring.kbx", "out"));
  // A good signature without a PLAINTEXT line: the report has no text to hand over, and that is
  // decided before signatures are counted.
  gpg_report none = read_status_lines("[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG E93F3BCE6DBBFC06 Alice\n");
  // This run is marked as properly ended, so the failure can come from the missing text and not
  // from the check that stopped the first one.
  none.end.started = none.end.exited = true;
  EXPECT_FALSE(judge_block(none, nullptr, "pubring.kbx", "out"));
}

}  // namespace

// The status reader fed status lines as data, in the form gpg 2.2 and
// GnuPG 1.4 write them: what each run is judged to have done.
#include "driver/gpg_status.h"
#include "support/status_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds each row's status text to the reader and compares the flags and signature states that come
// out. Keywords read_status has no branch for (NEWSIG, KEY_CONSIDERED, NO_PUBKEY, END_DECRYPTION)
// stand among the lines as gpg writes them and must leave the report as it is.
TEST(GpgStatus, DecryptionsAndSignaturesAsRecorded) {
  struct row {
    const char* name;
    const char* lines;
    // The rows fill these by position, so a flag added or moved here has to be added or moved in
    // every row too; bools in the wrong order would still compile.
    bool encrypted, decrypted, plaintext, session_key, unprotected, no_secret_key, failure;
    // In the order gpg reported them, since the reader appends one entry for each verdict line;
    // empty when no verdict line came.
    std::vector<signature_state> signatures;
  } rows[] = {
      {"encrypted and signed, good",
       "[GNUPG:] ENC_TO 3F0D8B2E1C5A7D90 18 0\n"
       "[GNUPG:] USERID_HINT 3F0D8B2E1C5A7D90 Bob Test <bob@example.org>\n"
       "[GNUPG:] BEGIN_DECRYPTION\n"
       "[GNUPG:] DECRYPTION_INFO 2 9 0\n"
       "[GNUPG:] PLAINTEXT 62 1766620800 msg\n"
       "[GNUPG:] NEWSIG\n"
       "[GNUPG:] GOODSIG 6E2F1A0B9C8D7E6F Alice Test <alice@example.org>\n"
       "[GNUPG:] VALIDSIG 0123456789ABCDEF0123456789ABCDEF01234567 2026-12-25 1766620800 0 4 0 22 10 "
       "00 89ABCDEF0123456789ABCDEF0123456789ABCDEF\n"
       "[GNUPG:] TRUST_FULLY 0 pgp\n"
       "[GNUPG:] DECRYPTION_OKAY\n"
       "[GNUPG:] GOODMDC\n"
       "[GNUPG:] END_DECRYPTION\n",
       true, true, true, true, false, false, false, {signature_state::good}},
      {"bad signature on a clear-signed text",
       "[GNUPG:] NEWSIG\n"
       "[GNUPG:] KEY_CONSIDERED 0123456789ABCDEF0123456789ABCDEF01234567 0\n"
       "[GNUPG:] BADSIG 6E2F1A0B9C8D7E6F Alice Test <alice@example.org>\n"
       "[GNUPG:] PLAINTEXT 74 0\n"
       "[GNUPG:] FAILURE gpg-exit 33554433\n",
       false, false, true, false, false, false, false, {signature_state::bad}},
      {"signer's key missing",
       "[GNUPG:] NEWSIG\n"
       "[GNUPG:] ERRSIG 6E2F1A0B9C8D7E6F 22 10 01 1766620800 9 "
       "0123456789ABCDEF0123456789ABCDEF01234567\n"
       "[GNUPG:] NO_PUBKEY 6E2F1A0B9C8D7E6F\n"
       "[GNUPG:] PLAINTEXT 74 0\n",
       false, false, true, false, false, false, false, {signature_state::no_key}},
      {"revoked and expired signers",
       "[GNUPG:] NEWSIG\n"
       "[GNUPG:] REVKEYSIG 6E2F1A0B9C8D7E6F Alice\n"
       "[GNUPG:] NEWSIG\n"
       "[GNUPG:] EXPKEYSIG 1111222233334444 Old\n"
       "[GNUPG:] PLAINTEXT 74 0\n",
       false, false, true, false, false, false, false,
       {signature_state::revoked_key, signature_state::expired_key}},
      {"no secret key",
       "[GNUPG:] ENC_TO 3F0D8B2E1C5A7D90 18 0\n"
       "[GNUPG:] NO_SECKEY 3F0D8B2E1C5A7D90\n"
       "[GNUPG:] BEGIN_DECRYPTION\n"
       "[GNUPG:] DECRYPTION_FAILED\n"
       "[GNUPG:] END_DECRYPTION\n",
       true, false, false, false, false, true, true, {}},
      {"no integrity protection (PGP 2.x, GnuPG 1.4)",
       "[GNUPG:] ENC_TO 5A5A5A5A5A5A5A5A 1 0\n"
       "[GNUPG:] BEGIN_DECRYPTION\n"
       "[GNUPG:] DECRYPTION_INFO 0 1\n"
       "[GNUPG:] PLAINTEXT 62 820108800 msg\n"
       "[GNUPG:] DECRYPTION_OKAY\n"
       "[GNUPG:] END_DECRYPTION\n",
       true, true, true, true, true, false, false, {}},
      {"nothing OpenPGP", "[GNUPG:] NODATA 1\n[GNUPG:] FAILURE decrypt 58\n",
       false, false, false, false, false, false, true, {}},
  };
  for (const auto& r : rows) {
    const gpg_report got = read_status_lines(r.lines);
    EXPECT_EQ(got.encrypted, r.encrypted) << r.name;
    EXPECT_EQ(got.decrypted, r.decrypted) << r.name;
    EXPECT_EQ(got.plaintext, r.plaintext) << r.name;
    EXPECT_EQ(got.session_key, r.session_key) << r.name;
    // Decided by DECRYPTION_INFO alone. "0 1" has no third word, which reads as 0, so with a first
    // word of "0" nothing protects the text; "2 9 0" announces an MDC and gives false.
    EXPECT_EQ(got.unprotected, r.unprotected) << r.name;
    EXPECT_EQ(got.no_secret_key, r.no_secret_key) << r.name;
    // The bad signature row ends in "FAILURE gpg-exit" and still expects false, while "FAILURE
    // decrypt 58" counts as a failure.
    EXPECT_EQ(got.failure, r.failure) << r.name;
    // Has to stop the test, not just note the mismatch: the loop below indexes got.signatures by
    // the expected size and would read past its end.
    ASSERT_EQ(got.signatures.size(), r.signatures.size()) << r.name;
    for (std::size_t i = 0; i < r.signatures.size(); ++i) {
      // An ERRSIG line whose sixth word is 9 arrives here as no_key, not as error.
      EXPECT_EQ(got.signatures[i].state, r.signatures[i]) << r.name << " " << i;
    }
    // Both sides are true for an empty list, so "all good" does not mean that anything was signed.
    EXPECT_EQ(got.all_signatures_good(),
              std::all_of(r.signatures.begin(), r.signatures.end(),
                          [](signature_state s) { return s == signature_state::good; }))
        << r.name;
  }
}

// Integrity as gpg reports it: an MDC checked, or AEAD (gpg 2.2.40 reads
// rnp's EAX and OCB messages naming no AEAD algorithm, then says GOODMDC).
TEST(GpgStatus, IntegrityIsAnMdcOrAead) {
  // good_mdc is input, deciding whether a GOODMDC line is added; the other two are expected
  // results. They are no opposites: a message can announce nothing and still be protected, or
  // announce an MDC and not be.
  const struct {
    const char* name;
    const char* info;
    bool good_mdc, announced_nothing, protected_;
  } rows[] = {
      {"MDC", "2 9 0", true, false, true},
      {"AEAD EAX or OCB, as gpg 2.2.40 says it", "0 9 0", true, true, true},
      {"AEAD algorithm named (OCB)", "0 9 2", false, false, true},
      {"no MDC, no AEAD", "0 9 0", false, true, false},
      {"MDC announced, never said good", "2 9 0", false, false, false},
      {"PGP 2.x through GnuPG 1.4", "0 1", false, true, false},
  };
  for (const auto& row : rows) {
    std::string lines = "[GNUPG:] BEGIN_DECRYPTION\n[GNUPG:] DECRYPTION_INFO " +
                        std::string(row.info) + "\n[GNUPG:] PLAINTEXT 62 0 t\n" +
                        "[GNUPG:] DECRYPTION_OKAY\n";
    if (row.good_mdc) lines += "[GNUPG:] GOODMDC\n";
    const gpg_report r = read_status_lines(lines + "[GNUPG:] END_DECRYPTION\n");
    // GOODMDC does not clear this flag, so in the second row it stays true although the tag was
    // checked.
    EXPECT_EQ(r.unprotected, row.announced_nothing) << row.name;
    // An announced MDC is not enough without GOODMDC ("2 9 0" alone gives false), but a non-zero
    // AEAD number is ("0 9 2" gives true).
    EXPECT_EQ(r.integrity_protected(), row.protected_) << row.name;
  }
}

TEST(GpgStatus, SignatureDetailsComeFromTheirOwnLines) {
  // VALIDSIG and TRUST_ lines fill in the last signature in the list, so they must follow their
  // own verdict line. NEWSIG adds no entry; GOODSIG and ERRSIG do.
  const gpg_report r = read_status_lines(
      "[GNUPG:] NEWSIG\n"
      "[GNUPG:] GOODSIG 6E2F1A0B9C8D7E6F Alice\n"
      "[GNUPG:] VALIDSIG AAAA1111 2026-12-25 1766620800 0 4 0 22 10 00 BBBB2222\n"
      "[GNUPG:] TRUST_UNDEFINED 0 pgp\n"
      "[GNUPG:] NEWSIG\n"
      "[GNUPG:] ERRSIG 1111222233334444 1 2 00 820108800 5\n");
  ASSERT_EQ(r.signatures.size(), 2u);
  EXPECT_EQ(r.signatures[0].fingerprint, "AAAA1111");
  // The tenth word of VALIDSIG, number 9 counted from 0.
  EXPECT_EQ(r.signatures[0].primary, "BBBB2222");
  EXPECT_EQ(r.signatures[0].timestamp, 1766620800);
  // TRUST_UNDEFINED is none of the four levels with a number of their own, so it gives 0, unknown.
  EXPECT_EQ(r.signatures[0].validity, 0);
  // An error other than a missing key, with no fingerprint given.
  EXPECT_EQ(r.signatures[1].state, signature_state::error);
  // Only code 9 turns the state into no_key; 5 is kept beside the plain error state.
  EXPECT_EQ(r.signatures[1].error_code, 5);
  EXPECT_EQ(r.signatures[1].key_id, "1111222233334444");
  EXPECT_EQ(r.signatures[1].fingerprint, "");
  EXPECT_EQ(r.signatures[1].timestamp, 820108800);
}

// Signing, encrypting and importing, and a key edit's wrong pass phrase,
// which gpg names only in an ERROR line.
TEST(GpgStatus, OtherRunsAsRecorded) {
  // 67108875 is 4 * 16777216 + 11: the low 16 bits leave code 11, the wrong pass phrase, whatever
  // source the high bits name.
  gpg_report r = read_status_lines(
      "[GNUPG:] USERID_HINT 69F5473BB2FB6D81 Carol Test <carol@example.org>\n"
      "[GNUPG:] NEED_PASSPHRASE 69F5473BB2FB6D81 69F5473BB2FB6D81 22 0\n"
      "[GNUPG:] ERROR keysig 67108875\n");
  // Everything after the first blank, so the blanks inside the user ID are kept.
  EXPECT_EQ(r.hint, "Carol Test <carol@example.org>");
  EXPECT_TRUE(r.bad_passphrase);
  EXPECT_FALSE(read_status_lines("[GNUPG:] ERROR keylist.getkey 17\n").bad_passphrase);

  // Assigning a new report drops all that the earlier lines set. A failure and finished steps can
  // stand in one report, as no flag here clears another.
  r = read_status_lines(
      "[GNUPG:] INV_RECP 0 nobody\n[GNUPG:] FAILURE encrypt 53\n[GNUPG:] SIG_CREATED S 22 10 00 1 F\n"
      "[GNUPG:] END_ENCRYPTION\n");
  EXPECT_TRUE(r.invalid_recipient);
  EXPECT_TRUE(r.signature_made);
  EXPECT_TRUE(r.encryption_done);
  EXPECT_TRUE(r.failure);

  r = read_status_lines(
      "[GNUPG:] IMPORT_OK 1 AAAA\n[GNUPG:] IMPORT_OK 0 BBBB\n[GNUPG:] IMPORT_OK 16 CCCC\n"
      "[GNUPG:] IMPORT_RES 3 0 1 0 1 0 0 0 0 1 1 0 0 0 0\n");
  // BBBB has reason 0, an unchanged key, and is left out; any other reason, such as 16, keeps the
  // fingerprint.
  EXPECT_EQ(r.imported, (std::vector<std::string>{"AAAA", "CCCC"}));
  // The numbers are read up to the first missing word, so zeros, trailing ones too, keep their
  // places and each count can be found by its position.
  EXPECT_EQ(r.import_counts, (std::vector<long long>{3, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
  // Lines that are not status lines are no part of the report.
  EXPECT_FALSE(read_status_lines("PLAINTEXT\n[GNUPG:]PLAINTEXT\n").plaintext);
}

}  // namespace

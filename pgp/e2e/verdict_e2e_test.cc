// What a decryption or a signature check concludes, against the machine's
// gpg with throwaway keys: one block read and written, the exit code that
// block gives, a bad signature's signer named, a key file that is no
// message, and -ka refusing secret keys and broken armour.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/test_homes.h"

namespace {

// The plaintext that most tests compare byte for byte with what was written to "out". It has to
// contain "noon": the bad signature test replaces that word, and std::string::replace throws if
// the search finds nothing.
const std::string letter = "Dear Bob,\nthe meeting is at noon.\n";
// Loopback mode takes the passphrase from the option, so gpg never stops to ask at a terminal or
// in a dialogue.
const std::string quiet_options[] = {"--batch", "--pinentry-mode", "loopback", "--passphrase", ""};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Puts the shared options in front, because gpg expects options before a command's own arguments:
// {"--import"} becomes --batch, --pinentry-mode and so on, with --import last. The list is taken
// by value, so the caller's copy stays as it was.
std::vector<std::string> quietly(std::vector<std::string> args) {
  args.insert(args.begin(), std::begin(quiet_options), std::end(quiet_options));
  return args;
}

// Alice's letter to Bob, signed and encrypted.
std::string signed_to_bob() {
  gnupg_home alice("alice");
  // Without the "always" trust model gpg in batch mode would refuse to encrypt to a key it has no
  // trust path for.
  const run_result r = run_gpg(alice.path(), quietly({"--trust-model", "always", "--armor", "--sign",
                                                      "--encrypt", "-r", "bob"}), letter);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns one. A failure is recorded and the caller carries on with whatever gpg
  // wrote.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// A literal text anyone can make: neither encrypted nor signed.
std::string unsigned_block(const std::string& text) {
  gnupg_home empty("empty");
  // --store only packs the text into a literal data packet, so it needs no key and an empty home
  // will do.
  const run_result r = run_gpg(empty.path(), quietly({"--armor", "--store"}), text);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// sealkit-pgp on a file holding text, writing to "out" in work.
run_result read_file(const gnupg_home& home, const scratch_dir& work, const std::string& text) {
  write_text(work.file("in.asc"), text);
  return run_pgp(home, work.path(), {"+batchmode", "+force", "in.asc", "out"});
}

TEST(Verdict, UnsignedBlockNeverRidesOnAGoodSignature) {
  gnupg_home bob("bob");
  const std::string good = signed_to_bob();
  const std::string forged = unsigned_block("Pay Mallory.\n");
  for (const bool forged_first : {false, true}) {
    SCOPED_TRACE(forged_first ? "forged block first" : "forged block after");
    scratch_dir work;
    // Both blocks go into one file, in either order. The signed one must decide the verdict
    // wherever it stands.
    const run_result r = read_file(bob, work, forged_first ? forged + good : good + forged);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Exact equality also shows that none of the forged text was joined to the signed letter.
    EXPECT_EQ(read_text(work.file("out")), letter);
    EXPECT_TRUE(has(r.out, "Good signature from user \"Alice Test <alice@example.org>\".")) << r.out;
    if (forged_first) {
      EXPECT_TRUE(has(r.out, "Block 1 of 'in.asc' was passed over")) << r.out;
    } else {
      EXPECT_TRUE(has(r.out, "1 further block in 'in.asc' left unread")) << r.out;
    }
  }
  // Alone, the forged block is nothing decrypted or verified.
  scratch_dir work;
  // A marker written beforehand. The run is given +force, so finding "kept" afterwards shows that
  // the output was left alone and not merely that nothing new appeared.
  write_text(work.file("out"), "kept\n");
  const run_result r = read_file(bob, work, forged);
  EXPECT_EQ(r.exit_code, 31) << r.out << r.err;
  EXPECT_EQ(read_text(work.file("out")), "kept\n");
}

// A key of its own home, which signs the letter; its public key (and,
// later, news of it) goes to Bob.
struct signer {
  // Holds the secret key, so it must live until the signing and the export are done. The
  // unique_ptr makes a signer movable but not copyable.
  std::unique_ptr<gnupg_home> home = std::make_unique<gnupg_home>("empty");
  std::string fpr;
};

// The words in "when" are gpg options placed ahead of the command, such as a faked clock. An
// expiry of "0" makes a key that does not expire.
signer make_signer(const std::string& uid, const std::vector<std::string>& when = {},
                   const std::string& expiry = "0") {
  signer s;
  std::vector<std::string> args = when;
  args.insert(args.end(), {"--quick-gen-key", uid, "future-default", "default", expiry});
  EXPECT_EQ(run_gpg(s.home->path(), quietly(args)).exit_code, 0);
  const run_result list = run_gpg(s.home->path(), {"--with-colons", "--list-keys", uid});
  const auto at = list.out.find("\nfpr:::::::::");
  // The searched text is 13 characters long: a newline, "fpr" and nine colons. The 40 hex digits
  // after it are the fingerprint. The first match belongs to the primary key, as subkeys are
  // listed after it. With no match fpr stays empty.
  if (at != std::string::npos) s.fpr = list.out.substr(at + 13, 40);
  return s;
}

std::string signed_by(const signer& s, const std::vector<std::string>& when = {}) {
  std::vector<std::string> args = when;
  args.insert(args.end(), {"--armor", "--sign", "-u", s.fpr});
  const run_result r = run_gpg(s.home->path(), quietly(args), letter);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

void give_to(const gnupg_home& home, const std::string& armour) {
  EXPECT_EQ(run_gpg(home.path(), quietly({"--import"}), armour).exit_code, 0);
}

TEST(Verdict, RevokedOrExpiredSignerIsNoGoodSignature) {
  gnupg_home bob("bob");
  // gpg itself ends with 0 for both: the verdict is read from its status.
  signer revoked = make_signer("Revo Test <revo@example.org>");
  // Signed before the revocation is used, and the certificate is later imported only into Bob's
  // home, so the signer's own key stays usable here.
  const std::string by_revoked = signed_by(revoked);
  give_to(bob, run_gpg(revoked.home->path(), {"--armor", "--export", revoked.fpr}).out);
  std::string cert = read_text(revoked.home->path() + "/openpgp-revocs.d/" + revoked.fpr + ".rev");
  // gpg puts a colon before the armour's dashes in the certificate it stores, to prevent an import
  // by accident. ":-----BEGIN" becomes "-----BEGIN". After an erase the position holds a dash, so
  // the search moves on to the next colon.
  for (auto at = cert.find(":-----"); at != std::string::npos; at = cert.find(":-----", at)) cert.erase(at, 1);
  give_to(bob, cert);

  // Key and signature are both made under this faked date, while the key is valid until June 2020.
  // Bob reads with the real clock, by which it has expired.
  const std::vector<std::string> back_then = {"--faked-system-time", "20200101T000000"};
  signer expired = make_signer("Exp Test <exp@example.org>", back_then, "2020-06-01");
  const std::string by_expired = signed_by(expired, back_then);
  give_to(bob, run_gpg(expired.home->path(), {"--armor", "--export", expired.fpr}).out);

  const struct {
    // A reference, so the strings must outlive the table; both are locals of this test.
    const std::string& text;
    const char* line;
  } cases[] = {
      {by_revoked, "This key has been revoked by its owner: the signature may have been forged."},
      {by_expired, "This key has expired: the signature is not counted as good."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    scratch_dir work;
    const run_result r = read_file(bob, work, c.text);
    EXPECT_EQ(r.exit_code, 30) << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
    EXPECT_FALSE(has(r.out, "Good signature")) << r.out;
    // The text is still written out: the doubt about the signer shows in the exit code and the
    // message, not in a withheld file.
    EXPECT_EQ(read_text(work.file("out")), letter);
  }
}

TEST(Verdict, BadSignatureNamesItsSigner) {
  gnupg_home alice("alice");
  const run_result made = run_gpg(alice.path(), quietly({"--armor", "--clearsign"}), letter);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::string changed = made.out;
  // Only the readable text changes, and the signature's armour stays intact. The block therefore
  // still parses, and the check fails on the hash.
  changed.replace(changed.find("noon"), 4, "nine");
  gnupg_home bob("bob");
  scratch_dir work;
  const run_result r = read_file(bob, work, changed);
  EXPECT_EQ(r.exit_code, 30) << r.out << r.err;
  // Dropping 32 of the 40 hex digits leaves the last eight, the short form of the key ID.
  const std::string id = fingerprint("alice").substr(32);
  EXPECT_TRUE(has(r.out, "Bad signature from user \"Alice Test <alice@example.org>\", key ID " + id + "."))
      << r.out;
}

// AEAD (EAX, OCB) as rnp writes it, which gpg reads: protected, exit 0.
TEST(Verdict, AeadMessagesAreIntegrityProtected) {
  scratch_dir rnp_home;
  const run_result imported =
      run_command({"/usr/bin/rnpkeys", "--homedir", rnp_home.path(), "--import", public_key_file("bob")});
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  write_text(rnp_home.file("letter.txt"), letter);
  gnupg_home bob("bob");
  for (const std::string mode : {"EAX", "OCB"}) {
    SCOPED_TRACE(mode);
    // This is the path of the file rnp writes, not the armoured text itself, which is read back
    // further down.
    const std::string armour = rnp_home.file(mode + ".asc");
    const run_result made =
        run_command({"/usr/bin/rnp", "--homedir", rnp_home.path(), "--encrypt", "-r", "bob@example.org",
                     "--aead=" + mode, "--armor", "--output", armour, rnp_home.file("letter.txt")});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    scratch_dir work;
    const run_result r = read_file(bob, work, read_text(armour));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "not integrity protected")) << r.out;
    EXPECT_EQ(read_text(work.file("out")), letter);
  }
}

TEST(Verdict, KeyBlockAloneIsNothingDecrypted) {
  gnupg_home bob("bob");
  scratch_dir work;
  // The same marker check as for the lone unsigned block: a file with nothing to decrypt must not
  // replace an existing output.
  write_text(work.file("out"), "kept\n");
  const run_result r = read_file(bob, work, read_text(public_key_file("dave")));
  EXPECT_EQ(r.exit_code, 31) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "holds no message to decrypt or verify")) << r.err;
  EXPECT_EQ(read_text(work.file("out")), "kept\n");
}

// -ka refuses a file with secret key material, armoured or binary, and a
// public key block whose armour does not decode: the file and the reason
// are named, and nothing of the file reaches the keyring.
TEST(Verdict, KeyFilesWithSecretKeysOrBrokenArmourAreRefused) {
  gnupg_home alice("alice");
  const run_result secret = run_gpg(alice.path(), quietly({"--armor", "--export-secret-keys", fingerprint("alice")}));
  ASSERT_EQ(secret.exit_code, 0) << secret.err;
  const run_result binary = run_gpg(alice.path(), quietly({"--export-secret-keys", fingerprint("alice")}));
  ASSERT_EQ(binary.exit_code, 0) << binary.err;
  std::string relabelled = secret.out;
  for (const char* edge : {"BEGIN PGP PRIVATE KEY BLOCK", "END PGP PRIVATE KEY BLOCK"}) {
    std::string to = edge;
    to.replace(to.find("PRIVATE"), 7, "PUBLIC");
    // Only the two label lines change, so the packets inside are still secret ones and the
    // checksum, which covers the data alone, still matches. The length comes from the old label
    // because "PUBLIC" is one letter shorter than "PRIVATE".
    relabelled.replace(relabelled.find(edge), std::string(edge).size(), to);
  }
  const std::string dave = read_text(public_key_file("dave"));
  std::string bad_sum = dave;
  // Skips the newline and the equals sign to reach the first character of the checksum. This
  // relies on the key file having a checksum line.
  const auto sum = bad_sum.find("\n=") + 2;
  // Swapping in A or B always changes the character yet keeps it valid base64, so the checksum is
  // the only thing wrong.
  bad_sum[sum] = bad_sum[sum] == 'A' ? 'B' : 'A';
  std::string bad_base64 = dave;
  // The blank line ends the armour headers, and an offset of 3 lands after the first data
  // character: "mQ" would become "m!Q". The exclamation mark is not in the base64 alphabet.
  bad_base64.insert(bad_base64.find("\n\n") + 3, "!");
  const struct {
    const char* what;
    std::string content;
    const char* why;
  } cases[] = {
      {"secret packets under a public label", relabelled + dave,
       "a key block labelled public holds secret key packets"},
      {"a secret key block beside a public one", dave + secret.out, "it holds a secret key block"},
      {"binary secret keys", binary.out, "it holds secret key packets"},
      {"a PGP 2.6 secret key, armoured", read_text(std::string(SEALKIT_PGP2_FIXTURES) + "/quinn-secret.asc"),
       "it holds a secret key block"},
      {"a bad checksum", bad_sum, "the armour of a public key block does not decode (bad checksum)"},
      {"bad base64", bad_base64, "the armour of a public key block does not decode (bad base64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new home for each case, so a key added by one could not be mistaken for the work of
    // another.
    gnupg_home empty("empty");
    scratch_dir work;
    write_text(work.file("keys.asc"), c.content);
    const run_result r = run_pgp(empty, work.path(), {"-ka", "keys.asc"});
    EXPECT_EQ(r.exit_code, 12) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "Key file 'keys.asc' is refused: " + std::string(c.why) +
                                       ". Nothing was added."))
        << r.out << r.err;
    EXPECT_EQ(run_gpg(empty.path(), {"--with-colons", "--list-secret-keys"}).out.find("sec:"), std::string::npos);
    EXPECT_EQ(run_gpg(empty.path(), {"--with-colons", "--list-keys"}).out.find("pub:"), std::string::npos);
  }
  // The public key alone is added.
  gnupg_home empty("empty");
  scratch_dir work;
  // The counterpart to the refusals: the same command and file name succeed with the unaltered
  // key, so it was the content that was refused.
  write_text(work.file("keys.asc"), dave);
  EXPECT_EQ(run_pgp(empty, work.path(), {"-ka", "keys.asc"}).exit_code, 0);
}

}  // namespace

namespace {

std::string pgp2_fixture(const std::string& name) { return std::string(SEALKIT_PGP2_FIXTURES) + "/" + name; }

// A PGP 2.x message (read by GnuPG 1.4) whose signer the home lacks: the
// text is written with the warning, as for any message, never 31.
TEST(Verdict, Pgp2MessageFromAnUnknownSignerIsAWarning) {
  gnupg_home home("alice");
  scratch_dir keys;
  // ASSERT, because without these keys the read below would fail for a reason that has nothing to
  // do with the unknown signer.
  ASSERT_EQ(run_pgp(home, keys.path(), {"-ka", pgp2_fixture("secring.pgp")}).exit_code, 0);
  scratch_dir work;
  const run_result r = read_file(home, work, read_text(pgp2_fixture("signed-by-quinn-to-pat.asc")));
  EXPECT_EQ(r.exit_code, 32) << r.out << r.err;  // PGP 2.x had no integrity protection
  EXPECT_TRUE(has(r.out, "Key matching expected Key ID C34D42D1 not found")) << r.out;
  // Compared with a stored text instead of the shared letter, since this message is a fixed file
  // and not made during the run.
  EXPECT_EQ(read_text(work.file("out")), read_text(pgp2_fixture("known-text.txt")));
}

}  // namespace

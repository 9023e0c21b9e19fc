// sealkit-pgp with the PGP 2.x world: messages without integrity
// protection, version 3 keys, PGP 2.6 keyrings and messages, against the
// machine's gpg and gpg1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/pgp2_armour.h"
#include "e2e/test_homes.h"

namespace fs = std::filesystem;

namespace {

// Decrypted output is compared with this text byte for byte, so a changed line end or a lost last
// newline fails a test as surely as a wrong word.
const std::string letter = "Dear Bob,\nthe meeting is at noon.\nAlice\n";
const char* const unprotected_line =
    "This message is not integrity protected: it may have been changed on the way.";

// Gives a fixture's contents, where fixture_path gives its name for commands that open the file
// themselves. The macro is made a std::string first because two string literals cannot be joined
// with +.
std::string fixture(const std::string& name) {
  return read_text(std::string(SEALKIT_PGP2_FIXTURES) + "/" + name);
}
std::string fixture_path(const std::string& name) {
  return std::string(SEALKIT_PGP2_FIXTURES) + "/" + name;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A message that gpg writes without integrity protection, from alice to bob.
std::string rfc2440_message(const std::string& to) {
  gnupg_home alice("alice");
  // --rfc2440 is what leaves the integrity protection out. --trust-model always is needed since
  // batch mode cannot ask whether an uncertified key may be used.
  const run_result r = run_gpg(alice.path(), {"--batch", "--trust-model", "always", "--rfc2440",
                                              "--armor", "--encrypt", "-r", to}, letter);
  // EXPECT and not ASSERT, here as in added(): gtest's ASSERT macros return without a value and so
  // do not compile in a function that returns one. After a failure the caller goes on with
  // whatever gpg wrote.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Adds a fixture's keys with -ka; returns the output.
std::string added(const gnupg_home& home, const std::string& name) {
  scratch_dir work;
  const run_result r = run_pgp(home, work.path(), {"-ka", fixture_path(name)});
  EXPECT_EQ(r.exit_code, 0) << name << ": " << r.out << r.err;
  return r.out;
}

// gpg1 on a throwaway home of its own, with Pat's PGP 2.6 keyrings.
run_result gpg1_as_pat(const std::vector<std::string>& args, const std::string& input) {
  scratch_dir home;
  // The keyrings take the names GnuPG 1 looks for in its home directory. They are copies, so
  // nothing gpg1 writes there reaches the fixtures.
  fs::copy_file(fixture_path("pubring.pgp"), home.file("pubring.gpg"));
  fs::copy_file(fixture_path("secring.pgp"), home.file("secring.gpg"));
  scratch_dir work;
  write_text(work.file("in.asc"), input);
  // Status lines go to descriptor 1, the same stream as the plain text, so a caller finds both
  // DECRYPTION_INFO and the decrypted letter in r.out.
  std::vector<std::string> all = {"--batch", "--no-options", "--homedir", home.path(),
                                  "--status-fd", "1", "--allow-weak-digest-algos"};
  all.insert(all.end(), args.begin(), args.end());
  // The input file goes last, after the caller's command such as --decrypt, which takes it as its
  // operand.
  all.push_back(work.file("in.asc"));
  std::string command = "gpg1";
  // The quotes keep the shell from splitting or expanding an argument. An argument must not hold a
  // single quote itself, as that would end the quoting early.
  for (const auto& a : all) command += " '" + a + "'";
  // Errors join the output, so r.err stays empty and failure messages print r.out alone.
  command += " 2>&1";
  run_result r;
  FILE* p = popen(command.c_str(), "r");
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  // pclose comes after the loop has read to the end of the output. It returns a wait status and
  // not an exit code, hence WEXITSTATUS; a shell that finds no gpg1 gives 127.
  r.exit_code = WEXITSTATUS(pclose(p));
  return r;
}

TEST(Pgp2Integrity, MessageWithoutProtectionDecryptsWithTheWarning) {
  const std::string armour = rfc2440_message("bob");
  gnupg_home bob("bob");
  std::string plain;
  // The same message kind is read twice in this test: without protection the text comes out but
  // the exit code is 32, with protection it is 0. A caller can thus tell the two apart without
  // reading the output.
  const run_result r = opened(bob, armour, plain);
  EXPECT_EQ(r.exit_code, 32) << r.err;
  EXPECT_EQ(plain, letter);
  EXPECT_TRUE(has(r.out, unprotected_line)) << r.out;

  // A protected message says nothing of the kind.
  gnupg_home alice("alice");
  const run_result sealed =
      run_gpg(alice.path(), {"--batch", "--trust-model", "always", "--armor", "--encrypt", "-r",
                             "bob"}, letter);
  const run_result ok = opened(bob, sealed.out, plain);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_FALSE(has(ok.out, unprotected_line));
}

// A message that has protection and fails it is never retried without.
TEST(Pgp2Integrity, ProtectedMessageThatWasChangedFails) {
  gnupg_home alice("alice");
  // No --armor here: the output must be raw packets, for the byte changed below to belong to the
  // message. Near the end of an armoured one stands the END line.
  const run_result sealed = run_gpg(
      alice.path(), {"--batch", "--trust-model", "always", "--encrypt", "-r", "bob"}, letter);
  ASSERT_EQ(sealed.exit_code, 0);
  std::string changed = sealed.out;
  // Inside the integrity check itself, which ends the message: gpg told
  // to ignore its failure would give the text as if nothing had happened.
  changed[changed.size() - 5] ^= 0x01;
  gnupg_home bob("bob");
  scratch_dir work;
  write_text(work.file("sealkit.tmp"), changed);
  // The output file exists beforehand with known words, and +force permits replacing it. Finding
  // those words afterwards shows that a failed decryption neither empties nor overwrites it.
  write_text(work.file("msg"), "reply being written\n");
  const run_result r = run_pgp(bob, work.path(), {"+force", "sealkit.tmp", "msg"});
  EXPECT_EQ(r.exit_code, 31) << r.out << r.err;
  // The warning belongs to messages that never had protection. Seeing it here would mean the
  // broken message had been taken for one of those.
  EXPECT_FALSE(has(r.out, unprotected_line));
  EXPECT_EQ(read_text(work.file("msg")), "reply being written\n");
}

// The pass phrase is asked once: the refusal is no wrong phrase.
TEST(Pgp2Integrity, PassPhraseOnceForAMessageWithoutProtection) {
  const std::string armour = rfc2440_message("carol");
  gnupg_home carol("carol");
  scratch_dir work;
  write_text(work.file("sealkit.tmp"), armour);
  // Carol's key has a pass phrase, so this runs on a terminal where the prompt can be answered.
  // Only one answer is sent: the run has to end with 32 on that alone.
  pty_session s(carol, work.path(), {"+force", "sealkit.tmp", "msg"});
  ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
  s.send_line(carol_phrase);
  EXPECT_EQ(s.finish(), 32) << s.transcript();
  EXPECT_FALSE(has(s.transcript(), "Bad pass phrase")) << s.transcript();
  EXPECT_EQ(read_text(work.file("msg")), letter);
}

TEST(Pgp2Keys, KeyBlockAndKeyringAddedAndListed) {
  // The same key comes once as an armoured block and once as a binary keyring. Each round has a
  // new home, so the second add does not meet a key that is already there.
  for (const char* source : {"pat-public.asc", "pubring.pgp"}) {
    gnupg_home home("alice");
    const std::string out = added(home, source);
    EXPECT_TRUE(has(out, "pgp2-pubring.gpg")) << out;
    EXPECT_TRUE(has(out, "1024/7E3D2A71 1995/07/01 Pat Twosix <pat@example.org>")) << out;
    scratch_dir work;
    const run_result list = run_pgp(home, work.path(), {"-kv"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    // gpg 2's keys and then GnuPG 1.4's, one count.
    EXPECT_TRUE(has(list.out, "Alice Test")) << list.out;
    EXPECT_TRUE(has(list.out, "pub  1024/7E3D2A71 1995/07/01 Pat Twosix <pat@example.org>\n"))
        << list.out;
    // Pat's key is one of the five; the other four are those gpg 2 holds in Alice's home. A
    // listing that counted each engine by itself would not show this total.
    EXPECT_TRUE(has(list.out, "5 matching keys found.")) << list.out;
    // PGP's way of naming a key, by the end of its key ID.
    EXPECT_TRUE(has(run_pgp(home, work.path(), {"-kv", "0x7E3D2A71"}).out, "1 matching key found."));
    // gpg 2 never sees GnuPG 1.4's keyring.
    EXPECT_FALSE(has(run_gpg(home.path(), {"--list-keys"}).out, "Pat Twosix"));
  }
}

TEST(Pgp2Keys, MixedBlockGoesToBothEngines) {
  gnupg_home home("empty");
  scratch_dir work;
  // Two armoured blocks stand one after the other in a single file: Dave's key is for gpg 2,
  // Quinn's version 3 key for GnuPG 1.4. Handing the whole file to one engine would lose a key.
  write_text(work.file("keys.asc"), read_text(public_key_file("dave")) + fixture("quinn-public.asc"));
  const run_result r = run_pgp(home, work.path(), {"-ka", "keys.asc"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(run_gpg(home.path(), {"--list-keys"}).out, "dave@example.org"));
  const run_result list = run_pgp(home, work.path(), {"-kv"});
  EXPECT_TRUE(has(list.out, "Dave Test")) << list.out;
  EXPECT_TRUE(has(list.out, "1024/C34D42D1 1995/07/01 Quinn Oldkey")) << list.out;
  // The total is one key from each engine, so the home held none before and neither key was added
  // twice.
  EXPECT_TRUE(has(list.out, "2 matching keys found.")) << list.out;
}

// The front end's A and L name its keyring: PGP 2.x keys still go to
// GnuPG 1.4's keyring in the home, and are seen there with that ring.
TEST(Pgp2Keys, AddedForARingAndSeenWithIt) {
  gnupg_home home("empty");
  scratch_dir work;
  run_result r = run_pgp(home, work.path(), {"-ka", fixture_path("quinn-public.asc"), "ring.kbx"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = run_pgp(home, work.path(), {"-kv", "ring.kbx"});
  EXPECT_TRUE(has(r.out, "Quinn Oldkey")) << r.out << r.err;
  // +force stands in for the answer to the removal question, as run_pgp has no terminal here to
  // type it on. The ring named is ring.kbx, yet the key has to go from GnuPG 1.4's keyring, which
  // the next listing checks.
  r = run_pgp(home, work.path(), {"+force", "-kr", "quinn", "ring.kbx"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = run_pgp(home, work.path(), {"-kv", "ring.kbx"});
  EXPECT_TRUE(has(r.out, "0 matching keys found.")) << r.out << r.err;
}

// A PGP 2.6 key block met while reading a file is listed and offered.
TEST(Pgp2Keys, KeyBlockInAFileReadIsOffered) {
  gnupg_home home("empty");
  scratch_dir work;
  // The line before the block is ordinary text, so the key has to be found inside the file and not
  // just at its start.
  write_text(work.file("sealkit.tmp"), "Quinn's key:\n" + fixture("quinn-public.asc"));
  pty_session s(home, work.path(), {"+force", "sealkit.tmp", "msg"});
  ASSERT_TRUE(s.expect("pub  1024/C34D42D1 1995/07/01 Quinn Oldkey <quinn@example.org>"))
      << s.transcript();
  // The question follows the listing, so the user sees which key is meant before answering, and it
  // names the keyring that will be written.
  ASSERT_TRUE(s.expect("pgp2-pubring.gpg' (y/N)? ")) << s.transcript();
  s.send_line("y");
  EXPECT_EQ(s.finish(), 31) << s.transcript();  // added; nothing decrypted
  const run_result list = run_pgp(home, work.path(), {"-kv", "quinn"});
  EXPECT_TRUE(has(list.out, "1 matching key found.")) << list.out;
}

// A RING operand that is a PGP 2.6 keyring is read, and written, as one.
TEST(Pgp2Keys, Pgp26KeyringAsTheRing) {
  gnupg_home home("empty");
  scratch_dir work;
  // A copy, because the commands below change the ring. It holds Pat alone at first, then Pat and
  // Quinn after -ka, then Quinn alone after -kr, and each step relies on the one before.
  fs::copy_file(fixture_path("pubring.pgp"), work.file("PUBRING.PGP"));
  run_result r = run_pgp(home, work.path(), {"-kv", "PUBRING.PGP"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Key ring: 'PUBRING.PGP'")) << r.out;
  EXPECT_TRUE(has(r.out, "Pat Twosix")) << r.out;
  EXPECT_TRUE(has(r.out, "1 matching key found.")) << r.out;

  r = run_pgp(home, work.path(), {"-ka", fixture_path("quinn-public.asc"), "PUBRING.PGP"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The output is named without an extension; with armour on, the file read back below is
  // quinn-out.asc.
  r = run_pgp(home, work.path(), {"-kxa", "quinn", "quinn-out", "PUBRING.PGP"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(read_text(work.file("quinn-out.asc")).starts_with("-----BEGIN PGP PUBLIC KEY BLOCK"));
  r = run_pgp(home, work.path(), {"+force", "-kr", "pat", "PUBRING.PGP"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = run_pgp(home, work.path(), {"-kv", "PUBRING.PGP"});
  EXPECT_TRUE(has(r.out, "Quinn Oldkey")) << r.out;
  EXPECT_FALSE(has(r.out, "Pat Twosix")) << r.out;
  // Nothing went to the home's keyrings.
  EXPECT_FALSE(fs::exists(home.path() + "/pgp2-pubring.gpg"));
}

// The extracted key is compared with the fixture as decoded bytes, since armour headers may
// differ, and only over the first 140. The fallbacks for a block that cannot be decoded differ, ""
// against "-", so two failures do not pass as equal keys.
TEST(Pgp2Keys, ExtractAndRemoveFromGnupg1sKeyring) {
  gnupg_home home("alice");
  added(home, "pubring.pgp");
  scratch_dir work;
  run_result r = run_pgp(home, work.path(), {"-kxa", "pat", "pat-key"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The same key as was added.
  EXPECT_EQ(dearmour(read_text(work.file("pat-key.asc"))).value_or("").substr(0, 140),
            dearmour(fixture("pat-public.asc")).value_or("-").substr(0, 140));
  r = run_pgp(home, work.path(), {"+force", "-kr", "pat"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "pgp2-pubring.gpg")) << r.out;
  r = run_pgp(home, work.path(), {"-kv", "pat"});
  EXPECT_TRUE(has(r.out, "0 matching keys found.")) << r.out;
}

TEST(Pgp2Messages, OwnPgp26KeyReadsItsMessages) {
  gnupg_home home("alice");
  // The secret key must be in the home before the loop, as both messages are encrypted to it.
  const std::string out = added(home, "secring.pgp");
  EXPECT_TRUE(has(out, "1 secret key(s) added")) << out;
  for (const char* name : {"to-pat.asc", "to-pat-2parts.asc"}) {
    std::string plain;
    const run_result r = opened(home, fixture(name), plain);
    EXPECT_EQ(r.exit_code, 32) << name << ": " << r.out << r.err;
    EXPECT_EQ(plain, fixture("known-text.txt")) << name;
    EXPECT_TRUE(has(r.out, unprotected_line)) << r.out;
  }
  // A message whose second part is missing is not decrypted at all.
  const std::string parts = fixture("to-pat-2parts.asc");
  std::string plain;
  // The search starts at index 1 to pass over the BEGIN line at the very start and stop at that of
  // the second part. What is cut out is therefore part one, whole and well formed.
  const run_result cut = opened(home, parts.substr(0, parts.find("-----BEGIN", 1)), plain);
  EXPECT_EQ(cut.exit_code, 1) << cut.out << cut.err;
  EXPECT_EQ(cut.err,
            "Cannot join the parts of the message in 'sealkit.tmp': 1 of its 2 parts are there.\n");
  EXPECT_EQ(plain, "reply being written\n");
  // Encrypted to Pat and signed by Quinn, as PGP 2.6 did both at once.
  added(home, "quinn-public.asc");
  // Quinn's public key had to be added first, or the signature inside could not be checked. A good
  // signature does not lift the code to 0: the encryption still lacks integrity protection, so 32
  // stands.
  const run_result both = opened(home, fixture("signed-by-quinn-to-pat.asc"), plain);
  EXPECT_EQ(both.exit_code, 32) << both.out << both.err;
  EXPECT_TRUE(has(both.out, "Good signature from user \"Quinn Oldkey <quinn@example.org>\"."))
      << both.out;
  EXPECT_EQ(plain, fixture("known-text.txt"));
  // Signed with MD5 by the PGP 2.6 key, with and without clear text.
  for (const char* name : {"signed-by-pat.asc", "clearsigned-by-pat.asc"}) {
    // A new string for each round, hiding the outer one, so text left from an earlier message
    // cannot satisfy the comparison below.
    std::string plain;
    const run_result r = opened(home, fixture(name), plain);
    // These are signed but not encrypted, so there is no missing encryption protection to report
    // and the code is 0.
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Good signature from user \"Pat Twosix <pat@example.org>\"."))
        << r.out;
    EXPECT_TRUE(has(r.out, "key ID 7E3D2A71")) << r.out;
    EXPECT_EQ(plain, fixture("known-text.txt")) << name;
  }
}

TEST(Pgp2Messages, PassPhraseOfAPgp26Key) {
  gnupg_home home("empty");
  // A secret key comes only from a PGP 2.6 secring.pgp, a binary file.
  {
    scratch_dir work;
    // The fixture is armoured, so it is decoded to give the binary form. If decoding fails the
    // file is empty, and there is no key in it to add.
    write_text(work.file("secring.pgp"), dearmour(fixture("quinn-secret.asc")).value_or(""));
    const run_result r = run_pgp(home, work.path(), {"-ka", "secring.pgp"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  added(home, "pat-public.asc");
  scratch_dir work;
  write_text(work.file("sealkit.tmp"), fixture("to-quinn.asc"));
  pty_session s(home, work.path(), {"+force", "sealkit.tmp", "msg"});
  ASSERT_TRUE(s.expect("Key for user ID: Quinn Oldkey <quinn@example.org>")) << s.transcript();
  ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
  // A wrong phrase first: it must be reported and asked for again, unlike the missing protection
  // in PassPhraseOnceForAMessageWithoutProtection, which must not be taken for a wrong phrase.
  s.send_line("not it");
  ASSERT_TRUE(s.expect("Error:  Bad pass phrase.")) << s.transcript();
  ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
  s.send_line("twosix");
  EXPECT_EQ(s.finish(), 32) << s.transcript();
  EXPECT_EQ(read_text(work.file("msg")), fixture("known-text.txt"));
}

TEST(Pgp2Messages, EncryptedToAPgp26KeyInItsOwnForm) {
  gnupg_home home("alice");
  added(home, "pat-public.asc");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  {
    // msg is both input and output, so the letter is replaced by its own encrypted form. A
    // terminal is needed because the use of Pat's key has to be confirmed.
    pty_session s(home, work.path(), {"-ea", "+force", "msg", "-o", "msg", "pat"});
    ASSERT_TRUE(s.expect("Are you sure you want to use this public key (y/N)? ")) << s.transcript();
    s.send_line("y");
    ASSERT_EQ(s.finish(), 0) << s.transcript();
  }
  const std::string armour = read_text(work.file("msg"));
  ASSERT_TRUE(armour.starts_with("-----BEGIN PGP MESSAGE-----\n")) << armour;
  const std::string packets = dearmour(armour).value_or("");
  // An ASSERT, since the next check reads packets[0], and a failed decoding leaves the string
  // empty.
  ASSERT_FALSE(packets.empty());
  // The top two bits of a packet's first byte tell its format: 10 is old, 11 is new. So 0x85 &
  // 0xC0 gives 0x80 and passes, while 0xC1 & 0xC0 gives 0xC0 and fails.
  EXPECT_EQ(static_cast<unsigned char>(packets[0]) & 0xC0, 0x80);  // old packet header

  const run_result listed = gpg1_as_pat({"--list-packets"}, armour);
  EXPECT_TRUE(has(listed.out, ":pubkey enc packet: version 3, algo 1")) << listed.out;
  EXPECT_TRUE(has(listed.out, ":encrypted data packet:")) << listed.out;
  // gpg prints mdc_method for an encrypted packet that carries an integrity check, so its absence
  // confirms the older form.
  EXPECT_FALSE(has(listed.out, "mdc_method")) << listed.out;
  const run_result decrypted = gpg1_as_pat({"--decrypt"}, armour);
  EXPECT_EQ(decrypted.exit_code, 0) << decrypted.out;
  EXPECT_TRUE(has(decrypted.out, "DECRYPTION_INFO 0 1")) << decrypted.out;  // no MDC, IDEA
  EXPECT_TRUE(has(decrypted.out, letter)) << decrypted.out;

  // And sealkit-pgp with Pat's own key reads it.
  gnupg_home pat("empty");
  // Alice's home has only Pat's public key, so reading the message takes a second home with the
  // secret one.
  added(pat, "secring.pgp");
  std::string plain;
  const run_result r = opened(pat, armour, plain);
  EXPECT_EQ(r.exit_code, 32) << r.out << r.err;
  EXPECT_EQ(plain, letter);
}

TEST(Pgp2Messages, MixedRecipientsAndSigningRefused) {
  gnupg_home home("alice");
  added(home, "pat-public.asc");
  // Each row pairs a command with part of the reason expected for refusing it: one message for a
  // gpg 2 key and a PGP 2.6 key together, then signing and encrypting to a PGP 2.6 key in one go.
  struct row {
    std::vector<std::string> args;
    const char* why;
  } rows[] = {
      {{"-ea", "+force", "msg", "-o", "msg", "bob", "pat"}, "cannot share a message"},
      {{"-sea", "+force", "msg", "-o", "msg", "pat"}, "not both at once"},
  };
  for (const auto& row : rows) {
    scratch_dir work;
    write_text(work.file("msg"), letter);
    // How many keys must be confirmed differs by row, so the loop below answers the question as
    // often as it comes and stops when expect no longer finds it.
    pty_session s(home, work.path(), row.args);
    while (s.expect("Are you sure you want to use this public key (y/N)? ")) s.send_line("y");
    EXPECT_EQ(s.finish(), 21) << s.transcript();
    EXPECT_TRUE(has(s.transcript(), row.why)) << s.transcript();
    // msg is input and output at once, so a refusal that came after the output was opened could
    // cost the user the letter.
    EXPECT_EQ(read_text(work.file("msg")), letter);
  }
}

TEST(Pgp2Engine, WithoutGnupg1ItSaysWhatToInstall) {
  gnupg_home home("alice");
  // This comes before PATH is changed, because adding a version 3 key needs gpg1 itself.
  added(home, "pat-public.asc");
  // A PATH with gpg but without gpg1.
  scratch_dir bin;
  fs::create_symlink("/usr/bin/gpg", bin.file("gpg"));
  const char* old = std::getenv("PATH");
  // A copy, because the setenv below may make the pointer from getenv invalid.
  const std::string saved = old ? old : "";
  // Changes PATH for the whole test process, so the programs it starts inherit it. No ASSERT
  // stands between here and the line that restores it: an early return would leave later tests
  // without gpg1.
  setenv("PATH", bin.path().c_str(), 1);
  scratch_dir work;
  const run_result list = run_pgp(home, work.path(), {"-kv"});
  const run_result add = run_pgp(home, work.path(), {"-ka", fixture_path("quinn-public.asc")});
  std::string plain;
  const run_result read = opened(home, fixture("to-pat.asc"), plain);
  setenv("PATH", saved.c_str(), 1);
  // The checks wait until PATH is back. Listing, adding and reading each have to fail and name the
  // package, and not quietly leave out the PGP 2.x keys.
  for (const run_result* r : {&list, &add, &read}) {
    EXPECT_NE(r->exit_code, 0) << r->out;
    EXPECT_TRUE(has(r->err, "install the package gnupg1")) << r->err;
  }
  EXPECT_EQ(plain, "reply being written\n");
}

}  // namespace

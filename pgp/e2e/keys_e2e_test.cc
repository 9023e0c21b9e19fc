// sealkit-pgp's key commands and wiping against the machine's gpg.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sys/stat.h>

#include "e2e/test_homes.h"

namespace fs = std::filesystem;

namespace {

// Runs sealkit-pgp in temporary GnuPG homes and checks its exit codes, its wording and the files
// it leaves, often asking gpg itself for the resulting state. Most tests fill a ring file with
// make_ring, act on it, and read it back through listing. Commands that ask questions run in a
// pty_session, where each expected prompt must appear before the answer is sent. short_id gives
// the last 8 digits of a fingerprint, the form in which listings show a key.
std::string short_id(const std::string& name) {
  const std::string fpr = fingerprint(name);
  return fpr.substr(fpr.size() - 8);
}

// A keyring file holding the public keys named, made with -ka.
void make_ring(const gnupg_home& home, const scratch_dir& work, const std::string& ring,
               const std::vector<std::string>& names) {
  // One run for each name adds the keys in the order given, and the listing test relies on that
  // order: bob first, then dave.
  for (const auto& name : names) {
    const run_result r = run_pgp(home, work.path(), {"-ka", public_key_file(name), ring});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  }
}

std::string listing(const gnupg_home& home, const scratch_dir& work, const std::string& ring) {
  const run_result r = run_pgp(home, work.path(), {"-kv", ring});
  // EXPECT is needed here because gtest's ASSERT macros return without a value, which a function
  // returning a string can't do.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(PgpKeys, ListingInPgpLayout) {
  gnupg_home alice("alice");
  scratch_dir work;
  make_ring(alice, work, "ring.kbx", {"bob", "dave"});
  const std::string out = listing(alice, work, "ring.kbx");
  const std::string head = "\nKey ring: 'ring.kbx'\nType Bits/KeyID    Date       User ID\n";
  ASSERT_TRUE(out.starts_with(head)) << out;
  const std::string rest = out.substr(head.size());
  EXPECT_TRUE(rest.starts_with("pub   255/" + short_id("bob") + " ")) << rest;
  // The searched text runs from the end of Bob's line into the start of Dave's, so it also proves
  // that nothing is printed between the two keys and that they keep the ring's order.
  EXPECT_NE(rest.find(" Bob Test <bob@example.org>\npub   255/" + short_id("dave") + " "),
            std::string::npos)
      << rest;
  EXPECT_TRUE(rest.ends_with(" Dave Test <dave@example.org>\n2 matching keys found.\n")) << rest;

  // Without a ring: GnuPG's default keyring in the home.
  const run_result all = run_pgp(alice, work.path(), {"-kv"});
  EXPECT_NE(all.out.find("Key ring: '" + alice.path() + "/pubring.kbx'"), std::string::npos)
      << all.out;
  EXPECT_NE(all.out.find("4 matching keys found."), std::string::npos) << all.out;
  // A single match also checks the singular wording, "key" rather than "keys".
  const run_result one = run_pgp(alice, work.path(), {"-kv", "carol"});
  EXPECT_NE(one.out.find("1 matching key found."), std::string::npos) << one.out;

  // A missing ring is an error and is not created.
  const run_result missing = run_pgp(alice, work.path(), {"-kv", "none.kbx"});
  EXPECT_EQ(missing.exit_code, 15);
  EXPECT_FALSE(fs::exists(work.file("none.kbx")));
}

TEST(PgpKeys, ExportFromOneHomeAndAddToAnother) {
  gnupg_home bob("bob");
  scratch_dir out;
  // The front end's P: "-kxa uid tmpring ring" writes "tmpring.asc".
  make_ring(bob, out, "bob.kbx", {"alice"});
  run_result r = run_pgp(bob, out.path(), {"-kxa", "alice", "tmpring", "bob.kbx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Key extracted to file 'tmpring.asc'."), std::string::npos) << r.out;
  // The block is kept because the second half of the test imports it into another home.
  const std::string block = read_text(out.file("tmpring.asc"));
  EXPECT_TRUE(block.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----")) << block;

  {
    // Missing operands are asked for: the user ID, then the file.
    pty_session s(bob, out.path(), {"-kxa"});
    ASSERT_TRUE(s.expect("A user ID is required to select the key you want to extract. "));
    ASSERT_TRUE(s.expect("Enter the key's user ID: "));
    s.send_line("carol");
    // The chosen key is shown before the file is asked for, so the user can still see a wrong
    // match in time.
    ASSERT_TRUE(s.expect("Carol Test <carol@example.org>")) << s.transcript();
    ASSERT_TRUE(s.expect("Extract the above key into which file? "));
    s.send_line("carol.txt");
    EXPECT_EQ(s.finish(), 0) << s.transcript();
    // The typed name was carol.txt, but the armored key is in carol.asc: the extension is
    // replaced, not appended.
    EXPECT_TRUE(read_text(out.file("carol.asc")).starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
  }

  // A user ID that matches nothing gives the extraction's own exit code and must leave no output
  // file behind.
  r = run_pgp(bob, out.path(), {"-kxa", "nobody", "nothing", "bob.kbx"});
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_FALSE(fs::exists(out.file("nothing.asc")));

  gnupg_home empty("empty");
  scratch_dir in;
  write_text(in.file("sealkit.tmp"), block);
  // The relative name pubring.kbx means a file in the working directory, not the home's keyring of
  // the same name; the note checked below tells the user so.
  r = run_pgp(empty, in.path(), {"-ka", "sealkit.tmp", "pubring.kbx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("   1 new key(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Note: this is not the keyring of your GnuPG home"), std::string::npos)
      << r.out;
  // The word struct is required, since the function stat hides the type of the same name.
  struct stat st {};
  ASSERT_EQ(stat(in.file("pubring.kbx").c_str(), &st), 0);
  // The mask 0077 picks the group and other bits: mode 0600 gives 0 and passes, while 0644 would
  // leave 0044 and fail.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_NE(listing(empty, in, "pubring.kbx").find("Alice Test <alice@example.org>"),
            std::string::npos);
  // The home's own keyring is not touched by a ring argument.
  EXPECT_EQ(run_gpg(empty.path(), {"--list-keys"}).out.find("alice"), std::string::npos);

  // Adding the same key again is no error: the exit code stays 0 and only the message differs.
  r = run_pgp(empty, in.path(), {"-ka", "sealkit.tmp", "pubring.kbx"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("No new keys or signatures in keyfile."), std::string::npos) << r.out;

  // Named as the home's own keyring, the key is where E will look: no note.
  r = run_pgp(empty, in.path(), {"-ka", "sealkit.tmp", empty.path() + "/pubring.kbx"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("Note:"), std::string::npos) << r.out;
  // The earlier check found no alice in this home, so her key can only have come from the run that
  // named the home's keyring by its full path.
  EXPECT_NE(run_gpg(empty.path(), {"--list-keys"}).out.find("alice"), std::string::npos);
}

TEST(PgpKeys, AddingOwnKeyToAKeyringKeepsItsTrust) {
  // GnuPG would clear the home's owner trust of a key new to the keyring
  // file, and Alice's certification of Bob would then count for nothing.
  gnupg_home alice("alice");
  scratch_dir work;
  make_ring(alice, work, "ring.kbx", {"alice", "bob"});
  // Alice's entry must still be in the exported owner trust after her key went into the ring file
  // as a new one.
  EXPECT_NE(run_gpg(alice.path(), {"--export-ownertrust"}).out.find(fingerprint("alice") + ":6:"),
            std::string::npos);
  write_text(work.file("msg"), "still trusted\n");
  // The message is encrypted onto itself, which +force allows without a question. Exit code 0
  // shows that Bob's key is still accepted.
  const run_result r = run_pgp(alice, work.path(), {"-ea", "+force", "msg", "-o", "msg", "bob"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(PgpKeys, SeveralKeyBlocksAreAddedAndPgp2KeysGoToGnupg1) {
  gnupg_home empty("empty");
  scratch_dir work;
  // Plain text before, between and after the two blocks checks that the import finds each block by
  // itself and does not stop after the first.
  write_text(work.file("keys.txt"), "Here are our keys:\n" + read_text(public_key_file("alice")) +
                                        "and\n" + read_text(public_key_file("bob")) + "bye\n");
  run_result r = run_pgp(empty, work.path(), {"-ka", "keys.txt", "ring.kbx"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("   2 new key(s)"), std::string::npos) << r.out;

  // A version 3 (PGP 2) RSA key packet and its user ID, as PGP 2.6 wrote
  // them; gpg 2 passes over such keys without a word, so they go to
  // GnuPG 1.4's keyring in the home instead.
  std::string v3;
  // The explicit length 8 is needed because the bytes contain zeros, at which a string made from
  // the literal alone would end. The time 0x30e10000 is 820051968 seconds after 1970, listed below
  // as 1995/12/27.
  std::string body = std::string("\x03\x30\xe1\x00\x00\x00\x00\x01", 8);  // version, time, validity, RSA
  // The modulus starts with its length in bits, 0x0400 = 1024, so 128 bytes follow. The first,
  // 0xc1, has its top bit set, which makes the length exact. A version 3 key ID is the low end of
  // the modulus, hence the 5A5A5A5A expected below.
  body += std::string("\x04\x00", 2) + std::string(1, '\xc1') + std::string(127, '\x5a');
  body += std::string("\x00\x11\x01\x00\x01", 5);  // e = 65537
  v3 += '\x99';
  // The packet length takes two bytes, high byte first: 8 + 2 + 128 + 5 = 143 gives 0x00 and 0x8f.
  v3 += static_cast<char>(body.size() >> 8);
  v3 += static_cast<char>(body.size() & 0xff);
  v3 += body;
  const std::string uid = "Old Timer <old@example.org>";
  v3 += '\xb4';
  // This packet has a single length byte, so the user ID must stay below 256 bytes; here it has
  // 27.
  v3 += static_cast<char>(uid.size());
  v3 += uid;
  write_text(work.file("old.pgp"), v3);
  r = run_pgp(empty, work.path(), {"-ka", "old.pgp", "ring.kbx"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("PGP 2.x keys, for GnuPG 1.4: key ring '" + empty.path() +
                       "/pgp2-pubring.gpg'"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("pub  1024/5A5A5A5A 1995/12/27 Old Timer <old@example.org>"),
            std::string::npos)
      << r.out;
}

TEST(PgpKeys, DisableEnableAndRemove) {
  gnupg_home alice("alice");
  scratch_dir work;
  make_ring(alice, work, "ring.kbx", {"bob", "dave"});
  const std::string dave_line = "255/" + short_id("dave");

  {
    pty_session s(alice, work.path(), {"-kd", "dave", "ring.kbx"});
    ASSERT_TRUE(s.expect("Disable this key (y/N)? ")) << s.transcript();
    s.send_line("y");
    EXPECT_EQ(s.finish(), 0) << s.transcript();
  }
  // The dash after pub marks a disabled key; the same line without it is expected once the key is
  // enabled again.
  EXPECT_NE(listing(alice, work, "ring.kbx").find("pub-  " + dave_line), std::string::npos);
  {
    // The page prompt's form: no ring, GnuPG's default keyring.
    pty_session s(alice, work.path(), {"-kd", "dave"});
    // The key was disabled with ring.kbx named, yet is found disabled without a ring: the state
    // belongs to the home, not to one ring file. Enabling it here therefore shows in the listing
    // of ring.kbx too. The terminal turns each newline into \r\n.
    ASSERT_TRUE(s.expect("Key is already disabled.\r\nDo you want to enable this key again (y/N)? "))
        << s.transcript();
    s.send_line("y");
    EXPECT_EQ(s.finish(), 0) << s.transcript();
  }
  EXPECT_NE(listing(alice, work, "ring.kbx").find("pub   " + dave_line), std::string::npos);

  {
    // As in the key list: standard output goes to a file, questions do not.
    pty_session s(alice, work.path(), {"-kr", "dave", "ring.kbx"}, work.file("keylist.tmp"));
    ASSERT_TRUE(s.expect("Are you sure you want this key removed (y/N)? ")) << s.transcript();
    s.send_line("y");
    EXPECT_EQ(s.finish(), 0) << s.transcript();
    const std::string out = read_text(work.file("keylist.tmp"));
    EXPECT_NE(out.find("Removing from key ring: 'ring.kbx', userid \"Dave Test <dave@example.org>\"."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Key removed from key ring."), std::string::npos);
    // The question must have gone to the terminal alone; in the redirected file the user would
    // never see it.
    EXPECT_EQ(out.find("(y/N)"), std::string::npos);
  }
  std::string out = listing(alice, work, "ring.kbx");
  EXPECT_EQ(out.find("Dave"), std::string::npos) << out;
  EXPECT_NE(out.find("1 matching key found."), std::string::npos);

  // With +force the removal asks nothing, so a plain run without a terminal is enough.
  run_result r = run_pgp(alice, work.path(), {"-kr", "bob", "ring.kbx", "+force"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Taking out the last key leaves a ring that can still be listed with exit code 0, not a missing
  // one.
  EXPECT_NE(listing(alice, work, "ring.kbx").find("0 matching keys found."), std::string::npos);

  // Removing an unknown key counts as success, unlike extracting one, which ends with 13.
  r = run_pgp(alice, work.path(), {"-kr", "nobody", "ring.kbx"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Key not found in key ring 'ring.kbx'."), std::string::npos) << r.out;

  // An own key keeps its secret key in the home: not removed.
  r = run_pgp(alice, work.path(), {"-kr", "alice", "+force"});
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_NE(run_gpg(alice.path(), {"--list-keys", "alice"}).out.find("alice@example.org"),
            std::string::npos);
}

// An empty user ID would answer to every key: the first key of the ring
// must not be extracted, disabled or removed for it.
TEST(PgpKeys, AnEmptyUserIdChoosesNoKey) {
  gnupg_home alice("alice");
  scratch_dir work;
  make_ring(alice, work, "ring.kbx", {"bob", "dave"});
  // This snapshot is compared at the end and shows both a removed key and a disabled one, as a
  // disabled key's line changes.
  const std::string before = listing(alice, work, "ring.kbx");
  // Each row is one command with its own failure code. The blank " " must count as empty too, and
  // +force on -kr takes away the question that would otherwise stop a removal.
  struct row {
    std::vector<std::string> args;
    int code;
  } rows[] = {
      {{"-kxa", "", "out", "ring.kbx"}, 13},
      {{"-kd", " ", "ring.kbx"}, 18},
      {{"-kr", "", "ring.kbx", "+force"}, 16},
  };
  for (const auto& row : rows) {
    const run_result r = run_pgp(alice, work.path(), row.args);
    EXPECT_EQ(r.exit_code, row.code) << row.args[0] << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("No user ID given"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(work.file("out.asc")));
  EXPECT_EQ(listing(alice, work, "ring.kbx"), before);
}

TEST(PgpKeys, RevokeOwnKey) {
  gnupg_home alice("alice");
  scratch_dir work;
  // The same -kd that offers to disable Dave's key offers to revoke this one, because its secret
  // key is in the home.
  pty_session s(alice, work.path(), {"-kd", "alice"});
  ASSERT_TRUE(s.expect("Do you want to permanently revoke your public key\r\n"
                       "by issuing a secret key compromise certificate\r\n"
                       "for \"Alice Test <alice@example.org>\" (y/N)? "))
      << s.transcript();
  s.send_line("y");
  ASSERT_TRUE(s.expect("Key compromise certificate created.")) << s.transcript();
  EXPECT_EQ(s.finish(), 0);
  const run_result r = run_pgp(alice, work.path(), {"-kv", "alice"});
  EXPECT_NE(r.out.find(short_id("alice") + " "), std::string::npos);
  // The revocation stands on the key's own line, and the user ID moves to the next line, indented
  // to the User ID column.
  EXPECT_NE(r.out.find("*** KEY REVOKED ***\n                              Alice Test"),
            std::string::npos)
      << r.out;
}

// A good signature by a key nobody certified is warned of, with the way
// out; -ks shows the fingerprint, asks, and certifies the key locally, after
// which the same signature needs no warning. A No changes nothing.
TEST(PgpKeys, SigningAKeyMakesItsSignaturesCertified) {
  // These options let gpg create and use a key with an empty passphrase without asking, so no
  // terminal is needed.
  const std::vector<std::string> quiet = {"--batch", "--pinentry-mode", "loopback", "--passphrase", ""};
  gnupg_home erin("empty");
  std::vector<std::string> gen = quiet;
  gen.insert(gen.end(), {"--quick-gen-key", "Erin Test <erin@example.org>", "future-default", "default", "0"});
  ASSERT_EQ(run_gpg(erin.path(), gen).exit_code, 0);
  const std::string listed = run_gpg(erin.path(), {"--with-colons", "--list-keys", "erin"}).out;
  const auto at = listed.find("\nfpr:::::::::");
  ASSERT_NE(at, std::string::npos) << listed;
  // The search text is 13 characters long, a newline, "fpr" and nine colons, so the 40 digits of
  // the fingerprint start at at + 13.
  const std::string fpr = listed.substr(at + 13, 40);
  std::vector<std::string> sign = quiet;
  sign.insert(sign.end(), {"--armor", "--clearsign"});
  const std::string signed_text = run_gpg(erin.path(), sign, "Hello Alice.\n").out;

  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("erin.asc"), run_gpg(erin.path(), {"--armor", "--export", fpr}).out);
  ASSERT_EQ(run_pgp(alice, work.path(), {"-ka", "erin.asc"}).exit_code, 0);
  write_text(work.file("note.asc"), signed_text);
  const run_result before = run_pgp(alice, work.path(), {"+force", "note.asc", "note.txt"});
  // The missing certification is only a warning: the signature is good and the exit code stays 0.
  EXPECT_EQ(before.exit_code, 0) << before.out << before.err;
  EXPECT_NE(before.out.find("is not certified with a trusted"), std::string::npos) << before.out;
  // The suggested command names the key by the last 16 of its 40 digits, which is what substr(24)
  // leaves.
  EXPECT_NE(before.out.find("\"sealkit-pgp -ks 0x" + fpr.substr(24) + "\" certifies the key here."),
            std::string::npos)
      << before.out;

  std::string spoken;
  // Builds the fingerprint as it is shown to the user: ten groups of four digits with one space
  // between them, and two before the sixth group, where i is 20.
  for (std::size_t i = 0; i < 40; i += 4) {
    if (i > 0) spoken += i == 20 ? "  " : " ";
    spoken += fpr.substr(i, 4);
  }
  // The order matters: "n" must leave the key uncertified, so that "y" meets the same question and
  // the warning goes away only then.
  for (const char* answer : {"n", "y"}) {
    SCOPED_TRACE(answer);
    pty_session s(alice, work.path(), {"-ks", "erin"});
    ASSERT_TRUE(s.expect("Key fingerprint = " + spoken)) << s.transcript();
    ASSERT_TRUE(s.expect("above user ID \"Erin Test <erin@example.org>\" (y/N)? ")) << s.transcript();
    s.send_line(answer);
    EXPECT_EQ(s.finish(), 0) << s.transcript();
    const bool certified = std::string(answer) == "y";
    EXPECT_EQ(s.transcript().find("Key signature certificate added") != std::string::npos, certified)
        << s.transcript();
    const run_result after = run_pgp(alice, work.path(), {"+force", "note.asc", "note.txt"});
    EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
    // Both sides are compared as truth values, so the warning must remain after "n" and be gone
    // after "y".
    EXPECT_EQ(after.out.find("WARNING") == std::string::npos, certified) << after.out;
  }
  // The certificate is Alice's, local ("l"): never exported.
  const std::string sigs = run_gpg(alice.path(), {"--with-colons", "--check-sigs", fpr}).out;
  // The certificate names its signer by long key ID, again the last 16 digits; the next check
  // looks for the local mark together with the whole fingerprint.
  EXPECT_NE(sigs.find(":" + fingerprint("alice").substr(24) + ":"), std::string::npos) << sigs;
  EXPECT_NE(sigs.find("l::" + fingerprint("alice") + ":"), std::string::npos) << sigs;
}

TEST(PgpWipe, WipesAndDeletesTheMessage) {
  gnupg_home empty("empty");
  scratch_dir work;
  write_text(work.file("msg"), "secret draft\n");
  run_result r = run_pgp(empty, work.path(), {"-w", "msg"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("File msg wiped and deleted. "), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(work.file("msg")));
  // The file is gone by now, so the second run shows that a missing file is reported with its own
  // exit code rather than passed over.
  r = run_pgp(empty, work.path(), {"-w", "msg"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("File 'msg' does not exist."), std::string::npos);
}

TEST(PgpArgs, UsageAndBadArguments) {
  gnupg_home empty("empty");
  scratch_dir work;
  run_result r = run_pgp(empty, work.path(), {"-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Usage:"), std::string::npos);
  // No arguments at all is an error with code 5, while asking for help with -h succeeds.
  r = run_pgp(empty, work.path(), {});
  EXPECT_EQ(r.exit_code, 5);
  // A passphrase given on the command line is refused as a bad argument, with the same code as an
  // empty command line.
  r = run_pgp(empty, work.path(), {"-z", "phrase", "-sea", "msg"});
  EXPECT_EQ(r.exit_code, 5);
}

}  // namespace

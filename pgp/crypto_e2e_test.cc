// sealkit-pgp's message commands against the machine's gpg.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "test_homes.h"

namespace fs = std::filesystem;

namespace {

// The indented line and the final line end are there to show a change in white space, since the
// tests compare the whole text.
const std::string letter = "Dear Bob,\nthe meeting is at noon.\n  Indented line\nAlice\n";

// Counts what lies directly in the directory, so that a work file left behind shows up as one
// entry too many.
std::size_t entries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Encrypts text in home for the recipients; returns the armoured message.
std::string sealed(const gnupg_home& home, const std::string& text,
                   const std::vector<std::string>& recipients, const char* option = "-ea") {
  scratch_dir work;
  write_text(work.file("msg"), text);
  // Input and output are the same file, as when a message is encrypted in place, so the result is
  // read back from msg.
  std::vector<std::string> args = {option, "+force", "msg", "-o", "msg"};
  args.insert(args.end(), recipients.begin(), recipients.end());
  const run_result r = run_pgp(home, work.path(), args);
  // An ASSERT cannot be used in a function that returns a value. After a failure the helper
  // therefore goes on and returns whatever msg holds, and the caller's own checks fail as well.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_text(work.file("msg"));
}

// The front end's D: "+force sealkit.tmp msg".
run_result opened(const gnupg_home& home, const std::string& armour, std::string& plain) {
  scratch_dir work;
  write_text(work.file("sealkit.tmp"), armour);
  // The output file already has a text of its own. A caller can so tell a decrypted message from
  // one that was left alone, and plain is filled in either case.
  write_text(work.file("msg"), "reply being written\n");
  run_result r = run_pgp(home, work.path(), {"+force", "sealkit.tmp", "msg"});
  plain = read_text(work.file("msg"));
  return r;
}

// One message goes to two recipients, one of them named in capitals to show that case does not
// matter. Each opens it in a home of their own, and Carol, who is no recipient, must fail without
// losing what she was writing.
TEST(PgpEncrypt, SameFileForTwoRecipientsEachOfWhomCanRead) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  chmod(work.file("msg").c_str(), 0600);
  const run_result r = run_pgp(alice, work.path(), {"-ea", "+force", "msg", "-o", "msg", "bob", "ALICE"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string armour = read_text(work.file("msg"));
  EXPECT_TRUE(armour.starts_with("-----BEGIN PGP MESSAGE-----\n")) << armour;
  EXPECT_EQ(armour.find("noon"), std::string::npos);
  // Just msg itself, now holding the armour.
  EXPECT_EQ(entries(work.path()), 1u);  // no work file left

  for (const char* who : {"bob", "alice"}) {
    gnupg_home home(who);
    std::string plain;
    const run_result d = opened(home, armour, plain);
    EXPECT_EQ(d.exit_code, 0) << who << ": " << d.err;
    EXPECT_EQ(plain, letter) << who;
  }
  gnupg_home carol("carol");
  std::string plain;
  const run_result d = opened(carol, armour, plain);
  // The front end must be able to tell this from 30, where the text was written but its signature
  // is in doubt.
  EXPECT_EQ(d.exit_code, 31);
  EXPECT_EQ(plain, "reply being written\n");  // a failed decryption leaves the message
}

TEST(PgpEncrypt, NoUsableKeyLeavesTheMessageUnchanged) {
  gnupg_home alice("alice");
  // A disabled key must not be used although GPGME would take it.
  ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--command-fd", "0", "--edit-key",
                                   fingerprint("bob"), "disable", "quit"}, "")
                .exit_code,
            0);
  // In the first row the sole recipient is disabled. In the second Carol's key could be used but
  // "nobody" matches no key: one bad recipient must stop the whole message, not just be left out.
  struct row {
    std::vector<std::string> recipients;
    const char* named;
  } rows[] = {{{"bob"}, "disabled"}, {{"carol", "nobody"}, "nobody"}};
  for (const auto& row : rows) {
    scratch_dir work;
    write_text(work.file("msg"), letter);
    std::vector<std::string> args = {"-ea", "+force", "msg", "-o", "msg"};
    args.insert(args.end(), row.recipients.begin(), row.recipients.end());
    const run_result r = run_pgp(alice, work.path(), args);
    EXPECT_EQ(r.exit_code, 21) << row.named;
    EXPECT_NE(r.err.find(row.named), std::string::npos) << r.err;
    // One line end means one line of error, so the reason is not buried under further output.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_text(work.file("msg")), letter);
    EXPECT_EQ(entries(work.path()), 1u);
  }
}

TEST(PgpEncrypt, AnUncertifiedKeyIsUsedOnlyAfterYes) {
  gnupg_home alice("alice");
  // The refusal comes first, in the same home, so the question asked for "y" also shows that
  // answering "n" settled nothing for later runs.
  for (const char* answer : {"n", "y"}) {
    scratch_dir work;
    write_text(work.file("msg"), letter);
    // The question needs a terminal to be asked on, hence a pty session in place of run_pgp.
    pty_session s(alice, work.path(), {"-ea", "+force", "msg", "-o", "msg", "dave"});
    ASSERT_TRUE(s.expect("Are you sure you want to use this public key (y/N)? ")) << s.transcript();
    s.send_line(answer);
    const int code = s.finish();
    if (answer[0] == 'y') {
      EXPECT_EQ(code, 0) << s.transcript();
      EXPECT_TRUE(read_text(work.file("msg")).starts_with("-----BEGIN PGP MESSAGE-----"));
    } else {
      // A refused key counts as no usable key: the same 21 as for a disabled or unknown recipient,
      // and the message stays in the clear.
      EXPECT_EQ(code, 21);
      EXPECT_EQ(read_text(work.file("msg")), letter);
    }
  }
}

TEST(PgpEncrypt, AsksForTheRecipientWhenNoneIsGiven) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  pty_session s(alice, work.path(), {"-ea", "+force", "msg", "-o", "msg"});
  ASSERT_TRUE(s.expect("A user ID is required to select the recipient's public key. "));
  ASSERT_TRUE(s.expect("Enter the recipient's user ID: "));
  s.send_line("bob test");  // one line is one recipient, blanks and all
  ASSERT_EQ(s.finish(), 0) << s.transcript();
  // Decrypting in Bob's home proves that the typed line selected his key. The exit code of the
  // encryption alone would not show whose key was used.
  gnupg_home bob("bob");
  std::string plain;
  EXPECT_EQ(opened(bob, read_text(work.file("msg")), plain).exit_code, 0);
  EXPECT_EQ(plain, letter);
}

TEST(PgpSign, SignAndEncryptGivesAGoodSignature) {
  gnupg_home alice("alice");
  const std::string armour = sealed(alice, letter, {"bob"}, "-sea");
  gnupg_home bob("bob");
  std::string plain;
  // The verdict is looked for in standard output, while errors in these tests are looked for in
  // standard error.
  const run_result d = opened(bob, armour, plain);
  EXPECT_EQ(d.exit_code, 0) << d.err;
  EXPECT_EQ(plain, letter);
  EXPECT_NE(d.out.find("Good signature from user \"Alice Test <alice@example.org>\"."),
            std::string::npos)
      << d.out;
  EXPECT_NE(d.out.find("Signature made "), std::string::npos);
}

TEST(PgpSign, ClearSignThenVerifyAndTamper) {
  gnupg_home alice("alice");
  scratch_dir work;
  // Clear-signing has to escape lines that begin with a dash, so "- a dash line" travels as "- - a
  // dash line". The armour header inside the text must likewise not be taken for the start of a
  // real block. Verifying has to give back exactly these bytes.
  const std::string text = "Signed words.\n- a dash line\n-----BEGIN PGP MESSAGE-----\nend\n";
  write_text(work.file("pgptemp.txt"), text);
  // The front end's "1" hands over "-sta +clearsig=on" as two arguments.
  run_result r = run_pgp(alice, work.path(), {"-sta", "+clearsig=on", "pgptemp.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Without -o the output name is made from the input's: pgptemp.txt gives pgptemp.asc, and the
  // input stays as it was.
  const std::string signed_text = read_text(work.file("pgptemp.asc"));
  EXPECT_TRUE(signed_text.starts_with("-----BEGIN PGP SIGNED MESSAGE-----\n")) << signed_text;
  EXPECT_NE(signed_text.find("Signed words."), std::string::npos);
  EXPECT_EQ(read_text(work.file("pgptemp.txt")), text);
  struct stat st {};
  ASSERT_EQ(stat(work.file("pgptemp.asc").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(work.path()), 2u);  // nothing beside input and output

  // -o names the output exactly.
  r = run_pgp(alice, work.path(), {"-sta", "+clearsig=on", "pgptemp.txt", "-o", "other.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_text(work.file("other.txt")).starts_with("-----BEGIN PGP SIGNED MESSAGE-----"));

  gnupg_home bob("bob");
  std::string plain;
  // The words around the block are not covered by the signature, so they must not turn up in the
  // output.
  r = opened(bob, "Alice wrote:\n" + signed_text + "cheers\n", plain);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(plain, text);
  EXPECT_NE(r.out.find("Good signature from user \"Alice Test <alice@example.org>\"."),
            std::string::npos)
      << r.out;

  std::string tampered = signed_text;
  // The replacement has the same length and touches the signed text alone, so the armour still
  // parses and the signature check itself has to notice the change.
  tampered.replace(tampered.find("words"), 5, "WORDS");
  r = opened(bob, tampered, plain);
  EXPECT_EQ(r.exit_code, 30);
  EXPECT_NE(r.out.find("WARNING: Bad signature, doesn't match file contents!"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Good signature"), std::string::npos);

  gnupg_home empty("empty");
  // The untouched text is used again, so the missing key is the one thing wrong. The code is 30 as
  // for the tampered text, and just the wording tells the two apart.
  r = opened(empty, signed_text, plain);
  EXPECT_EQ(r.exit_code, 30);
  EXPECT_NE(r.out.find("WARNING: Can't find the right public key-- can't check signature integrity."),
            std::string::npos)
      << r.out;
}

TEST(PgpDecrypt, SeveralBlocksBetweenMailTextOneAfterTheOther) {
  gnupg_home alice("alice");
  const std::string first = sealed(alice, "first part\n", {"bob"});
  const std::string second = sealed(alice, "second part\n", {"bob"});
  gnupg_home bob("bob");
  std::string plain;
  const run_result r =
      opened(bob, "Alice wrote:\n" + first + "\nand then\n" + second + "-- \nsig\n", plain);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The texts follow each other with nothing added between them, and the mail text before, between
  // and after the blocks is dropped.
  EXPECT_EQ(plain, "first part\nsecond part\n");
}

TEST(PgpDecrypt, OutputNamesAndFilesWithoutPgpData) {
  gnupg_home alice("alice");
  const std::string armour = sealed(alice, letter, {"alice"});
  scratch_dir work;
  write_text(work.file("letter.asc"), armour);
  run_result r = run_pgp(alice, work.path(), {"letter.asc"});  // no OUT: drop the extension
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_text(work.file("letter")), letter);

  write_text(work.file("plain.txt"), "no armour here\n");
  r = run_pgp(alice, work.path(), {"+force", "plain.txt", "letter"});
  // A file without PGP data gives 1 and a missing input gives 2, and in neither case may +force
  // cost the existing output its content.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("is not a ciphertext, signature, or key file"), std::string::npos);
  EXPECT_EQ(read_text(work.file("letter")), letter);

  r = run_pgp(alice, work.path(), {"+force", "missing.tmp", "letter"});
  EXPECT_EQ(r.exit_code, 2);

  // Without +force an existing output is not replaced unasked.
  r = run_pgp(alice, work.path(), {"letter.asc", "plain.txt"});
  // run_pgp gives no way to answer a question, so the run must refuse. Any code but 0 will do
  // here.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(read_text(work.file("plain.txt")), "no armour here\n");
}

TEST(PgpDecrypt, AKeyBlockIsOfferedForTheKeyring) {
  gnupg_home empty("empty");
  scratch_dir work;
  write_text(work.file("sealkit.tmp"), read_text(public_key_file("bob")));
  pty_session s(empty, work.path(), {"+force", "sealkit.tmp", "msg"});
  ASSERT_TRUE(s.expect("Bob Test <bob@example.org>")) << s.transcript();
  // The prompt is matched in two parts because the keyring's name stands between the quotes and
  // depends on the home.
  ASSERT_TRUE(s.expect("Do you want to add this keyfile to keyring '")) << s.transcript();
  ASSERT_TRUE(s.expect("' (y/N)? "));
  s.send_line("y");
  EXPECT_EQ(s.finish(), 0) << s.transcript();
  EXPECT_FALSE(fs::exists(work.file("msg")));  // a key file has no plain text
  // gpg itself is asked, so the key must really be in the keyring and not just be reported as
  // added.
  EXPECT_NE(run_gpg(empty.path(), {"--list-keys"}).out.find("bob@example.org"), std::string::npos);
}

// Wrong pass phrases: three tries, then the message as it was.
TEST(PgpPassphrase, ThreeWrongPhrasesLeaveTheMessageUnchanged) {
  gnupg_home alice("alice");
  const std::string for_carol = sealed(alice, letter, {"carol"});
  // The first row needs the phrase for signing and the second for decrypting. The same three
  // failures end in 20 for the one and 31 for the other, and before is the content msg must still
  // have.
  struct row {
    std::vector<std::string> args;
    std::string before;
    int code;
  } rows[] = {
      {{"-sea", "+force", "msg", "-o", "msg", "alice"}, letter, 20},
      {{"+force", "sealkit.tmp", "msg"}, "reply being written\n", 31},
  };
  for (const auto& row : rows) {
    gnupg_home carol("carol");
    scratch_dir work;
    write_text(work.file("msg"), row.before);
    // The signing row does not read this file. It is written for both rows so that the count of
    // two entries below holds for each.
    write_text(work.file("sealkit.tmp"), for_carol);
    pty_session s(carol, work.path(), row.args);
    ASSERT_TRUE(s.expect("You need a pass phrase to unlock your secret key.")) << s.transcript();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
      s.send_line("not the phrase");
      ASSERT_TRUE(s.expect("Error:  Bad pass phrase.")) << s.transcript();
    }
    // The session has to end by itself after the third refusal, without a fourth prompt.
    EXPECT_EQ(s.finish(), row.code) << s.transcript();
    EXPECT_EQ(read_text(work.file("msg")), row.before);
    // The transcript holds what the terminal showed, so a typed phrase found in it would mean that
    // echo was on.
    EXPECT_EQ(s.transcript().find("not the phrase"), std::string::npos);  // no echo
    EXPECT_EQ(entries(work.path()), 2u);
  }
}

TEST(PgpPassphrase, TheRightPhraseAfterAWrongOne) {
  gnupg_home alice("alice");
  const std::string for_carol = sealed(alice, letter, {"carol"});
  // Decrypting and signing are both tried, each with one wrong phrase before the right one.
  for (bool decrypting : {true, false}) {
    gnupg_home carol("carol");
    scratch_dir work;
    write_text(work.file("sealkit.tmp"), for_carol);
    write_text(work.file("msg"), letter);
    const std::vector<std::string> args =
        decrypting ? std::vector<std::string>{"+force", "sealkit.tmp", "msg"}
                   : std::vector<std::string>{"-sea", "+force", "msg", "-o", "msg", "alice"};
    pty_session s(carol, work.path(), args);
    ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
    s.send_line("wrong");
    // The second prompt must come from the same run: a wrong phrase is asked for again and does
    // not end the command.
    ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
    s.send_line(carol_phrase);
    EXPECT_EQ(s.finish(), 0) << s.transcript();
    if (decrypting) {
      EXPECT_EQ(read_text(work.file("msg")), letter);
      continue;
    }
    // The retry's output is the whole message, not what the failed try left.
    std::string plain;
    // Alice is the recipient, so her home can open it, and the good signature shows that Carol's
    // key was unlocked by the second phrase.
    const run_result d = opened(alice, read_text(work.file("msg")), plain);
    EXPECT_EQ(d.exit_code, 0) << d.err;
    EXPECT_EQ(plain, letter);
    EXPECT_NE(d.out.find("Good signature from user \"Carol Test <carol@example.org>\"."),
              std::string::npos)
        << d.out;
  }
}

TEST(PgpPassphrase, NoTerminalMeansNoPhraseAndNoChange) {
  gnupg_home carol("carol");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  const run_result r = run_pgp(carol, work.path(), {"-sea", "+force", "msg", "-o", "msg", "bob"});
  // The same code as after three wrong phrases when signing. Carol's key needs a phrase and there
  // is nowhere to ask for it, so the run must end and not wait.
  EXPECT_EQ(r.exit_code, 20);
  EXPECT_EQ(read_text(work.file("msg")), letter);
}

}  // namespace

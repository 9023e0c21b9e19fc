// sealkit-pgp's message commands against the machine's gpg.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <random>
#include <thread>
#include <sys/stat.h>

#include "e2e/test_homes.h"

namespace fs = std::filesystem;

namespace {

const std::string letter = "Dear Bob,\nthe meeting is at noon.\n  Indented line\nAlice\n";

std::size_t entries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Encrypts text in home for the recipients; returns the armoured message.
std::string sealed(const gnupg_home& home, const std::string& text,
                   const std::vector<std::string>& recipients, const char* option = "-ea") {
  scratch_dir work;
  write_text(work.file("msg"), text);
  std::vector<std::string> args = {option, "+force", "msg", "-o", "msg"};
  args.insert(args.end(), recipients.begin(), recipients.end());
  const run_result r = run_pgp(home, work.path(), args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_text(work.file("msg"));
}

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
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_text(work.file("msg")), letter);
    EXPECT_EQ(entries(work.path()), 1u);
  }
}

TEST(PgpEncrypt, AnUncertifiedKeyIsUsedOnlyAfterYes) {
  gnupg_home alice("alice");
  for (const char* answer : {"n", "y"}) {
    scratch_dir work;
    write_text(work.file("msg"), letter);
    pty_session s(alice, work.path(), {"-ea", "+force", "msg", "-o", "msg", "dave"});
    ASSERT_TRUE(s.expect("Are you sure you want to use this public key (y/N)? ")) << s.transcript();
    s.send_line(answer);
    const int code = s.finish();
    if (answer[0] == 'y') {
      EXPECT_EQ(code, 0) << s.transcript();
      EXPECT_TRUE(read_text(work.file("msg")).starts_with("-----BEGIN PGP MESSAGE-----"));
    } else {
      EXPECT_EQ(code, 21);
      EXPECT_EQ(read_text(work.file("msg")), letter);
    }
  }
}

TEST(PgpEncrypt, AsksForTheRecipientWhenNoneIsGiven) {
  gnupg_home alice("alice");
  gnupg_home bob("bob");
  // An empty or blank user ID argument is none: it would answer to any key.
  for (const char* given : {"", " "}) {
    scratch_dir work;
    write_text(work.file("msg"), letter);
    std::vector<std::string> args = {"-ea", "+force", "msg", "-o", "msg"};
    if (*given) args.push_back(given);
    pty_session s(alice, work.path(), args);
    ASSERT_TRUE(s.expect("A user ID is required to select the recipient's public key. "));
    ASSERT_TRUE(s.expect("Enter the recipient's user ID: "));
    s.send_line("bob test");  // one line is one recipient, blanks and all
    ASSERT_EQ(s.finish(), 0) << s.transcript();
    std::string plain;
    EXPECT_EQ(opened(bob, read_text(work.file("msg")), plain).exit_code, 0);
    EXPECT_EQ(plain, letter);

    // No answer: nothing is encrypted, for no key at all.
    write_text(work.file("msg"), letter);
    args.push_back("");
    const run_result r = run_pgp(alice, work.path(), args);
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_EQ(read_text(work.file("msg")), letter);
  }
}

TEST(PgpSign, SignAndEncryptGivesAGoodSignature) {
  gnupg_home alice("alice");
  const std::string armour = sealed(alice, letter, {"bob"}, "-sea");
  gnupg_home bob("bob");
  std::string plain;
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
  const std::string text = "Signed words.\n- a dash line\n-----BEGIN PGP MESSAGE-----\nend\n";
  write_text(work.file("pgptemp.txt"), text);
  // The front end's "1" hands over "-sta +clearsig=on" as two arguments.
  run_result r = run_pgp(alice, work.path(), {"-sta", "+clearsig=on", "pgptemp.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string signed_text = read_text(work.file("pgptemp.asc"));
  EXPECT_TRUE(signed_text.starts_with("-----BEGIN PGP SIGNED MESSAGE-----\n")) << signed_text;
  EXPECT_NE(signed_text.find("Signed words."), std::string::npos);
  EXPECT_EQ(read_text(work.file("pgptemp.txt")), text);
  struct stat st {};
  ASSERT_EQ(stat(work.file("pgptemp.asc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(work.path()), 2u);  // nothing beside input and output

  // -o names the output exactly.
  r = run_pgp(alice, work.path(), {"-sta", "+clearsig=on", "pgptemp.txt", "-o", "other.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_text(work.file("other.txt")).starts_with("-----BEGIN PGP SIGNED MESSAGE-----"));

  gnupg_home bob("bob");
  std::string plain;
  r = opened(bob, "Alice wrote:\n" + signed_text + "cheers\n", plain);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(plain, text);
  EXPECT_NE(r.out.find("Good signature from user \"Alice Test <alice@example.org>\"."),
            std::string::npos)
      << r.out;

  std::string tampered = signed_text;
  tampered.replace(tampered.find("words"), 5, "WORDS");
  r = opened(bob, tampered, plain);
  EXPECT_EQ(r.exit_code, 30);
  EXPECT_NE(r.out.find("WARNING: Bad signature, doesn't match file contents!"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.out.find("Good signature"), std::string::npos);

  gnupg_home empty("empty");
  r = opened(empty, signed_text, plain);
  EXPECT_EQ(r.exit_code, 30);
  EXPECT_NE(r.out.find("WARNING: Can't find the right public key-- can't check signature integrity."),
            std::string::npos)
      << r.out;
}

// GnuPG's text mode cuts longer lines short with no more than a log line.
TEST(PgpSign, ALineTooLongForGnuPGsTextModeIsRefused) {
  gnupg_home alice("alice");
  gnupg_home bob("bob");
  for (std::size_t length : {19993u, 19994u}) {
    scratch_dir work;
    const std::string text = "first\n" + std::string(length, 'x') + "\nlast\n";
    write_text(work.file("pgptemp.txt"), text);
    const run_result r = run_pgp(alice, work.path(), {"-sta +clearsig=on", "pgptemp.txt"});
    if (length == 19993) {
      ASSERT_EQ(r.exit_code, 0) << r.err;
      std::string plain;
      EXPECT_EQ(opened(bob, read_text(work.file("pgptemp.asc")), plain).exit_code, 0);
      EXPECT_TRUE(plain == text);
      continue;
    }
    EXPECT_EQ(r.exit_code, 20);
    EXPECT_NE(r.err.find("Line 2 of 'pgptemp.txt' is longer than 19993 characters"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(work.file("pgptemp.asc")));
    EXPECT_EQ(entries(work.path()), 1u);
  }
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
  // One block's text only: no text rides on another block's verdict.
  EXPECT_EQ(plain, "first part\n");
  EXPECT_NE(r.out.find("1 further block in "), std::string::npos) << r.out;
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
  EXPECT_EQ(r.exit_code, 31);
  EXPECT_NE(r.err.find("is not a ciphertext, signature, or key file"), std::string::npos);
  EXPECT_EQ(read_text(work.file("letter")), letter);

  r = run_pgp(alice, work.path(), {"+force", "missing.tmp", "letter"});
  EXPECT_EQ(r.exit_code, 2);

  // Without +force an existing output is not replaced unasked.
  r = run_pgp(alice, work.path(), {"letter.asc", "plain.txt"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(read_text(work.file("plain.txt")), "no armour here\n");
}

TEST(PgpDecrypt, AKeyBlockIsOfferedForTheKeyring) {
  gnupg_home empty("empty");
  scratch_dir work;
  write_text(work.file("sealkit.tmp"), read_text(public_key_file("bob")));
  pty_session s(empty, work.path(), {"+force", "sealkit.tmp", "msg"});
  ASSERT_TRUE(s.expect("Bob Test <bob@example.org>")) << s.transcript();
  ASSERT_TRUE(s.expect("Do you want to add this keyfile to keyring '")) << s.transcript();
  ASSERT_TRUE(s.expect("' (y/N)? "));
  s.send_line("y");
  // The key is added, yet nothing was decrypted or verified.
  EXPECT_EQ(s.finish(), 31) << s.transcript();
  EXPECT_FALSE(fs::exists(work.file("msg")));  // a key file has no plain text
  EXPECT_NE(run_gpg(empty.path(), {"--list-keys"}).out.find("bob@example.org"), std::string::npos);
}

// Wrong pass phrases: three tries, then the message as it was.
TEST(PgpPassphrase, ThreeWrongPhrasesLeaveTheMessageUnchanged) {
  gnupg_home alice("alice");
  const std::string for_carol = sealed(alice, letter, {"carol"});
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
    write_text(work.file("sealkit.tmp"), for_carol);
    pty_session s(carol, work.path(), row.args);
    ASSERT_TRUE(s.expect("You need a pass phrase to unlock your secret key.")) << s.transcript();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
      s.send_line("not the phrase");
      ASSERT_TRUE(s.expect("Error:  Bad pass phrase.")) << s.transcript();
    }
    EXPECT_EQ(s.finish(), row.code) << s.transcript();
    EXPECT_EQ(read_text(work.file("msg")), row.before);
    EXPECT_EQ(s.transcript().find("not the phrase"), std::string::npos);  // no echo
    EXPECT_EQ(entries(work.path()), 2u);
  }
}

// A message encrypted with a pass phrase alone: PGP 2.6's question, no
// key named.
TEST(PgpPassphrase, AMessageWithAPassPhraseOnlyAsksForIt) {
  gnupg_home bob("bob");
  const run_result made = run_gpg(bob.path(), {"--batch", "--pinentry-mode", "loopback", "--passphrase",
                                               "a phrase", "--no-symkey-cache", "--armor", "--symmetric"},
                                  letter);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  scratch_dir work;
  write_text(work.file("sealkit.tmp"), made.out);
  pty_session s(bob, work.path(), {"+force", "sealkit.tmp", "msg"});
  ASSERT_TRUE(s.expect("You need a pass phrase to decrypt this file.")) << s.transcript();
  ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
  s.send_line("a phrase");
  EXPECT_EQ(s.finish(), 0) << s.transcript();
  EXPECT_EQ(s.transcript().find("Key for user ID"), std::string::npos) << s.transcript();
  EXPECT_EQ(read_text(work.file("msg")), letter);
}

// After a keyring change -sea signs and encrypts for the old listing's key
// while gpg lists anew; that early run cannot ask for a pass phrase, so the
// one run that asks comes after it, once, and its message stands.
TEST(PgpPassphrase, AskedOnceAfterAChangeWhenSigningEarly) {
  gnupg_home carol("carol");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run_pgp(carol, work.path(), {"-kv"}).exit_code, 0);
  ASSERT_EQ(run_gpg(carol.path(), {"--batch", "--yes", "--delete-keys", fingerprint("bob")}).exit_code, 0);
  pty_session s(carol, work.path(), {"-sea", "+force", "msg", "-o", "m.asc", "alice"});
  ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
  s.send_line(carol_phrase);
  EXPECT_EQ(s.finish(), 0) << s.transcript();
  const std::string& seen = s.transcript();
  EXPECT_EQ(seen.find("Enter pass phrase: "), seen.rfind("Enter pass phrase: ")) << seen;
  EXPECT_EQ(seen.find("Bad pass phrase"), std::string::npos) << seen;
  gnupg_home alice("alice");
  std::string plain;
  const run_result d = opened(alice, read_text(work.file("m.asc")), plain);
  EXPECT_EQ(d.exit_code, 0) << d.err;
  EXPECT_EQ(plain, letter);
  EXPECT_NE(d.out.find("Good signature from user \"Carol Test <carol@example.org>\"."), std::string::npos)
      << d.out;
}

TEST(PgpPassphrase, TheRightPhraseAfterAWrongOne) {
  gnupg_home alice("alice");
  const std::string for_carol = sealed(alice, letter, {"carol"});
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
    ASSERT_TRUE(s.expect("Enter pass phrase: ")) << s.transcript();
    s.send_line(carol_phrase);
    EXPECT_EQ(s.finish(), 0) << s.transcript();
    if (decrypting) {
      EXPECT_EQ(read_text(work.file("msg")), letter);
      continue;
    }
    // The retry's output is the whole message, not what the failed try left.
    std::string plain;
    const run_result d = opened(alice, read_text(work.file("msg")), plain);
    EXPECT_EQ(d.exit_code, 0) << d.err;
    EXPECT_EQ(plain, letter);
    EXPECT_NE(d.out.find("Good signature from user \"Carol Test <carol@example.org>\"."),
              std::string::npos)
        << d.out;
  }
}

std::string random_bytes(std::size_t size) {
  std::mt19937 bits(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(bits());
  return out;
}

// gpg killed while it works, or its output cut short by a full disk
// (a file size limit), must never pass for a success: GPGME takes gpg's
// work as done when its status lines end.
TEST(PgpFailures, GpgKilledOrDiskFullLeavesTheMessageUnchanged) {
  gnupg_home alice("alice");
  const std::string big = random_bytes(16 << 20);
  const std::string large = random_bytes(1 << 20);
  std::string large_text;
  while (large_text.size() < (1u << 20)) large_text += std::string(63, 'x') + '\n';
  const std::string for_alice = sealed(alice, large, {"alice"});
  const std::string big_for_alice = sealed(alice, big, {"alice"});
  const std::string reply = "reply being written\n";
  struct row {
    const char* what;
    std::vector<std::string> args;
    std::string file;      // the input, which must stay as it is
    std::string content;
    std::string armour;    // sealkit.tmp, when the row reads one
    const char* kill_on;   // the gpg option of the run to kill, or none
    int code;
  } rows[] = {
      {"gpg killed encrypting", {"-ea", "+force", "msg", "-o", "msg", "bob"}, "msg", big, "",
       "--encrypt", 21},
      {"gpg killed decrypting", {"+force", "sealkit.tmp", "msg"}, "msg", reply, big_for_alice,
       "--decrypt", 31},
      {"disk full encrypting", {"-ea", "+force", "msg", "-o", "msg", "bob"}, "msg", large, "",
       nullptr, 21},
      {"disk full clear-signing", {"-sta", "+clearsig=on", "pgptemp.txt"}, "pgptemp.txt",
       large_text, "", nullptr, 20},
      {"disk full decrypting", {"+force", "sealkit.tmp", "msg"}, "msg", reply, for_alice, nullptr,
       31},
  };
  for (const auto& row : rows) {
    scratch_dir work;
    write_text(work.file(row.file), row.content);
    if (!row.armour.empty()) write_text(work.file("sealkit.tmp"), row.armour);
    const std::size_t before = entries(work.path());
    run_result r;
    if (row.kill_on) {
      bool killed = false;
      r = run_pgp_killing_gpg(alice, work.path(), row.args, row.kill_on, killed);
      ASSERT_TRUE(killed) << row.what << ": gpg ended before it could be killed";
    } else {
      r = run_pgp_with_file_limit(alice, work.path(), row.args, 512 << 10);
    }
    EXPECT_EQ(r.exit_code, row.code) << row.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << row.what << ": " << r.err;
    EXPECT_TRUE(read_text(work.file(row.file)) == row.content) << row.what;
    EXPECT_EQ(entries(work.path()), before) << row.what;  // no output, no work file
  }
}

TEST(PgpPassphrase, NoTerminalMeansNoPhraseAndNoChange) {
  gnupg_home carol("carol");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  const run_result r = run_pgp(carol, work.path(), {"-sea", "+force", "msg", "-o", "msg", "bob"});
  EXPECT_EQ(r.exit_code, 20);
  EXPECT_EQ(read_text(work.file("msg")), letter);
}

// Every program start costs more than a small message's encryption: an
// operation starts gpg once for its work, and nothing else (no version
// question, no gpgconf, no gpgsm); choosing a recipient costs no gpg run
// of its own while the home's listing is kept.
TEST(PgpStarts, OnlyTheProgramsTheOperationNeeds) {
  gnupg_home alice("alice");
  scratch_dir work;
  scratch_dir bin;
  const std::string log = bin.file("started");
  const char* real_gpg = "/usr/bin/gpg";
  ASSERT_TRUE(fs::exists(real_gpg));
  write_text(bin.file("gpg"), "#!/bin/sh\necho \"gpg $*\" >> '" + log + "'\nexec " + real_gpg +
                                  " \"$@\"\n");
  for (const char* other : {"gpgconf", "gpgsm", "g13"}) {
    write_text(bin.file(other), "#!/bin/sh\necho \"" + std::string(other) + "\" >> '" + log +
                                    "'\nexit 1\n");
  }
  for (const auto& entry : fs::directory_iterator(bin.path())) {
    fs::permissions(entry.path(), fs::perms::owner_all);
  }
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", bin.path() + ":/usr/bin:/bin"}};
  struct row {
    std::vector<std::string> args;
    int gpg_runs;  // -1: not counted (the listing is being made)
  } rows[] = {
      {{"-kv"}, -1},
      {{"-kv"}, -1},
      {{"-kv"}, 0},  // the kept listing
      {{"-kv", alice.path() + "/pubring.kbx"}, 0},  // the home's keyring by its name
      {{"-ea", "+force", "msg", "-o", "msg.asc", "alice"}, 1},
      {{"+force", "msg.asc", "plain"}, 1},  // no signature to look up
      {{"-sta", "+clearsig=on", "+force", "msg", "-o", "msg.sig"}, 1},
      {{"+force", "msg.sig", "plain"}, 1},  // the signer's name from the kept listing
      {{"-ka", "dave.asc"}, 1},
      // The keyring changed: listed anew, and the whole listing kept for
      // the next run by a keeper after this one.
      {{"-kv", "dave"}, 2},
  };
  write_text(work.file("msg"), letter);
  write_text(work.file("dave.asc"), read_text(public_key_file("dave")));
  // Dave comes back by -ka, which changes the keyring.
  ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--yes", "--delete-keys", fingerprint("dave")}).exit_code, 0);
  for (const auto& r : rows) {
    fs::remove(log);
    const run_result result = run_pgp_with_env(alice, work.path(), r.args, env);
    EXPECT_EQ(result.exit_code, 0) << r.args[0] << ": " << result.err;
    wait_for_keeper(alice);
    const std::string started = fs::exists(log) ? read_text(log) : std::string();
    std::size_t runs = 0;
    for (std::size_t at = started.find("gpg "); at != std::string::npos;
         at = started.find("\ngpg ", at + 1)) {
      ++runs;
    }
    if (r.gpg_runs >= 0) {
      EXPECT_EQ(runs, static_cast<std::size_t>(r.gpg_runs)) << r.args[0] << ":\n" << started;
    }
    EXPECT_EQ(started.find("gpgconf"), std::string::npos) << started;
    EXPECT_EQ(started.find("gpgsm"), std::string::npos) << started;
    EXPECT_EQ(started.find("--version"), std::string::npos) << started;
  }
}

// gpg is driven directly: the program neither links nor loads GPGME, and
// names none of its functions.
TEST(PgpStarts, NoGpgmeLinkedOrNamed) {
  const std::string program = SEALKIT_PGP_BINARY;
  scratch_dir work;
  const std::string libs = work.file("ldd");
  ASSERT_NE(std::system(("ldd '" + program + "' > '" + libs + "' 2>&1").c_str()), -1);
  const std::string linked = read_text(libs);
  EXPECT_NE(linked.find("libc.so"), std::string::npos) << linked;
  EXPECT_EQ(linked.find("gpgme"), std::string::npos) << linked;
  EXPECT_EQ(linked.find("gpg-error"), std::string::npos) << linked;
  const std::string bytes = read_text(program);
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.find("gpgme_"), std::string::npos);
  EXPECT_EQ(bytes.find("libgpgme"), std::string::npos);
}

// The kept listing of the home's keys never answers for a keyring that
// changed, a trust that changed or a key that has expired since.
TEST(PgpKeptListing, FollowsTheKeyringTheTrustAndTheClock) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  // Each time followed by -kv, as the key list shows it, which keeps the
  // listing: every change below finds one kept.
  auto encrypt_for = [&](const std::string& who) {
    const run_result r = run_pgp(alice, work.path(), {"-ea", "+force", "msg", "-o", "msg.asc", who});
    EXPECT_EQ(run_pgp(alice, work.path(), {"-kv"}).exit_code, 0);
    return r;
  };
  // Dave removed and added again by gpg itself: gone, then found (and,
  // not certified, not accepted without a terminal to ask on).
  ASSERT_NE(encrypt_for("dave").err.find("not accepted"), std::string::npos);
  ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--yes", "--delete-keys", fingerprint("dave")}).exit_code, 0);
  EXPECT_NE(encrypt_for("dave").err.find("Cannot find the public key"), std::string::npos);
  ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--import"}, read_text(public_key_file("dave"))).exit_code, 0);
  EXPECT_NE(encrypt_for("dave").err.find("not accepted"), std::string::npos);
  // Bob disabled with gpg: his key is refused at once.
  ASSERT_EQ(encrypt_for("bob").exit_code, 0);
  ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--command-fd", "0", "--edit-key", fingerprint("bob"),
                                   "disable", "quit"})
                .exit_code,
            0);
  const run_result refused = encrypt_for("bob");
  EXPECT_EQ(refused.exit_code, 21) << refused.out;
  EXPECT_NE(refused.err.find("the key is disabled"), std::string::npos) << refused.err;
  // A key that expires in a few seconds is used before and refused after.
  ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--passphrase", "", "--quick-gen-key",
                                   "Brief <brief@example.org>", "future-default", "default", "seconds=3"})
                .exit_code,
            0);
  const run_result before = encrypt_for("brief");
  EXPECT_EQ(before.exit_code, 0) << before.err;
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const run_result after = encrypt_for("brief");
  EXPECT_EQ(after.exit_code, 21) << after.out;
  EXPECT_NE(after.err.find("the key is expired"), std::string::npos) << after.err;
  // A kept listing is the user's own file and goes when the home does.
  const std::string kept = alice.path() + "/sealkit-pgp-keys.cache";
  struct stat st {};
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Options that may name further keyrings: the keys are listed anew (a
  // keeper an earlier run left must not write its listing after this).
  wait_for_keeper(alice);
  fs::remove(kept);
  write_text(alice.path() + "/gpg.conf", "# keyring /elsewhere/pubring.kbx\n");
  EXPECT_EQ(encrypt_for("alice").exit_code, 0);
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace

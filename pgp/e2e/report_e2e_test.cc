// The report channel as the front end reads it: what the built
// sealkit-pgp writes to the pipe named in SEALKIT_REPORT_FD, command by
// command, against the machine's gpg; and that no program it starts holds
// the pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/fake_gpg.h"
#include "e2e/test_homes.h"

namespace {

// A pipe whose write end every program started meanwhile inherits, named
// in the environment as the front end names it. Well above the numbers
// gpg is given for its status and answers, so that none is mistaken for
// it.
class report_pipe {
 public:
  report_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    read_ = ends[0];
    write_ = fcntl(ends[1], F_DUPFD, 40);
    close(ends[1]);
    fcntl(write_, F_SETFL, 0);
    setenv("SEALKIT_REPORT_FD", std::to_string(write_).c_str(), 1);
  }
  ~report_pipe() {
    unsetenv("SEALKIT_REPORT_FD");
    if (write_ >= 0) close(write_);
    close(read_);
  }
  report_pipe(const report_pipe&) = delete;
  report_pipe& operator=(const report_pipe&) = delete;
  int write_end() const { return write_; }

  // What arrived, once the program has ended; sorted, since the order of
  // the recipients is gpg's.
  std::vector<std::string> lines() {
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(read_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// A fact's fields for one of the prepared keys; validity, when given,
// stands between the fingerprint and the user ID.
std::string key_of(const std::string& name, const std::string& validity = "") {
  const std::string capital = std::string(1, static_cast<char>(name[0] - 'a' + 'A')) + name.substr(1);
  return fingerprint(name) + " " + (validity.empty() ? "" : validity + " ") + capital + " Test <" +
         name + "@example.org>";
}

// One command and the facts it reports. A row with answers runs on a
// terminal: each answer is typed once its question has appeared. An
// exit code below 0 is not checked.
struct row {
  const char* what;
  const char* home;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> answers;
  int exit_code;
  std::vector<std::string> facts;
};

TEST(PgpReport, EachCommandTellsWhatItDid) {
  std::map<std::string, std::unique_ptr<gnupg_home>> homes;
  for (const char* name : {"alice", "bob", "empty"}) homes[name] = std::make_unique<gnupg_home>(name);
  scratch_dir work;
  const std::string letter = "Dear Bob,\nthe words of a letter.\n";
  write_text(work.file("letter.txt"), letter);
  write_text(work.file("note.txt"), "A note.\n");
  // One line of Alice's options: whatever she encrypts, she can read again.
  write_text(homes["alice"]->path() + "/gpg.conf", "encrypt-to " + fingerprint("alice") + "\n");
  write_text(work.file("bob.asc"), read_text(public_key_file("bob")));
  const std::string alice_ring = homes["alice"]->path() + "/pubring.kbx";
  const std::string empty_ring = homes["empty"]->path() + "/pubring.kbx";
  const std::string alice_id = fingerprint("alice").substr(24);

  const std::vector<row> rows = {
      {"-ea for two, with the encrypt-to key", "alice",
       {"-ea", "+force", "letter.txt", "-o", "two.asc", "bob", "carol"}, {}, 0,
       {"ENCRYPTED_FOR " + key_of("alice"), "ENCRYPTED_FOR " + key_of("bob"),
        "ENCRYPTED_FOR " + key_of("carol")}},
      {"-sea", "alice", {"-sea", "+force", "letter.txt", "-o", "signed.asc", "bob"}, {}, 0,
       {"ENCRYPTED_FOR " + key_of("alice"), "ENCRYPTED_FOR " + key_of("bob"),
        "SIGNED_BY " + key_of("alice")}},
      {"clear-signing", "alice", {"-sta", "+clearsig=on", "+force", "letter.txt"}, {}, 0,
       {"SIGNED_BY " + key_of("alice")}},
      {"reading one's own message, for the encrypt-to key", "alice",
       {"+force", "signed.asc", "own.txt"}, {}, 0,
       {"DECRYPTED", "GOOD_SIGNATURE " + key_of("alice", "TRUST_ULTIMATE")}},
      {"a good signature", "bob", {"+force", "signed.asc", "bobs.txt"}, {}, 0,
       {"DECRYPTED", "GOOD_SIGNATURE " + key_of("alice", "TRUST_FULLY")}},
      {"a bad signature", "bob", {"+force", "tampered.asc", "bad.txt"}, {}, 30,
       {"SIGNATURE_CHECKED", "BAD_SIGNATURE " + alice_id + " Alice Test <alice@example.org>"}},
      {"a failed encryption tells nothing", "alice",
       {"-ea", "+force", "letter.txt", "-o", "none.asc", "nobody"}, {}, 21, {}},
      {"-ka into the home's keyring", "empty", {"-ka", "bob.asc"}, {}, 0,
       {"KEY_ADDED " + fingerprint("bob") + " " + empty_ring + " Bob Test <bob@example.org>"}},
      {"-ka into another keyring", "empty", {"-ka", "bob.asc", "other.kbx"}, {}, 0,
       {"KEY_ADDED " + fingerprint("bob") + " " + work.file("other.kbx") +
        " Bob Test <bob@example.org>"}},
      {"-ka of a key already there", "empty", {"-ka", "bob.asc"}, {}, 0, {"NOTHING_CHANGED"}},
      {"a key met while reading, not taken", "empty", {"+force", "bob.asc", "none.txt"},
       {{"(y/N)? ", "n"}}, 31, {"NOTHING_CHANGED"}},  // keys alone: nothing read
      {"-kx", "alice", {"-kxa", "bob", "tmpring"}, {}, 0, {"KEY_POSTED " + key_of("bob")}},
      {"-kd answered No", "alice", {"-kd", "dave"}, {{"Disable this key (y/N)? ", "n"}}, 0,
       {"NOTHING_CHANGED"}},
      {"-kd answered Yes", "alice", {"-kd", "dave"}, {{"Disable this key (y/N)? ", "y"}}, 0,
       {"KEY_DISABLED " + key_of("dave")}},
      {"clear-signing by Bob, before his key is revoked", "bob",
       {"-sta", "+clearsig=on", "+force", "note.txt"}, {}, 0, {"SIGNED_BY " + key_of("bob")}},
      {"-kd of one's own key, revoked", "bob", {"-kd", "bob"},
       {{"secret key compromise certificate", "y"}}, 0, {"KEY_REVOKED " + key_of("bob")}},
      // How much such a signature still counts is the verdict's to say
      // (its exit code); good it is not.
      {"a signature by a revoked key", "bob", {"+force", "note.asc", "note.out"}, {}, -1,
       {"SIGNATURE_CHECKED", "REVOKED_KEY " + key_of("bob")}},
      {"-kr answered No", "alice", {"-kr", "carol"},
       {{"Are you sure you want this key removed (y/N)? ", "n"}}, 0, {"NOTHING_CHANGED"}},
      {"-kr answered Yes", "alice", {"-kr", "carol"},
       {{"Are you sure you want this key removed (y/N)? ", "y"}}, 0,
       {"KEY_REMOVED " + key_of("carol")}},
      {"-kr of a key not there", "alice", {"-kr", "nobody"}, {}, 0, {"NOTHING_CHANGED"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    if (std::string(r.what) == "a bad signature") {
      std::string text = read_text(work.file("letter.asc"));
      ASSERT_NE(text.find("words"), std::string::npos) << text;
      text.replace(text.find("words"), 5, "WORDS");
      write_text(work.file("tampered.asc"), text);
    }
    const gnupg_home& home = *homes[r.home];
    report_pipe pipe;
    int code = -1;
    std::string shown;
    if (r.answers.empty()) {
      const run_result result = run_pgp(home, work.path(), r.args);
      code = result.exit_code;
      shown = result.out + result.err;
    } else {
      pty_session s(home, work.path(), r.args);
      for (const auto& [question, answer] : r.answers) {
        ASSERT_TRUE(s.expect(question)) << s.transcript();
        s.send_line(answer);
      }
      code = s.finish();
      shown = s.transcript();
    }
    if (r.exit_code >= 0) {
      EXPECT_EQ(code, r.exit_code) << shown;
    }
    std::vector<std::string> expected = r.facts;
    // A message read tells which lines of the input its block stood on:
    // here the whole file.
    if (r.args[0] == "+force" && r.args[1] != "bob.asc") {
      const std::string input = read_text(work.file(r.args[1]));
      expected.push_back("BLOCK_LINES 1 " +
                         std::to_string(std::count(input.begin(), input.end(), '\n')));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pipe.lines(), expected) << shown;
  }
  // The encrypt-to key is honoured in full: Alice reads what she sent Bob.
  EXPECT_EQ(read_text(work.file("own.txt")), letter);
}

TEST(PgpReport, NoUserIdTakesGpgsDefaultRecipientWhenTheOptionsNameOne) {
  gnupg_home bob("bob");
  scratch_dir work;
  write_text(work.file("letter.txt"), "words\n");
  const struct {
    const char* options;
    bool default_taken;
  } cases[] = {
      {"default-recipient-self\n", true},
      {"  default-recipient bob@example.org\n", true},
      {"# default-recipient-self\n", false},
      {"default-recipient-self\nno-default-recipient\n", false},
      {"no-default-recipient\ndefault-recipient-self\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    write_text(bob.path() + "/gpg.conf", c.options);
    report_pipe pipe;
    // No terminal: the question asked without a default gets no answer.
    const run_result r = run_pgp(bob, work.path(), {"-ea", "+force", "letter.txt", "-o", "out.asc"});
    if (c.default_taken) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(pipe.lines(), std::vector<std::string>{"ENCRYPTED_FOR " + key_of("bob")});
    } else {
      EXPECT_EQ(r.exit_code, 21) << r.out << r.err;
      EXPECT_NE(r.out.find("A user ID is required"), std::string::npos) << r.out;
      EXPECT_TRUE(pipe.lines().empty());
    }
    std::remove(work.file("out.asc").c_str());
  }
}

TEST(PgpReport, NoProgramItStartsHoldsThePipe) {
  // In gpg's place: notes whether the pipe's descriptor is open in it and
  // whether the variable still names it.
  fake_gpg gpg("for fd in /proc/$$/fd/*; do\n"
               "  [ \"$(readlink \"$fd\")\" = \"$(cat \"$(dirname \"$0\")/pipe\")\" ] && echo held\n"
               "done >> \"$(dirname \"$0\")/seen\"\n"
               "echo \"variable=${SEALKIT_REPORT_FD-}\" >> \"$(dirname \"$0\")/seen\"\n");
  gnupg_home home("empty");
  scratch_dir work;
  report_pipe pipe;
  const std::string link = "/proc/self/fd/" + std::to_string(pipe.write_end());
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  write_text(gpg.file("pipe"), target);
  // The script sees a descriptor it inherits: run here, where it does.
  ASSERT_EQ(std::system(gpg.path().c_str()), 0);
  ASSERT_EQ(read_text(gpg.file("seen")),
            "held\nvariable=" + std::to_string(pipe.write_end()) + "\n");
  write_text(gpg.file("seen"), "");

  const std::string bin = gpg.path().substr(0, gpg.path().rfind('/'));
  run_pgp_with_env(home, work.path(), {"-kv"}, {{"PATH", bin + ":/usr/bin:/bin"}});
  const std::string seen = read_text(gpg.file("seen"));
  ASSERT_FALSE(seen.empty());  // gpg ran
  std::istringstream each(seen);
  for (std::string line; std::getline(each, line);) EXPECT_EQ(line, "variable=") << seen;
}

}  // namespace

namespace {

// Facts are told only of work done: when the output cannot take its place
// at the end (here a folder stands in its way by then), gpg's good
// signature reaches no report line.
TEST(PgpReport, NothingIsToldWhenTheOutputCannotBePutInPlace) {
  fake_gpg gpg("fd=; prev=; decrypting=\n"
               "for a; do [ \"$prev\" = --status-fd ] && fd=$a; prev=$a;"
               " [ \"$a\" = --decrypt ] && decrypting=1; done\n"
               "[ -n \"$decrypting\" ] || exit 0\n"
               "cat > /dev/null\n"
               "mkdir out\n"
               "s() { printf '[GNUPG:] %s\\n' \"$1\" > /dev/fd/$fd; }\n"
               "s 'PLAINTEXT 74 0'\n"
               "printf 'Hello\\n'\n"
               "s 'NEWSIG'\n"
               "s 'GOODSIG 0123456789ABCDEF Alice Test <alice@example.org>'\n"
               "s 'VALIDSIG 0123456789ABCDEF0123456789ABCDEF01234567 2026-12-25 1766620800 0 4 0 22 10 00 "
               "0123456789ABCDEF0123456789ABCDEF01234567'\n"
               "s 'TRUST_FULLY 0 pgp'\n");
  gnupg_home home("empty");
  scratch_dir work;
  write_text(work.file("in.asc"),
             "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nHello\n"
             "-----BEGIN PGP SIGNATURE-----\n\niQ==\n-----END PGP SIGNATURE-----\n");
  report_pipe pipe;
  const std::string bin = gpg.path().substr(0, gpg.path().rfind('/'));
  const run_result r =
      run_pgp_with_env(home, work.path(), {"+force", "in.asc", "out"}, {{"PATH", bin + ":/usr/bin:/bin"}});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Good signature"), std::string::npos) << r.out << r.err;  // gpg did say so
  EXPECT_TRUE(pipe.lines().empty());
  EXPECT_TRUE(std::filesystem::is_directory(work.file("out")));
}

}  // namespace

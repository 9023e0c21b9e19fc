// Which key sealkit-pgp takes for a user ID, whether its kept listing of
// the home's keys is still the truth, and what outside text does on the
// terminal: against the machine's gpg with keys made for each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/test_homes.h"

namespace fs = std::filesystem;

namespace {

const std::string letter = "Dear Bob,\nthe meeting is at noon.\n";

void must(const run_result& r, const std::string& what) {
  ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
}

std::string fingerprint_in(const std::string& home, const std::string& uid) {
  const run_result list = run_gpg(home, {"--with-colons", "--list-keys", "=" + uid});
  const auto at = list.out.find("\nfpr:::::::::");
  return at == std::string::npos ? std::string() : list.out.substr(at + 13, 40);
}

// A key made in a home of its own (ed25519 with a cv25519 subkey, no pass
// phrase): its user IDs, the first the primary one, and those revoked.
struct made_key {
  std::unique_ptr<gnupg_home> home = std::make_unique<gnupg_home>("empty");
  std::string fpr;
  std::string armour;  // the public key
};

made_key make_key(const std::vector<std::string>& uids, const std::vector<std::string>& revoked = {},
                  const std::string& expiry = "0") {
  made_key k;
  const std::string& h = k.home->path();
  const std::vector<std::string> quiet = {"--batch", "--pinentry-mode", "loopback", "--passphrase", ""};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = quiet;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  must(run_gpg(h, with({"--quick-gen-key", uids.front(), "future-default", "default", expiry})), "key");
  k.fpr = fingerprint_in(h, uids.front());
  for (std::size_t i = 1; i < uids.size(); ++i) must(run_gpg(h, with({"--quick-add-uid", k.fpr, uids[i]})), "uid");
  for (const auto& uid : revoked) must(run_gpg(h, with({"--quick-revoke-uid", k.fpr, uid})), "revoke uid");
  k.armour = run_gpg(h, {"--armor", "--export", k.fpr}).out;
  return k;
}

// The key's revocation certificate, as gpg made it with the key, made
// importable (gpg guards it with a colon at the start of the armour line).
std::string revocation(const made_key& k) {
  std::string cert = read_text(k.home->path() + "/openpgp-revocs.d/" + k.fpr + ".rev");
  for (std::size_t at = cert.find(":-----"); at != std::string::npos; at = cert.find(":-----", at)) {
    cert.erase(at, 1);
  }
  return cert;
}

void import(const gnupg_home& home, const std::string& armour) {
  must(run_gpg(home.path(), {"--batch", "--import"}, armour), "import");
}

// Alice certifies one user ID of the key, or all of them.
void certify(const gnupg_home& home, const std::string& fpr, const std::string& uid = "") {
  std::vector<std::string> args = {"--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", "",
                                   "--quick-lsign-key", fpr};
  if (!uid.empty()) args.push_back(uid);
  must(run_gpg(home.path(), args), "certify");
}

// Bob's genuine key moved behind the keys added since, in keyring order.
void bob_to_the_end(const gnupg_home& alice) {
  must(run_gpg(alice.path(), {"--batch", "--yes", "--delete-keys", fingerprint("bob")}), "delete");
  import(alice, read_text(public_key_file("bob")));
  certify(alice, fingerprint("bob"));
}

std::string short_id(const std::string& fpr) { return fpr.substr(fpr.size() - 8); }

// Mallory's key is certified for Mallory only; it also carries a
// self-signed "Bob" that nobody vouched for, and comes before Bob's own
// key. It is the first key that answers to "bob", by a user ID of unknown
// validity: PGP's question is asked, and without a yes nothing is written.
TEST(PgpTrust, AnUncertifiedUserIdIsNotVouchedForByTheKeysOtherOnes) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  const made_key mallory = make_key({"Mallory <mallory@example.net>", "Bob <bob@example.org>"});
  import(alice, mallory.armour);
  certify(alice, mallory.fpr, "Mallory <mallory@example.net>");
  bob_to_the_end(alice);

  const run_result refused = run_pgp(alice, work.path(), {"-ea", "msg", "bob"});
  EXPECT_EQ(refused.exit_code, 21) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("Key for user ID: Bob <bob@example.org>\n255-bit key, key ID " +
                             short_id(mallory.fpr)),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.err.find("Public key for 'bob' not accepted."), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(work.file("msg.asc")));
  {
    pty_session s(alice, work.path(), {"-ea", "msg", "bob"});
    ASSERT_TRUE(s.expect("actually belongs to: \"Bob <bob@example.org>\".")) << s.transcript();
    ASSERT_TRUE(s.expect("Are you sure you want to use this public key (y/N)? ")) << s.transcript();
    s.send_line("n");
    EXPECT_EQ(s.finish(), 21) << s.transcript();
    EXPECT_FALSE(fs::exists(work.file("msg.asc")));
  }
  // By the user ID Alice certified, the same key is used without a word.
  const run_result certified = run_pgp(alice, work.path(), {"-ea", "msg", "mallory"});
  EXPECT_EQ(certified.exit_code, 0) << certified.err;
  EXPECT_EQ(certified.out.find("WARNING"), std::string::npos) << certified.out;
}

// A revoked user ID never matches: Rita's key, whose only "bob" is a
// revoked user ID, is passed over for Bob's own key behind it.
TEST(PgpTrust, AKeyMatchedOnlyByARevokedUserIdIsPassedOver) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  const made_key rita = make_key({"Rita <rita@example.org>", "Bob Former <bob@old.example>"},
                                 {"Bob Former <bob@old.example>"});
  import(alice, rita.armour);
  certify(alice, rita.fpr);
  bob_to_the_end(alice);

  const run_result r = run_pgp(alice, work.path(), {"-ea", "msg", "bob"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Key for user ID: Bob Test <bob@example.org>\n255-bit key, key ID " +
                       short_id(fingerprint("bob"))),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  // With no other key, the revoked user ID alone finds nothing to use.
  const run_result none = run_pgp(alice, work.path(), {"-ea", "+force", "msg", "bob@old"});
  EXPECT_EQ(none.exit_code, 21);
  EXPECT_NE(none.err.find("the key is matched only by a revoked, expired or invalid user ID"),
            std::string::npos)
      << none.err;
  // Nor does it choose a signer among Alice's own keys.
  const std::vector<std::string> quiet = {"--batch", "--pinentry-mode", "loopback", "--passphrase", ""};
  auto gpg = [&](std::vector<std::string> more) {
    std::vector<std::string> all = quiet;
    all.insert(all.end(), more.begin(), more.end());
    must(run_gpg(alice.path(), all), more.front());
  };
  gpg({"--quick-gen-key", "Sam <sam@example.org>", "future-default", "default", "0"});
  const std::string sam = fingerprint_in(alice.path(), "Sam <sam@example.org>");
  gpg({"--quick-add-uid", sam, "Signer Former <signer@old.example>"});
  gpg({"--quick-revoke-uid", sam, "Signer Former <signer@old.example>"});
  const run_result sign = run_pgp(alice, work.path(), {"-sa", "+force", "msg", "-u", "signer@old"});
  EXPECT_EQ(sign.exit_code, 20) << sign.out;
  EXPECT_NE(sign.err.find("signing matching userid 'signer@old': the key is matched only by a revoked"),
            std::string::npos)
      << sign.err;
  EXPECT_EQ(run_pgp(alice, work.path(), {"-sa", "+force", "msg", "-u", "sam"}).exit_code, 0);
}

// gpg 2.2 reads gpg.conf-2.2 or gpg.conf-2 before gpg.conf. One that names
// a second keyring keeps the listing from being kept at all: a key revoked
// there shows as revoked at once.
TEST(PgpKeptListing, AVersionedOptionsFileNamingAKeyringIsFollowed) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  const made_key vera = make_key({"Vera <vera@example.org>"});
  const std::string second = work.file("second.kbx");
  const std::vector<std::string> on_second = {"--no-options", "--no-default-keyring", "--keyring", second,
                                              "--batch", "--import"};
  must(run_gpg(alice.path(), on_second, vera.armour), "import into the second keyring");
  write_text(alice.path() + "/gpg.conf-2", "keyring " + second + "\n");
  for (int i = 0; i < 2; ++i) {
    const run_result r = run_pgp(alice, work.path(), {"-kv"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(" Vera <vera@example.org>\n"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(alice.path() + "/sealkit-pgp-keys.cache"));
  // Into the keyring that holds the key; with the home's keyring beside
  // it, so that gpg finds Alice's own key for its trust check.
  must(run_gpg(alice.path(), {"--no-options", "--keyring", second, "--batch", "--import"}, revocation(vera)),
       "revocation");
  const run_result after = run_pgp(alice, work.path(), {"-kv", "vera"});
  EXPECT_NE(after.out.find(std::string("/").append(short_id(vera.fpr)).append(" ")), std::string::npos)
      << after.out;
  EXPECT_NE(after.out.find("*** KEY REVOKED ***\n"), std::string::npos) << after.out;
  EXPECT_EQ(run_pgp(alice, work.path(), {"-ea", "+force", "-o", "m.asc", "msg", "vera"}).exit_code, 21);

  // Another trust database named anywhere: not kept either.
  fs::remove(alice.path() + "/gpg.conf-2");
  write_text(alice.path() + "/gpg.conf-2.2", "trustdb-name " + work.file("trust.gpg") + "\n");
  ASSERT_EQ(run_pgp(alice, work.path(), {"-kv"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(alice.path() + "/sealkit-pgp-keys.cache"));
}

// A versioned options file that appears, or changes, makes the kept
// listing a new one at once: it is one of the files the listing follows.
TEST(PgpKeptListing, FollowsEveryOptionsFileOfTheHome) {
  gnupg_home alice("alice");
  scratch_dir work;
  const std::string kept = alice.path() + "/sealkit-pgp-keys.cache";
  auto kept_inode = [&] {
    struct stat st {};
    return stat(kept.c_str(), &st) == 0 ? static_cast<long long>(st.st_ino) : -1LL;
  };
  // The first listing may run while gpg still settles its trust database.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run_pgp(alice, work.path(), {"-kv"}).exit_code, 0);
  const long long first = kept_inode();
  ASSERT_GE(first, 0);
  ASSERT_EQ(run_pgp(alice, work.path(), {"-kv"}).exit_code, 0);
  ASSERT_EQ(kept_inode(), first);  // used, not made again
  long long last = first;
  // Kept anew each time: options that name no other keys or trust
  // database do not stop the keeping.
  for (const char* name : {"gpg.conf-2.2.40", "gpg.conf-2", "common.conf", "gpg.conf"}) {
    // (common.conf takes only a few options of its own.)
    write_text(alice.path() + "/" + name,
               std::string_view(name) == "common.conf" ? "# none\n" : "no-auto-check-trustdb\n");
    ASSERT_EQ(run_pgp(alice, work.path(), {"-kv"}).exit_code, 0);
    EXPECT_GE(kept_inode(), 0) << name;
    EXPECT_NE(kept_inode(), last) << name;
    last = kept_inode();
  }
}

// A key that expires after its listing was kept is seen as expired once
// its time has come: the clock is moved on, not waited for.
TEST(PgpKeptListing, AKeyThatExpiredSinceIsSeenAsExpired) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  const std::vector<std::string> quiet = {"--batch", "--pinentry-mode", "loopback", "--passphrase", ""};
  std::vector<std::string> gen = quiet;
  gen.insert(gen.end(), {"--quick-gen-key", "Erin <erin@example.org>", "future-default", "default", "2d"});
  must(run_gpg(alice.path(), gen), "key");
  auto encrypt = [&](long long shift) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    return run_pgp_with_env(alice, work.path(), {"-ea", "+force", "msg", "erin"},
                            {{"LD_PRELOAD", SEALKIT_CLOCK_SHIFT_LIBRARY},
                             {"SEALKIT_TEST_CLOCK_SHIFT", std::to_string(shift)},
                             {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}});
  };
  // -kv keeps the listing, as L does (the second time: the first brings
  // the trust database up to date).
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run_pgp(alice, work.path(), {"-kv"}).exit_code, 0);
  ASSERT_TRUE(fs::exists(alice.path() + "/sealkit-pgp-keys.cache"));
  ASSERT_EQ(encrypt(0).exit_code, 0) << encrypt(0).err;
  const run_result later = encrypt(3 * 24 * 3600);
  EXPECT_EQ(later.exit_code, 21) << later.out;
  EXPECT_NE(later.err.find("the key is expired"), std::string::npos) << later.err;
  // Back at today's time, the key is good again, though the late run left
  // a listing made in the future that calls it expired.
  wait_for_keeper(alice);
  EXPECT_EQ(encrypt(0).exit_code, 0);
}

// The key IDs a message is encrypted for, as gpg reads them.
std::string recipients_of(const gnupg_home& home, const std::string& message) {
  return run_gpg(home.path(), {"--batch", "--status-fd", "1", "--list-only", "--decrypt", message}).out;
}

// The key ID of a key's encryption subkey, as ENC_TO names it.
std::string encryption_subkey(const gnupg_home& home, const std::string& fpr) {
  const std::string list = run_gpg(home.path(), {"--with-colons", "--list-keys", fpr}).out;
  const auto sub = list.find("\nsub:");
  if (sub == std::string::npos) return {};
  std::size_t at = sub + 1;
  for (int field = 0; field < 4; ++field) at = list.find(':', at) + 1;
  return list.substr(at, 16);
}

// After a keyring change the kept listing names an old key; the fresh
// look-up must win even where the old key still encrypts well: Bob's
// key, first for "bob" when the listing was kept, is now behind Bobby's.
TEST(PgpKeptListing, AfterAChangeTheFreshKeyIsUsedNotTheKeptOne) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  const made_key bobby = make_key({"Bobby <bobby@example.org>", "Rob <rob@example.org>"});
  import(alice, bobby.armour);
  certify(alice, bobby.fpr);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run_pgp(alice, work.path(), {"-kv"}).exit_code, 0);
  const std::string bob_sub = encryption_subkey(alice, fingerprint("bob"));
  const std::string bobby_sub = encryption_subkey(alice, bobby.fpr);
  ASSERT_FALSE(bob_sub.empty());
  ASSERT_FALSE(bobby_sub.empty());
  const std::vector<std::string> encrypt = {"-ea", "+force", "msg", "-o", "m.asc", "bob"};
  ASSERT_EQ(run_pgp(alice, work.path(), encrypt).exit_code, 0);
  EXPECT_NE(recipients_of(alice, work.file("m.asc")).find("ENC_TO " + bob_sub), std::string::npos);

  bob_to_the_end(alice);
  const run_result moved = run_pgp(alice, work.path(), encrypt);
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  EXPECT_NE(moved.out.find("Key for user ID: Bobby"), std::string::npos) << moved.out;
  const std::string told = recipients_of(alice, work.file("m.asc"));
  EXPECT_NE(told.find("ENC_TO " + bobby_sub), std::string::npos) << told;
  EXPECT_EQ(told.find("ENC_TO " + bob_sub), std::string::npos) << told;

  // Bobby's user ID revoked since the listing was kept: gpg would still
  // encrypt for the key, but it answers to "bobby" no more, and nothing
  // is written.
  ASSERT_EQ(run_pgp(alice, work.path(), {"-kv"}).exit_code, 0);
  must(run_gpg(bobby.home->path(), {"--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                                    "--quick-revoke-uid", bobby.fpr, "Bobby <bobby@example.org>"}),
       "revoke uid");
  import(alice, run_gpg(bobby.home->path(), {"--armor", "--export", bobby.fpr}).out);
  fs::remove(work.file("m.asc"));
  const run_result revoked = run_pgp(alice, work.path(), {"-ea", "+force", "msg", "-o", "m.asc", "bobby"});
  EXPECT_EQ(revoked.exit_code, 21) << revoked.out;
  EXPECT_FALSE(fs::exists(work.file("m.asc"))) << revoked.out;
  for (const auto& entry : fs::directory_iterator(work.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".sealkit-pgp-", 0), std::string::npos) << entry.path();
  }
}

// Where nothing was ever kept, -e encrypts by gpg's own search for the
// user ID while gpg lists; that message stands only when gpg considered
// no key but the one chosen: with Bob and Bobby both answering to "bob",
// the message is for the key named, whichever comes first, and a key the
// user declines (Dave, whom nobody certified) gets nothing written.
TEST(PgpKeptListing, NothingKeptTheChosenKeyIsUsedNotGpgsOwn) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  const made_key bobby = make_key({"Bobby <bobby@example.org>"});
  import(alice, bobby.armour);
  certify(alice, bobby.fpr);
  const std::string kept = alice.path() + "/sealkit-pgp-keys.cache";
  const std::vector<std::string> encrypt = {"-ea", "+force", "msg", "-o", "m.asc", "bob"};
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "Bob after Bobby" : "Bob first");
    if (moved) bob_to_the_end(alice);
    wait_for_keeper(alice);
    fs::remove(kept);
    const run_result r = run_pgp(alice, work.path(), encrypt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const bool for_bobby = r.out.find("Key for user ID: Bobby") != std::string::npos;
    EXPECT_EQ(for_bobby, moved) << r.out;
    const std::string told = recipients_of(alice, work.file("m.asc"));
    const std::string chosen = encryption_subkey(alice, for_bobby ? bobby.fpr : fingerprint("bob"));
    const std::string other = encryption_subkey(alice, for_bobby ? fingerprint("bob") : bobby.fpr);
    EXPECT_NE(told.find("ENC_TO " + chosen), std::string::npos) << told;
    EXPECT_EQ(told.find("ENC_TO " + other), std::string::npos) << told;
  }
  wait_for_keeper(alice);
  fs::remove(kept);
  fs::remove(work.file("m.asc"));
  const run_result declined = run_pgp(alice, work.path(), {"-ea", "+force", "msg", "-o", "m.asc", "dave"});
  EXPECT_NE(declined.exit_code, 0) << declined.out;
  EXPECT_FALSE(fs::exists(work.file("m.asc")));
}

// A run killed while it made a kept listing leaves its new file; the next
// listing removes it, but not one whose maker still runs.
TEST(PgpKeptListing, NewListingsOfKilledRunsAreRemoved) {
  gnupg_home alice("alice");
  scratch_dir work;
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = alice.path() + "/sealkit-pgp-keys.cache." + std::to_string(gone) + ".new";
  const std::string live = alice.path() + "/sealkit-pgp-keys.cache." + std::to_string(getpid()) + ".new";
  write_text(dead, "half a listing");
  write_text(live, "being written");
  ASSERT_EQ(run_pgp(alice, work.path(), {"-kv"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
}

// ESC, a raw 0x9B and U+009B (CSI to an 8-bit and to a UTF-8 terminal) in
// a user ID and in a keyring's name reach the terminal as text.
TEST(PgpEscaping, UserIdsAndKeyringNamesReachTheTerminalAsText) {
  const std::string hostile = "\x1b[2J\x9b" "2J\xc2\x9b" "2J";
  const std::string shown = "\\x1b[2J\\x9b2J\\xc2\\x9b2J";
  gnupg_home alice("alice");
  scratch_dir work;
  // gpg takes a user ID of any bytes when asked in batch mode.
  const made_key eve = make_key({"Eve " + hostile + " <eve@example.org>"});
  ASSERT_FALSE(eve.fpr.empty());
  write_text(work.file("eve.asc"), eve.armour);
  const std::string ring = "ring" + hostile + ".kbx";
  const run_result added = run_pgp(alice, work.path(), {"-ka", "eve.asc", ring});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  const run_result listed = run_pgp(alice, work.path(), {"-kv", ring});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  for (const run_result* r : {&added, &listed}) {
    const std::string all = r->out + r->err;
    EXPECT_NE(all.find("Key ring: 'ring" + shown + ".kbx'"), std::string::npos) << all;
    EXPECT_NE(all.find("Eve " + shown + " <eve@example.org>"), std::string::npos) << all;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find('\x9b'), std::string::npos) << all;
  }
  // Chosen as a recipient: "Key for user ID:" and the question on the
  // terminal, the file name in the result line.
  const std::string msg = "m" + hostile;
  write_text(work.file(msg), letter);
  import(alice, eve.armour);
  pty_session s(alice, work.path(), {"-ea", msg, "eve"});
  ASSERT_TRUE(s.expect("(y/N)? ")) << s.transcript();
  s.send_line("y");
  EXPECT_EQ(s.finish(), 0) << s.transcript();
  EXPECT_NE(s.transcript().find("Key for user ID: Eve " + shown), std::string::npos) << s.transcript();
  EXPECT_NE(s.transcript().find("Transport armor file: m" + shown + ".asc"), std::string::npos)
      << s.transcript();
  EXPECT_EQ(s.transcript().find('\x1b'), std::string::npos) << s.transcript();
  EXPECT_EQ(s.transcript().find('\x9b'), std::string::npos) << s.transcript();
  // A file that is not there, and the wipe line.
  const run_result missing = run_pgp(alice, work.path(), {"-ea", "n" + hostile, "eve"});
  EXPECT_NE(missing.err.find("File 'n" + shown + "' does not exist."), std::string::npos) << missing.err;
  // Any other line that names a file, as the failures do.
  const run_result nobody = run_pgp(alice, work.path(), {"-ea", msg, "nobody"});
  EXPECT_NE(nobody.err.find("Nothing was written to 'm" + shown + ".asc'."), std::string::npos) << nobody.err;
  EXPECT_EQ(nobody.err.find('\x1b'), std::string::npos) << nobody.err;
  const run_result wiped = run_pgp(alice, work.path(), {"-w", msg});
  EXPECT_NE(wiped.out.find("File m" + shown + " wiped and deleted."), std::string::npos) << wiped.out;
  EXPECT_EQ((missing.err + wiped.out).find('\x9b'), std::string::npos);
}

}  // namespace

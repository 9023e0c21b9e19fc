// sealkit-pgp against input and surroundings that a hostile correspondent
// or a broken system gives it: damaged armour, gpg failing half-way, user
// IDs holding terminal controls, keyrings that are links or folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "e2e/test_homes.h"

namespace fs = std::filesystem;

namespace {

std::size_t entries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string sealed_for_alice(const gnupg_home& home, const std::string& text) {
  scratch_dir work;
  write_text(work.file("msg"), text);
  const run_result r = run_pgp(home, work.path(), {"-ea", "+force", "msg", "-o", "msg", "alice"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_text(work.file("msg"));
}

// The armour's checksum line replaced by a wrong one: gpg still prints the
// text, then fails with "CRC error".
std::string with_bad_checksum(std::string armour) {
  const auto end = armour.find("\n-----END PGP MESSAGE-----");
  const auto crc = armour.rfind("\n=", end);
  EXPECT_NE(crc, std::string::npos) << armour;
  armour.replace(crc + 1, end - crc - 1, armour.substr(crc + 1, 5) == "=AAAA" ? "=BBBB" : "=AAAA");
  return armour;
}

// Every failing decryption leaves the message being written as it was and
// no work file; the exit code says it failed.
TEST(PgpHostile, DecryptionThatGpgFailsWritesNothing) {
  gnupg_home alice("alice");
  const std::string good = sealed_for_alice(alice, "the real text\n");
  std::string cut = good.substr(0, good.size() / 2) + "\n-----END PGP MESSAGE-----\n";
  // A clear-signed text whose signature is no signature: the text alone
  // must not pass as written with a warning (30).
  std::string clear;
  {
    scratch_dir work;
    write_text(work.file("note.txt"), "signed words\n");
    EXPECT_EQ(run_pgp(alice, work.path(), {"-sta", "+clearsig=on", "note.txt"}).exit_code, 0);
    clear = read_text(work.file("note.asc"));
    const auto sig = clear.find("-----BEGIN PGP SIGNATURE-----\n\n");
    EXPECT_NE(sig, std::string::npos) << clear;
    clear = clear.substr(0, sig) + "-----BEGIN PGP SIGNATURE-----\n\nAAAA\n-----END PGP SIGNATURE-----\n";
  }
  const std::string reply = "reply being written\n";
  struct row {
    const char* what;
    std::string armour;
  } rows[] = {
      {"bad checksum", with_bad_checksum(good)},
      {"cut short", cut},
      {"clear-signed without a signature", clear},
      {"not for this home", sealed_for_alice(alice, "x\n").replace(40, 8, "AAAAAAAA")},
  };
  for (const auto& row : rows) {
    scratch_dir work;
    write_text(work.file("sealkit.tmp"), row.armour);
    write_text(work.file("msg"), reply);
    const run_result r = run_pgp(alice, work.path(), {"+force", "sealkit.tmp", "msg"});
    EXPECT_NE(r.exit_code, 0) << row.what << ": " << r.out;
    EXPECT_NE(r.exit_code, 30) << row.what << ": " << r.out;  // not a mere warning
    EXPECT_EQ(lines(r.err), 1u) << row.what << ": " << r.err;
    EXPECT_EQ(read_text(work.file("msg")), reply) << row.what;
    EXPECT_EQ(entries(work.path()), 2u) << row.what;
  }
}

// gpg that cannot write (its files limited as on a full disk) makes the
// key commands fail, though GPGME reports their operations as done; the
// keyring stays as it was.
TEST(PgpHostile, KeyCommandsFailWhenGpgFails) {
  gnupg_home alice("alice");
  scratch_dir work;
  for (const char* name : {"bob", "dave"}) {
    ASSERT_EQ(run_pgp(alice, work.path(), {"-ka", public_key_file(name), "ring.kbx"}).exit_code, 0);
  }
  const auto listing = [&] { return run_pgp(alice, work.path(), {"-kv", "ring.kbx"}).out; };
  const std::string before = listing();
  ASSERT_NE(before.find("2 matching keys found."), std::string::npos) << before;
  constexpr std::size_t limit = 64;

  run_result r = run_pgp_with_file_limit(alice, work.path(), {"-ka", public_key_file("carol"), "ring.kbx"},
                                         limit);
  EXPECT_EQ(r.exit_code, 12) << r.out << r.err;
  EXPECT_EQ(r.out.find("new key(s)"), std::string::npos) << r.out;

  r = run_pgp_with_file_limit(alice, work.path(), {"-kr", "dave", "ring.kbx", "+force"}, limit);
  EXPECT_EQ(r.exit_code, 16) << r.out << r.err;
  EXPECT_EQ(r.out.find("Key removed"), std::string::npos) << r.out;

  {
    pty_session s(alice, work.path(), {"-kd", "dave", "ring.kbx"}, "", limit);
    ASSERT_TRUE(s.expect("Disable this key (y/N)? ")) << s.transcript();
    s.send_line("y");
    EXPECT_EQ(s.finish(), 18) << s.transcript();
  }
  EXPECT_EQ(listing(), before);
}

// A correspondent's user ID may hold terminal controls; whatever
// sealkit-pgp shows of it is escaped, so that it can neither clear the
// screen nor retitle the window nor forge a verdict line.
TEST(PgpHostile, ControlBytesInUserIdsAreShownEscaped) {
  gnupg_home eve("empty");
  const std::string raw_uid = "Eve \x1b[2J\x1b]0;pwned\x07 x\x7f\nGood <eve@example.org>";
  const std::string shown = "Eve \\x1b[2J\\x1b]0;pwned\\x07 x\\x7f\\x0aGood <eve@example.org>";
  ASSERT_EQ(run_gpg(eve.path(), {"--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                                 "--quick-gen-key", raw_uid, "ed25519", "sign", "0"})
                .exit_code,
            0);
  scratch_dir work;
  write_text(work.file("pgptemp.txt"), "signed by eve\n");
  ASSERT_EQ(run_pgp(eve, work.path(), {"-sta", "+clearsig=on", "pgptemp.txt"}).exit_code, 0);
  ASSERT_EQ(run_pgp(eve, work.path(), {"-kxa", "eve", "eve", "+force"}).exit_code, 0);

  gnupg_home bob("bob");
  const run_result outputs[] = {
      run_pgp(bob, work.path(), {"-ka", "eve.asc", "ring.kbx"}),
      run_pgp(bob, work.path(), {"-kv", "ring.kbx"}),
      run_pgp(bob, work.path(), {"-ka", "eve.asc"}),
      run_pgp(bob, work.path(), {"+force", "pgptemp.asc", "plain.txt"}),
  };
  for (const auto& r : outputs) {
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find_first_of(std::string("\x1b\x07\x7f", 3)), std::string::npos) << all;
  }
  EXPECT_NE(outputs[3].out.find("Good signature from user \"" + shown + "\"."), std::string::npos)
      << outputs[3].out;
}

// gpg writes a keyring by renaming a new file over it: given a link, it
// would put a plain copy in the link's place and the real keyring would
// never get the key.
TEST(PgpHostile, KeyringLinksAreFollowedAndOtherFilesRefused) {
  gnupg_home alice("alice");
  scratch_dir work;
  fs::create_directory(work.file("rings"));
  ASSERT_EQ(run_pgp(alice, work.path(), {"-ka", public_key_file("bob"), "rings/real.kbx"}).exit_code,
            0);
  fs::create_symlink("rings/real.kbx", work.file("link.kbx"));
  fs::create_symlink("link.kbx", work.file("chain.kbx"));
  run_result r = run_pgp(alice, work.path(), {"-ka", public_key_file("dave"), "chain.kbx"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(work.file("link.kbx")));
  EXPECT_TRUE(fs::is_symlink(work.file("chain.kbx")));
  EXPECT_NE(run_pgp(alice, work.path(), {"-kv", "rings/real.kbx"}).out.find("2 matching keys found."),
            std::string::npos);

  // GnuPG's own keyring may be a link as well.
  const std::string home_ring = alice.path() + "/pubring.kbx";
  fs::rename(home_ring, work.file("home.kbx"));
  fs::create_symlink(work.file("home.kbx"), home_ring);
  write_text(work.file("key.txt"), "my key:\n" + read_text(public_key_file("dave")));
  r = run_pgp(alice, work.path(), {"-ka", "key.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(home_ring));
  EXPECT_NE(run_pgp(alice, work.path(), {"-kv", "home.kbx"}).out.find("Dave Test"), std::string::npos);

  // A folder (or anything but a file) is no keyring: one line, nothing moved.
  fs::create_directory(work.file("folder.kbx"));
  const std::size_t before = entries(work.path());
  struct row {
    std::vector<std::string> args;
    int code;
  } rows[] = {
      {{"-ka", public_key_file("carol"), "folder.kbx"}, 12},
      {{"-kv", "folder.kbx"}, 15},
      {{"-kr", "bob", "folder.kbx", "+force"}, 16},
  };
  for (const auto& row : rows) {
    r = run_pgp(alice, work.path(), row.args);
    EXPECT_EQ(r.exit_code, row.code) << row.args[0] << ": " << r.out;
    EXPECT_EQ(r.err, "Key ring 'folder.kbx' is not a regular file.\n") << row.args[0];
  }
  EXPECT_TRUE(fs::is_directory(work.file("folder.kbx")));
  EXPECT_TRUE(fs::is_empty(work.file("folder.kbx")));
  EXPECT_EQ(entries(work.path()), before);

  // Links that go round name no file: the system's reason.
  fs::create_symlink(work.file("round2.kbx"), work.file("round.kbx"));
  fs::create_symlink(work.file("round.kbx"), work.file("round2.kbx"));
  r = run_pgp(alice, work.path(), {"-kv", "round.kbx"});
  EXPECT_EQ(r.exit_code, 15) << r.out;
  EXPECT_EQ(r.err, "Cannot use key ring 'round.kbx': " + std::string(std::strerror(ELOOP)) + ".\n");
}

}  // namespace

// The kept listing a run leaves for the next: made after the run by a
// keeper of its own, used from the home's second use on, never used while
// it is being written, never kept when the keyring changed as it was made.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/test_homes.h"

namespace fs = std::filesystem;

namespace {

// A gpg on PATH that writes "gpg ARGS" to a log for each start. While the
// file hold exists, a listing of every key (the keeper's) writes the first
// 200 bytes of gpg's answer, makes the file half and waits for hold to go
// before it writes the rest. A decryption, once gpg has ended, waits up to
// 10 s (none while the file nowait exists) for a listing of one key to
// start and logs "decrypted, looked up" when it did, "decrypted alone" when
// it did not.
struct recording_gpg {
  scratch_dir bin;
  std::string log = bin.file("started");
  std::string hold = bin.file("hold");
  std::string half = bin.file("half");
  std::string nowait = bin.file("nowait");
  std::vector<std::pair<std::string, std::string>> env;

  recording_gpg() {
    const std::string real = "/usr/bin/gpg";
    const std::string answer = bin.file("answer");
    write_text(bin.file("gpg"),
               "#!/bin/sh\n"
               "echo \"gpg $*\" >> '" + log + "'\n"
               "for last in \"$@\"; do :; done\n"
               "if [ \"$last\" = --list-keys ] && [ -e '" + hold + "' ]; then\n"
               "  " + real + " \"$@\" > '" + answer + "'; code=$?\n"
               "  head -c 200 '" + answer + "'; : > '" + half + "'\n"
               "  while [ -e '" + hold + "' ]; do sleep 0.01; done\n"
               "  tail -c +201 '" + answer + "'; exit $code\n"
               "fi\n"
               "case \" $* \" in *' --decrypt '*)\n"
               "  " + real + " \"$@\"; code=$?; n=0\n"
               "  while [ $n -lt 1000 ] && [ ! -e '" + nowait + "' ] && ! grep -q -e '--list-keys -- [0-9A-F]' '" + log + "'; do\n"
               "    sleep 0.01; n=$((n + 1))\n"
               "  done\n"
               "  if [ $n -lt 1000 ]; then echo 'decrypted, looked up' >> '" + log + "';\n"
               "  else echo 'decrypted alone' >> '" + log + "'; fi\n"
               "  exit $code;;\n"
               "esac\n"
               "exec " + real + " \"$@\"\n");
    fs::permissions(bin.file("gpg"), fs::perms::owner_all);
    env = {{"PATH", bin.path() + ":/usr/bin:/bin"}};
  }
  // The starts logged since the last call.
  std::vector<std::string> starts() {
    std::vector<std::string> lines;
    const std::string text = fs::exists(log) ? read_text(log) : std::string();
    fs::remove(log);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
};

// Waits (30 s at most) until the file is there.
bool appears(const std::string& path) {
  for (int i = 0; i < 3000 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(path);
}

bool has_listing(const std::vector<std::string>& starts, const std::string& query) {
  for (const auto& s : starts) {
    if (s.ends_with("--list-keys" + (query.empty() ? "" : " -- " + query))) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

struct KeptListing : ::testing::Test {
  gnupg_home alice{"alice"};
  scratch_dir work;
  recording_gpg gpg;
  std::string kept = alice.path() + "/sealkit-pgp-keys.cache";
  std::vector<std::string> encrypt = {"-ea", "+force", "msg", "-o", "m.asc", "bob"};

  void SetUp() override {
    write_text(work.file("msg"), "Dear Bob,\nnoon.\n");
    fs::remove(kept);
    // The trust database up to date, as a home in use has it: its check
    // would make a run's gpg consider keys of its own.
    ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--check-trustdb"}).exit_code, 0);
  }
  run_result run() { return run_pgp_with_env(alice, work.path(), encrypt, gpg.env); }
  // sealkit-pgp reading msg.sig into plain.
  run_result read_signed() { return run_pgp_with_env(alice, work.path(), {"+force", "msg.sig", "plain"}, gpg.env); }
  // msg.sig: the message clear-signed by Alice.
  void clearsign() {
    ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--yes", "--clearsign", "-o", work.file("msg.sig"), work.file("msg")})
                  .exit_code,
              0);
  }
  std::vector<std::string> new_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(alice.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("sealkit-pgp-keys.cache.")) names.push_back(name);
    }
    return names;
  }
};

// A home that was never listed whole: the first run asks gpg for the
// recipient's keys alone (beside an encryption by gpg's own search) and
// leaves the whole listing behind; the second runs gpg once fewer, for the
// encryption alone.
TEST_F(KeptListing, TheSecondRunInANewHomeUsesIt) {
  ASSERT_EQ(run().exit_code, 0);
  wait_for_keeper(alice);
  const auto first = gpg.starts();
  EXPECT_TRUE(has_listing(first, "*bob")) << joined(first);
  EXPECT_TRUE(has_listing(first, "")) << joined(first);  // the keeper's
  ASSERT_EQ(first.size(), 3u) << joined(first);
  ASSERT_TRUE(fs::exists(kept));

  const run_result second = run();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  wait_for_keeper(alice);
  const auto again = gpg.starts();
  ASSERT_EQ(again.size(), 1u) << joined(again);
  EXPECT_NE(again.front().find("--encrypt"), std::string::npos) << again.front();
  EXPECT_NE(second.out.find("Key for user ID: Bob"), std::string::npos) << second.out;
}

// While the keeper writes, its listing is a file of its own, never taken:
// a run meanwhile asks gpg. A keyring change while gpg listed keeps the
// listing from being kept at all; the next run lists again and leaves one.
TEST_F(KeptListing, NeverUsedHalfWrittenNorMadeAcrossAChange) {
  write_text(gpg.hold, "");
  ASSERT_EQ(run().exit_code, 0);
  ASSERT_TRUE(appears(gpg.half));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(new_files().size(), 1u);  // the keeper's, cut short for now

  const run_result meanwhile = run();
  ASSERT_EQ(meanwhile.exit_code, 0) << meanwhile.err;
  const auto asked = gpg.starts();
  EXPECT_TRUE(has_listing(asked, "*bob")) << joined(asked);

  // Dave's key leaves the keyring before gpg's listing is done.
  ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--yes", "--delete-keys", fingerprint("dave")}).exit_code, 0);
  fs::remove(gpg.hold);
  wait_for_keeper(alice);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(new_files().empty());
  gpg.starts();

  ASSERT_EQ(run().exit_code, 0);
  wait_for_keeper(alice);
  EXPECT_TRUE(has_listing(gpg.starts(), "*bob"));
  ASSERT_TRUE(fs::exists(kept));
  ASSERT_EQ(run().exit_code, 0);
  wait_for_keeper(alice);
  EXPECT_EQ(gpg.starts().size(), 1u);
}

// The signer of a message is looked up as soon as gpg names the key,
// while gpg still runs: here, in a home whose options keep its listing
// from being kept (a mention of keyrings, even in a comment) and so its
// keybox from being read, by a listing of that key that starts before the
// decrypting gpg has ended.
TEST_F(KeptListing, TheSignerIsLookedUpWhileGpgRuns) {
  ASSERT_NO_FATAL_FAILURE(clearsign());
  write_text(alice.path() + "/gpg.conf", "# no further keyring\n");
  const run_result read = read_signed();
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("Good signature from user \"Alice"), std::string::npos) << read.out;
  wait_for_keeper(alice);
  const auto starts = gpg.starts();
  EXPECT_NE(joined(starts).find("decrypted, looked up"), std::string::npos) << joined(starts);
}

// After a change, the signer's size and key ID come from the outdated
// listing, which holds its key: what a key's fingerprint fixes does not
// change with the keyring. The report is the one a fresh look-up gives, and
// no gpg run looks the signer up.
TEST_F(KeptListing, TheSignersSizeComesFromAnOutdatedListing) {
  ASSERT_NO_FATAL_FAILURE(clearsign());
  write_text(gpg.nowait, "");
  const run_result fresh = read_signed();
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  wait_for_keeper(alice);
  ASSERT_TRUE(fs::exists(kept));
  gpg.starts();

  ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--yes", "--delete-keys", fingerprint("dave")}).exit_code, 0);
  const run_result outdated = read_signed();
  ASSERT_EQ(outdated.exit_code, 0) << outdated.err;
  wait_for_keeper(alice);
  const auto starts = gpg.starts();
  EXPECT_EQ(outdated.out, fresh.out);
  EXPECT_NE(fresh.out.find("-bit key, key ID "), std::string::npos) << fresh.out;
  EXPECT_EQ(fresh.out.find(" 0-bit key"), std::string::npos) << fresh.out;
  for (const auto& s : starts) EXPECT_EQ(s.find("--list-keys -- "), std::string::npos) << joined(starts);
}

// With nothing kept, the signer's size and key ID come from the home's
// keybox: no gpg run looks the signer up, and the report is the one that a
// look-up by gpg gives (here, where options keep the keybox from being
// read).
TEST_F(KeptListing, TheSignersSizeComesFromTheKeybox) {
  ASSERT_NO_FATAL_FAILURE(clearsign());
  write_text(gpg.nowait, "");
  const std::string options = alice.path() + "/gpg.conf";
  write_text(options, "# no further keyring\n");
  const run_result by_gpg = read_signed();
  ASSERT_EQ(by_gpg.exit_code, 0) << by_gpg.err;
  EXPECT_TRUE(has_listing(gpg.starts(), fingerprint("alice")));
  fs::remove(options);
  fs::remove(kept);

  const run_result from_keybox = read_signed();
  ASSERT_EQ(from_keybox.exit_code, 0) << from_keybox.err;
  wait_for_keeper(alice);
  const auto starts = gpg.starts();
  EXPECT_EQ(from_keybox.out, by_gpg.out);
  EXPECT_NE(by_gpg.out.find("using 255-bit key, key ID "), std::string::npos) << by_gpg.out;
  for (const auto& s : starts) EXPECT_EQ(s.find("--list-keys -- "), std::string::npos) << joined(starts);

  // The same keys in a keyring file of the older format, which gpg uses
  // when no keybox is there: gpg looks the signer up.
  const run_result keys = run_gpg(alice.path(), {"--armor", "--export"});
  ASSERT_EQ(keys.exit_code, 0) << keys.err;
  fs::remove(alice.path() + "/pubring.kbx");
  write_text(alice.path() + "/pubring.gpg", "");
  ASSERT_EQ(run_gpg(alice.path(), {"--batch", "--import"}, keys.out).exit_code, 0);
  ASSERT_FALSE(fs::exists(alice.path() + "/pubring.kbx"));
  fs::remove(kept);
  gpg.starts();
  const run_result from_ring = read_signed();
  ASSERT_EQ(from_ring.exit_code, 0) << from_ring.err;
  wait_for_keeper(alice);
  EXPECT_TRUE(has_listing(gpg.starts(), fingerprint("alice")));
  EXPECT_EQ(from_ring.out, by_gpg.out);
}

}  // namespace

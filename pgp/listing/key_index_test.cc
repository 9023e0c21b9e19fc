#include "listing/key_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "listing/colon_keys.h"
#include "listing/key_match.h"
#include "platform/files.h"

namespace {

// Keys as gpg 2.2 lists them. Carol's second user ID, "Dave", is revoked:
// it is her key's only match for "dave", before Dave's own key. Alice's
// second user ID holds a colon, which gpg writes as "\x3a". Erin's
// subkey ID ends in 5EB05EB0, which is no key's own ID.
const std::string fixed_keys =
    "tru::1:1797934661:1800000000:3:1:5\n"
    "pub:u:255:22:800A7EC6722F77FE:1797934661:::u:::scESC:::+::ed25519:::0:\n"
    "fpr:::::::::8606F8C0F2B603C3F3E328F5800A7EC6722F77FE:\n"
    "uid:u::::1797934661::957151B6::Alice Example <alice@example.org>::::::::::0:\n"
    "uid:u::::1797934661::957151B7::Alice A\\x3a Work <alice@work.example>::::::::::0:\n"
    "sub:u:255:18:0BB62D0E1BCB208A:1797934661::::::e:::::cv25519::\n"
    "fpr:::::::::318C16FA9BF740FF89B894CD0BB62D0E1BCB208A:\n"
    "pub:-:255:22:1111222233334444:1600000000:::-:::scESC::::::ed25519:::0:\n"
    "fpr:::::::::AAAABBBBCCCCDDDDEEEEFFFF1111222233334444:\n"
    "uid:-::::1600000000::AA::Mallory <mallory@example.net>::::::::::0:\n"
    "uid:-::::1600000000::AB::Bob <bob@example.org>::::::::::0:\n"
    "pub:f:255:22:CA50CA50CA50CA50:1600000001:::-:::scESC::::::ed25519:::0:\n"
    "fpr:::::::::0000111122223333CA50CA50CA50CA50CA50CA50:\n"
    "uid:f::::1600000001::AC::Carol <carol@example.org>::::::::::0:\n"
    "uid:r::::1600000001::AD::Dave <dave@example.org>::::::::::0:\n"
    "pub:f:255:22:DA7EDA7EDA7EDA7E:1600000002:::-:::scESC::::::ed25519:::0:\n"
    "fpr:::::::::0000111122223333DA7EDA7EDA7EDA7EDA7EDA7E:\n"
    "uid:f::::1600000002::AE::Dave <dave@example.org>::::::::::0:\n"
    "pub:-:255:22:E1E1E1E1E1E1E1E1:1600000003:::-:::scESC::::::ed25519:::0:\n"
    "fpr:::::::::4444555566667777E1E1E1E1E1E1E1E1E1E1E1E1:\n"
    "uid:-::::1600000003::AF::ERIN Second <erin@example.COM>::::::::::0:\n"
    "sub:-:255:18:5EB05EB05EB05EB0:1600000003::::::e:::::cv25519::\n"
    "fpr:::::::::9999888877776666AAAA5EB05EB05EB05EB05EB0:\n";

// Many keys, so that matches fall at every place the search steps over.
std::string many_keys() {
  std::string text = fixed_keys;
  for (int n = 0; n < 40; ++n) {
    char id[17];
    std::snprintf(id, sizeof id, "%016X", 0x1000 + n);
    text.append("pub:-:255:22:").append(id).append(":1600000000:::-:::scESC::::::ed25519:::0:\n");
    text.append("fpr:::::::::000000000000000000000000").append(id).append(":\n");
    text.append("uid:-::::1600000000::B0::Key Number ").append(std::to_string(n));
    text.append(std::string(static_cast<std::size_t>(n % 17), 'x')).append(" <key").append(std::to_string(n));
    text.append("@example.org>::::::::::0:\n");
  }
  return text;
}

// What reading the whole listing and testing every key gives.
std::vector<key_info> full_scan(const std::string& text, std::string_view pattern) {
  std::vector<key_info> keys;
  colon_key_reader reader([&](key_info& k) {
    if (key_matches(k, user_id_pattern(pattern))) keys.push_back(k);
  });
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) reader.line(line);
  reader.finish();
  return keys;
}

std::vector<key_info> fast(std::string_view text, std::string_view pattern) {
  std::vector<key_info> keys;
  listed_keys_matching(text, user_id_pattern(pattern), [&](key_info& k) { keys.push_back(k); });
  return keys;
}

std::vector<std::string> ids(const std::vector<key_info>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.key_id);
  return out;
}

TEST(KeyIndex, FindsTheKeysOfAFullScanInTheirOrder) {
  const std::string text = many_keys();
  const struct {
    const char* pattern;
    std::vector<std::string> want;  // the first key IDs, in order (fixed keys only)
  } cases[] = {
      {"alice", {"800A7EC6722F77FE"}},                  // a user ID's start, other case
      {"ce Exa", {"800A7EC6722F77FE"}},                 // its middle
      {"example.net>", {"1111222233334444"}},           // its end, a second user ID
      {"bOB@", {"1111222233334444"}},
      {"dave", {"CA50CA50CA50CA50", "DA7EDA7EDA7EDA7E"}},  // revoked only, then a good one
      {"erin@example.com", {"E1E1E1E1E1E1E1E1"}},
      {"0xDA7EDA7E", {"DA7EDA7EDA7EDA7E"}},             // a key ID
      {"0xda7eda7eda7eda7e", {"DA7EDA7EDA7EDA7E"}},
      {"0x5EB05EB0", {}},                               // a subkey's ID names no key
      {"0x3333CA50CA50CA50CA50CA50CA50", {"CA50CA50CA50CA50"}},  // a fingerprint's end
      {"A: Work", {"800A7EC6722F77FE"}},                // a colon: gpg escapes it
      {"x3a Work", {}},                                 // the escape is not the text
      {"\\x3a", {}},
      {"scESC", {}},                                    // in the lines, in no user ID
      {"1797934661", {}},
      {"zebra", {}},                                    // none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto want = full_scan(text, c.pattern);
    const auto got = fast(text, c.pattern);
    EXPECT_EQ(ids(got), ids(want));
    const auto first = ids(got);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + std::min(first.size(), c.want.size())),
              c.want);
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      EXPECT_EQ(got[i].user_ids, want[i].user_ids);
      EXPECT_EQ(got[i].fingerprint, want[i].fingerprint);
      EXPECT_EQ(got[i].subkeys.size(), want[i].subkeys.size());
      EXPECT_EQ(got[i].validity, want[i].validity);
    }
  }
}

TEST(KeyIndex, SeveralAndAllKeysAsTheFullScan) {
  const std::string text = many_keys();
  // Several keys, every key, and each generated key alone (at each place
  // the 16-byte steps can put it, the last key at the very end).
  std::vector<std::string> patterns = {"example.org", "", "Key Number 1", "EXAMPLE"};
  for (int n = 0; n < 40; ++n) patterns.push_back("<key" + std::to_string(n) + "@");
  patterns.push_back("key39@example.org>");
  for (const auto& p : patterns) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ids(fast(text, p)), ids(full_scan(text, p)));
  }
  EXPECT_EQ(fast(text, "example.org").size(), 44u);
  EXPECT_EQ(fast(text, "<key7@").size(), 1u);
  EXPECT_EQ(fast(text, "Key Number 1").size(), 11u);
}

TEST(KeyIndex, FindsAKeyByItsOwnOrASubkeysFingerprintOrKeyId) {
  const std::string text = many_keys();
  const auto primary = listed_key_by_fingerprint(text, "0000111122223333DA7EDA7EDA7EDA7EDA7EDA7E");
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->key_id, "DA7EDA7EDA7EDA7E");
  const auto sub = listed_key_by_fingerprint(text, "9999888877776666AAAA5EB05EB05EB05EB05EB0");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->key_id, "E1E1E1E1E1E1E1E1");
  // Or by the 16-digit key ID gpg names a key with (ENC_TO), a subkey's too.
  const auto by_id = listed_key_by_fingerprint(text, "5EB05EB05EB05EB0");
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->key_id, "E1E1E1E1E1E1E1E1");
  EXPECT_EQ(listed_key_by_fingerprint(text, "DA7EDA7EDA7EDA7E")->key_id, "DA7EDA7EDA7EDA7E");
  // The end of a fingerprint is not the fingerprint.
  EXPECT_FALSE(listed_key_by_fingerprint(text, "DA7EDA7EDA7EDA7EDA7EDA7E"));
  EXPECT_FALSE(listed_key_by_fingerprint(text, "FFFF000011112222333344445555666677778888"));
  EXPECT_FALSE(listed_key_by_fingerprint(text, ""));
}

TEST(KeyIndex, GpgsOwnSearchIsTakenOnlyWhereItFindsEveryMatch) {
  const struct {
    const char* pattern;
    bool whole;
  } cases[] = {
      {"bob", true}, {"Bob <bob@", true}, {"0x12345678", true}, {"0x0123456789abcdef", true},
      {"0x8606F8C0F2B603C3F3E328F5800A7EC6722F77FE", true},
      {"0x123456", false},  // gpg refuses a key ID of this length
      {"0x1234567890", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gpg_search_finds_all(user_id_pattern(c.pattern)), c.whole) << c.pattern;
}

}  // namespace

namespace {

// A kept listing cut short by another program after its size was taken is
// read as stale, not mapped past its end (which would end the run with
// SIGBUS).
TEST(KeyIndex, AListingThatShrankIsStaleNeverACrash) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("listing-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::ofstream(path, std::ios::binary) << "0123456789";
  {
    const auto fd = open_to_read(path.string());
    ASSERT_TRUE(fd);
    const listing_bytes whole(fd->get(), 10);
    EXPECT_TRUE(whole.ok());
    EXPECT_EQ(whole.bytes(), "0123456789");
    // The size it had when the listing was opened: far beyond what is left.
    const listing_bytes shrunk(fd->get(), 1 << 20);
    EXPECT_FALSE(shrunk.ok());
    EXPECT_TRUE(shrunk.bytes().empty());
  }
  std::filesystem::remove(path);
}

// Read from the file a piece at a time, a listing larger than the reading
// buffer (one key larger than it too) gives what it gives in memory; one
// that shrank gives nothing.
TEST(KeyIndex, AListingReadInPiecesGivesWhatItGivesWhole) {
  std::string text = many_keys();
  for (int n = 0; n < 4000; ++n) {
    char id[17];
    std::snprintf(id, sizeof id, "%016X", 0x9000 + n);
    text.append("pub:-:255:22:").append(id).append(":1600000000:::-:::scESC::::::ed25519:::0:\n");
    text.append("fpr:::::::::000000000000000000000000").append(id).append(":\n");
    text.append("uid:-::::1600000000::B1::Filler ").append(std::to_string(n)).append(" <f@example.org>::::::::::0:\n");
  }
  // A key of many user IDs, larger than the buffer, then one after it.
  text.append("pub:-:255:22:BEEFBEEFBEEFBEEF:1600000000:::-:::scESC::::::ed25519:::0:\n");
  text.append("fpr:::::::::0000000000000000BEEFBEEFBEEFBEEFBEEFBEEF:\n");
  for (int n = 0; n < 6000; ++n)
    text.append("uid:-::::1600000000::B2::Big Key ").append(std::to_string(n)).append(" <big@example.org>::::::::::0:\n");
  text.append(fixed_keys.substr(fixed_keys.find("pub:-:255:22:E1E1")));
  ASSERT_GT(text.size(), 600u * 1024);
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("listing-pieces-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::ofstream(path, std::ios::binary) << "head\n" << text;
  const auto fd = open_to_read(path.string());
  ASSERT_TRUE(fd);
  const std::uint64_t from = 5, end = from + text.size();
  for (const char* pattern : {"dave", "Filler 3999", "big@example", "erin", "0x1111222233334444", "nobody"}) {
    SCOPED_TRACE(pattern);
    std::vector<key_info> keys;
    EXPECT_TRUE(file_keys_matching(fd->get(), from, end, user_id_pattern(pattern),
                                   [&](key_info& k) { keys.push_back(k); }));
    EXPECT_EQ(ids(keys), ids(fast(text, pattern)));
  }
  for (const char* fpr : {"0000000000000000BEEFBEEFBEEFBEEFBEEFBEEF", "9999888877776666AAAA5EB05EB05EB05EB05EB0",
                          "00000000000000000000000000000000000090A0", "FFFF"}) {
    SCOPED_TRACE(fpr);
    std::optional<key_info> found;
    EXPECT_TRUE(file_key_by_fingerprint(fd->get(), from, end, fpr, found));
    const std::optional<key_info> whole = listed_key_by_fingerprint(text, fpr);
    ASSERT_EQ(found.has_value(), whole.has_value());
    if (found) {
      EXPECT_EQ(found->key_id, whole->key_id);
    }
  }
  // The size it had when opened, beyond what is there now.
  std::vector<key_info> keys;
  EXPECT_FALSE(file_keys_matching(fd->get(), from, end + 100, user_id_pattern("dave"),
                                  [&](key_info& k) { keys.push_back(k); }));
  EXPECT_TRUE(keys.empty());
  std::optional<key_info> found;
  EXPECT_FALSE(file_key_by_fingerprint(fd->get(), from, end + 100, "0000000000000000BEEFBEEFBEEFBEEFBEEFBEEF", found));
  EXPECT_FALSE(found);
  std::filesystem::remove(path);
}

}  // namespace

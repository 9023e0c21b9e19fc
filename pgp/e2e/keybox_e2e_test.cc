// The sizes read from a keybox gpg wrote are the sizes gpg's own listing
// gives, for every kind of key gpg 2 makes, primary keys and subkeys alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/test_homes.h"
#include "formats/keybox.h"

namespace {

// Creates twelve primary keys and three extra subkeys in a scratch home, then looks up each
// fingerprint of gpg's colon listing in the pubring.kbx written there. fields_of keeps empty
// fields, so positions hold: counted from 0, field 2 is the size and field 9 the fingerprint. The
// loop carries size and kind from a pub or sub line to the fpr line after it.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t colon; (colon = line.find(':', at)) != std::string::npos; at = colon + 1) {
    fields.push_back(line.substr(at, colon - at));
  }
  fields.push_back(line.substr(at));
  return fields;
}

TEST(KeyboxFromGpg, EverySizeIsGpgsOwn) {
  scratch_dir home;
  auto gpg = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--batch", "--passphrase", ""});
    const run_result r = run_gpg(home.path(), args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  for (const char* algo : {"rsa2048", "rsa3072", "rsa4096", "future-default", "dsa2048", "nistp256",
                           "nistp384", "nistp521", "brainpoolP256r1", "brainpoolP384r1",
                           "brainpoolP512r1", "secp256k1"}) {
    gpg({"--quick-gen-key", std::string("k ") + algo + " <" + algo + "@example.org>", algo, "default", "never"});
  }
  // Signing subkeys of other kinds than their primary's, and Elgamal.
  auto primary_of = [&](const std::string& who) {
    const std::string listing = gpg({"--with-colons", "--list-keys", who});
    const auto at = listing.find("\nfpr:");
    // The offset at + 1 steps over the newline that find matched. The first fpr line belongs to
    // the primary key, as gpg lists that before the subkeys.
    return fields_of(listing.substr(at + 1, listing.find('\n', at + 1) - at - 1))[9];
  };
  gpg({"--quick-add-key", primary_of("dsa2048@example.org"), "elg2048", "encr"});
  gpg({"--quick-add-key", primary_of("dsa2048@example.org"), "ed25519", "sign"});
  gpg({"--quick-add-key", primary_of("rsa2048@example.org"), "rsa3072", "sign"});

  const std::string listing = gpg({"--with-colons", "--fixed-list-mode", "--list-keys"});
  const std::string kbx = home.file("pubring.kbx");
  std::string primary, size, kind;
  int checked = 0;
  for (std::size_t at = 0; at < listing.size();) {
    const std::size_t end = listing.find('\n', at);
    const auto f = fields_of(listing.substr(at, end - at));
    at = end == std::string::npos ? listing.size() : end + 1;
    if (f[0] == "pub" || f[0] == "sub") size = f[2], kind = f[0];
    if (f[0] != "fpr") continue;
    const std::string fpr = f[9];
    // An empty size means no pub or sub line came since the last check, so this fingerprint has
    // nothing to compare with.
    if (size.empty()) continue;
    if (kind == "pub") primary = fpr;
    const auto key = keybox_file_key(kbx, fpr);
    ASSERT_TRUE(key) << kind << " " << size << " " << fpr;
    EXPECT_EQ(key->fingerprint, primary);
    // A subkey's fingerprint returns its whole key, so the bits are taken from whichever part
    // matches. With no match, 0 remains and the comparison fails.
    unsigned bits = key->fingerprint == fpr ? key->bits : 0;
    for (const auto& sub : key->subkeys) {
      if (sub.fingerprint == fpr) bits = sub.bits;
    }
    EXPECT_EQ(std::to_string(bits), size) << fpr;
    size.clear();
    ++checked;
  }
  EXPECT_EQ(checked, 12 + 3 + 1);  // future-default brings a cv25519 subkey
}

}  // namespace

// What the PGP command said it did, from its report channel
// (common/sealkit_common.h), in the form the result lines use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One fact of the report. user_id stays escaped as it came (inert text);
// keyring is unescaped, a path. fingerprint holds a key ID where the word
// gives one (BAD_SIGNATURE, NO_PUBLIC_KEY); validity is GOOD_SIGNATURE's.
struct pgp_fact {
  std::string word;
  std::string fingerprint;
  std::string keyring;
  std::string validity;
  std::string user_id;
};

std::vector<pgp_fact> read_pgp_report(std::string_view report);

// True when the report holds the word.
bool reported(const std::vector<pgp_fact>& facts, std::string_view word);

// "Bob Demo <bob@example.org> (0x89ABCDEF01234567)": the user ID and the
// long key ID, taken from the fingerprint (a v4 key's last 16 digits, a v5
// or v6 key's first 16), or given as one (16 digits). A fingerprint of any
// other length, a PGP 2.x key's
// 32 digits among them, does not hold the key ID and is shown whole:
// "Old Key (0123456789ABCDEF0123456789ABCDEF)".
std::string key_name(const pgp_fact& fact);

// The key ID alone, as key_name shows it: "0x89ABCDEF01234567", or a
// fingerprint that holds none, whole.
std::string key_id_of(const pgp_fact& fact);

// key_name of every fact with the word, joined by ", "; empty when none.
std::string key_names(const std::vector<pgp_fact>& facts, std::string_view word);

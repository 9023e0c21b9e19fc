// What the PGP command said it did, from its report channel
// (common/sealkit_common.h), in the form the result lines use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One fact of the report. user_id stays escaped as it came (inert text);
// keyring is unescaped, a path.
struct pgp_fact {
  std::string word;
  std::string fingerprint;
  std::string keyring;
  std::string user_id;
};

std::vector<pgp_fact> read_pgp_report(std::string_view report);

// True when the report holds the word.
bool reported(const std::vector<pgp_fact>& facts, std::string_view word);

// "Bob Demo <bob@example.org> (0x89ABCDEF01234567)": the user ID and the
// long key ID, the fingerprint's last 16 digits.
std::string key_name(const pgp_fact& fact);

// key_name of every fact with the word, joined by ", "; empty when none.
std::string key_names(const std::vector<pgp_fact>& facts, std::string_view word);

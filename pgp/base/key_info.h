// What sealkit-pgp needs to know of one public key, apart from GPGME, so
// that listing and matching can be tested without a keyring.
#pragma once

#include <string>
#include <vector>

struct subkey_info {
  std::string key_id;       // upper-case hex, 16 digits
  unsigned bits = 0;
  std::string fingerprint;  // upper-case hex
};

enum class key_validity { unknown, never, marginal, full, ultimate };

// How gpg judges one user ID. One that is revoked, expired or without a
// valid self-signature is not usable: gpg never chooses a key by it.
struct user_id_state {
  key_validity validity = key_validity::unknown;
  bool usable = true;
};

struct key_info {
  std::string fingerprint;          // upper-case hex
  std::string key_id;               // upper-case hex, 16 digits
  unsigned bits = 0;                // of the primary key
  long long created = 0;            // seconds since 1970, UTC
  std::vector<std::string> user_ids;  // the primary one first
  // Beside user_ids, one for each; a user ID without one (a reader that
  // does not know) counts as usable and of unknown validity.
  std::vector<user_id_state> user_id_states;
  std::vector<subkey_info> subkeys;   // beside the primary key
  key_validity validity = key_validity::unknown;  // best of its usable user IDs
  bool disabled = false;
  bool revoked = false;
  bool expired = false;
  bool invalid = false;
  bool can_encrypt = false;
  bool can_sign = false;
  bool secret = false;              // the GnuPG home holds its secret key
};

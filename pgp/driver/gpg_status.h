// What gpg's status lines tell of one run, read line by line: whether a
// text came out, whether it was decrypted, the signatures found, what was
// imported, and why a run failed. Every run of gpg (and of GnuPG 1.4) is
// judged from this one reading.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/gpg_run.h"

enum class signature_state { good, expired_signature, expired_key, revoked_key, bad, no_key, error };

struct signature_seen {
  signature_state state = signature_state::error;
  std::string key_id;        // as gpg names the signing key (long ID or fingerprint)
  std::string user_id;       // as gpg names the signer (GOODSIG, BADSIG...), raw
  std::string fingerprint;   // of the signing (sub)key, when gpg checked it
  std::string primary;       // of its primary key, when gpg said
  long long timestamp = 0;   // 0 when gpg did not say
  int validity = 0;          // 0 unknown, 1 never, 2 marginal, 3 full, 4 ultimate
  int error_code = 0;        // gpg's error code for an error
};

struct gpg_report {
  gpg_end end;
  bool decrypted = false;    // DECRYPTION_OKAY
  bool encrypted = false;    // the input was an encrypted message
  bool plaintext = false;    // PLAINTEXT: a text came out
  bool failure = false;      // FAILURE (other than gpg-exit), BADARMOR, DECRYPTION_FAILED
  bool session_key = false;  // DECRYPTION_INFO: the message key was found
  bool unprotected = false;  // DECRYPTION_INFO: neither an MDC nor AEAD announced
  bool good_mdc = false;     // GOODMDC: the MDC, or the AEAD tag, checked out
  bool aead = false;         // DECRYPTION_INFO: a non-zero AEAD algorithm
  bool no_secret_key = false;
  bool bad_passphrase = false;
  bool invalid_recipient = false;
  bool invalid_signer = false;
  bool signature_made = false;  // SIG_CREATED
  std::string signer;           // SIG_CREATED: the fingerprint of the key that signed
  bool encryption_done = false; // END_ENCRYPTION
  bool no_data = false;         // NODATA: nothing OpenPGP in the input
  bool asked = false;           // a pass phrase was asked for in this run
  bool gave_up = false;         // the user gave no pass phrase
  std::string hint;             // USERID_HINT: the user ID of the key to unlock
  bool symmetric_phrase = false; // the phrase asked for now is the message's own
                                 // (NEED_PASSPHRASE_SYM), not a key's
  std::vector<signature_seen> signatures;
  // IMPORT_RES's numbers in gpg's order (empty when gpg gave none), and
  // the fingerprints IMPORT_OK named as new or changed.
  std::vector<long long> import_counts;
  std::vector<std::string> imported;
  bool all_signatures_good() const;  // also when there are none
  // Whether gpg reported an MDC or AEAD protecting the text. gpg 2.2 as
  // Debian builds it reads AEAD messages but names no AEAD algorithm
  // ("DECRYPTION_INFO 0 9 0"), then says GOODMDC for the tag.
  bool integrity_protected() const { return good_mdc || aead; }
};

// Adds what one status line tells to the report.
void read_status(gpg_report& report, const gpg_status& status);

// The operations' runs of gpg (gpg_run.h) with what their status lines
// tell: whether a text came out, whether it was decrypted, the signatures
// found, and why a run failed; pass phrases asked on the terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/gpg_run.h"

enum class signature_state { good, expired_signature, expired_key, revoked_key, bad, no_key, error };

struct signature_seen {
  signature_state state = signature_state::error;
  std::string key_id;        // as gpg names the signing key (long ID or fingerprint)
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
  bool signature = false;    // NEWSIG: a signature was looked at
  bool failure = false;      // FAILURE (other than gpg-exit), BADARMOR, DECRYPTION_FAILED
  bool session_key = false;  // DECRYPTION_INFO: the message key was found
  bool unprotected = false;  // DECRYPTION_INFO: no integrity protection
  bool no_secret_key = false;
  bool bad_passphrase = false;
  bool invalid_recipient = false;
  bool invalid_signer = false;
  bool signature_made = false;  // SIG_CREATED
  bool no_data = false;         // NODATA: nothing OpenPGP in the input
  bool asked = false;           // a pass phrase was asked for in this run
  bool gave_up = false;         // the user gave no pass phrase
  std::vector<signature_seen> signatures;
  bool all_signatures_good() const;
};

// Pass phrase tries of one operation, across its runs.
struct pass_phrases {
  int tries = 0;
  bool introduced = false;
};

// Runs gpg with args (options the operations share are added), input from
// input_fd or on_input, output to output_fd, answering pass phrase
// questions on the terminal.
gpg_report run_operation(const std::vector<std::string>& args, int input_fd,
                         const std::function<std::string_view()>& on_input, int output_fd,
                         pass_phrases& phrases);

// Runs attempt until it succeeds, fails for another reason than a wrong
// pass phrase, or three phrases were wrong; "Error:  Bad pass phrase." is
// shown after each wrong one. The last attempt's report is returned.
gpg_report with_pass_phrase(pass_phrases& phrases, const std::function<gpg_report()>& attempt);

// Why a run failed, in a few words: "bad pass phrase", "no pass phrase
// given", or how gpg ended.
std::string run_failure_reason(const gpg_report& report);

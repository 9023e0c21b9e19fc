// sealkit-pgp's hold on GPGME: sessions with an optional keyring file, key
// look-ups, and pass phrases asked on the terminal. A session runs gpg
// through this program as its engine (engine_wrapper.h).
#pragma once

#include <gpgme.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/key_info.h"

struct key_release {
  void operator()(gpgme_key_t key) const { gpgme_key_unref(key); }
};
struct data_release {
  void operator()(gpgme_data_t data) const { gpgme_data_release(data); }
};
using key_ptr = std::unique_ptr<_gpgme_key, key_release>;
using data_ptr = std::unique_ptr<gpgme_data, data_release>;

// Starts GPGME once; false with error set when no usable gpg is there.
bool engine_start(std::string& error);

// Pass phrase tries of one operation, counted across GPGME's calls.
struct passphrase_tries {
  int tries = 0;          // phrases handed to gpg
  bool asked = false;     // asked during the current attempt
  bool gave_up = false;   // the user gave no phrase (end of input)
  bool introduced = false;
};

// What gpg's status lines told of its last run, beyond GPGME's results.
struct run_marks {
  bool decrypted = false;     // DECRYPTION_OKAY
  bool plaintext = false;     // PLAINTEXT: a text came out
  bool signature = false;     // NEWSIG: a signature was looked at
  bool failure = false;       // FAILURE, BADARMOR or DECRYPTION_FAILED
  bool session_key = false;   // DECRYPTION_INFO: the message key was found
  bool unprotected = false;   // DECRYPTION_INFO: no integrity protection
};

class gpg_session {
 public:
  // A session on the keyring file (absolute path), or on GnuPG's default
  // keyring when keyring is empty. Secret keys always come from the home.
  static std::optional<gpg_session> open(const std::string& keyring, std::string& error);
  // A session on GnuPG 1.4 (gnupg1_engine.h): the program at gpg1_path on
  // the keyring files and trust database given, never on the home's own.
  static std::optional<gpg_session> open_gnupg1(const std::string& gpg1_path,
                                                const std::string& keyring,
                                                const std::string& secret_keyring,
                                                const std::string& trustdb, std::string& error);

  gpg_session(gpg_session&&) noexcept;
  gpg_session& operator=(gpg_session&&) = delete;
  ~gpg_session();

  gpgme_ctx_t ctx() const;
  passphrase_tries& tries();
  const std::string& keyring_label() const;  // the ring as the user knows it
  bool wrapped() const;  // this program is the engine (direct files work)
  bool gnupg1() const;   // the engine is GnuPG 1.4

  // Before an operation: forgets how gpg's last run ended.
  void forget_engine_end();
  const run_marks& marks() const;
  // True when the wrapper told how gpg's last run ended and it exited
  // with code (not killed).
  bool engine_exited_with(int code) const;
  // After an operation that GPGME reports as done: why gpg's run since
  // forget_engine_end cannot count as a success (it was killed, ended
  // without telling, or, when exit_zero_needed, ended with another exit
  // code than 0), or empty. Always empty when the session is not wrapped.
  std::string engine_failure(bool exit_zero_needed) const;

  // Runs attempt until it succeeds, fails for another reason than a bad
  // pass phrase, or three phrases were wrong; each attempt sets up its own
  // data. "Error:  Bad pass phrase." is shown after each wrong one. The
  // result of the last attempt is returned.
  gpgme_error_t with_pass_phrase(const std::function<gpgme_error_t()>& attempt);

  struct state;  // the session's own, opaque outside gpg_session.cc

 private:
  explicit gpg_session(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

struct found_key {
  key_info info;
  key_ptr key;
};

// The keys of the session's keyring that answer to pattern (key_match.h),
// in keyring order. Sets error and returns nothing found when the listing
// fails. Whether the home holds a key's secret part is only known with
// with_secret, which costs gpg a question to its agent for every key.
std::vector<found_key> find_keys(gpg_session& session, std::string_view pattern,
                                 gpgme_error_t& error, bool with_secret = false);

// Calls each with every key of the session's keyring that answers to
// pattern, in keyring order, as gpg lists it: nothing is held beyond the
// key at hand. Returns GPGME's error when the listing failed, also after
// some keys, or a general error when gpg did not end well.
gpgme_error_t for_each_key(gpg_session& session, std::string_view pattern, bool with_secret,
                           const std::function<void(found_key&)>& each);

// What sealkit-pgp needs to know of a GPGME key.
key_info describe_key(gpgme_key_t key);

// GnuPG's default public keyring file in the home (pubring.kbx, or
// pubring.gpg when only that exists), for messages.
std::string default_keyring_path();

// A data object over an open descriptor, with large I/O buffers.
data_ptr data_from_fd(int fd, gpgme_error_t& error);
// A part of an open file, bytes begin to end, read through GPGME's
// callbacks without holding it in memory. The source must outlive the
// data object.
struct file_span {
  int fd = -1;
  long long begin = 0;
  long long end = 0;
  long long at = 0;  // relative to begin
};
data_ptr data_from_span(file_span& span, gpgme_error_t& error);

// A data object holding a copy of text.
data_ptr data_from_text(std::string_view text, gpgme_error_t& error);

// GPGME's text for an error, for one-line messages.
std::string error_text(gpgme_error_t error);

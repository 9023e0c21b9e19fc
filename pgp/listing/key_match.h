// User ID matching as PGP 2.6 did it: a case-insensitive substring of any
// of the key's user IDs, or "0x" and hex digits for the end of the key ID;
// and the choice of the key to use among those that match, as gpg makes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/key_info.h"

// A user ID as the user gave it to look keys up by, read once. "0x" and
// one or more hex digits name a key by the end of its key ID or of its
// fingerprint (a fingerprint when there are as many digits as one has:
// 32, 40 or 64); anything else is a case-insensitive substring of a user
// ID, an e-mail address (text holding "@") among them. The empty pattern
// answers to every key.
class user_id_pattern {
 public:
  enum class kind { key_id, fingerprint, email, substring };

  user_id_pattern() = default;  // every key
  explicit user_id_pattern(std::string_view text);

  kind form() const { return form_; }
  // As given.
  const std::string& text() const { return text_; }
  // True for a key ID or a fingerprint.
  bool names_key() const { return form_ == kind::key_id || form_ == kind::fingerprint; }
  // What is looked for: the hex digits when the pattern names a key, else
  // the text.
  std::string_view wanted() const;
  // True when the pattern is empty or all blanks: it would answer to
  // every key (or nearly), so it chooses none.
  bool selects_nothing() const;
  // gpg's query for the keys that answer: the text as it stands for a key,
  // "*" and the text for a substring (so that gpg never reads it as a
  // search of another kind), nothing for the empty pattern.
  std::string gpg_query() const;

 private:
  kind form_ = kind::substring;
  std::string text_;
};

// True when pattern occurs in user_id, ignoring ASCII letter case. An
// empty pattern matches every user ID.
bool user_id_matches(std::string_view user_id, std::string_view pattern);

// True when the key answers to pattern (see above).
bool key_matches(const key_info& key, const user_id_pattern& pattern);

// The user ID to name the key by for this pattern: the first one that
// matches, else the primary one; empty for a key without user IDs.
std::string matched_user_id(const key_info& key, const user_id_pattern& pattern);

enum class key_use { encrypt, sign };

// The key chosen for one user ID, and the user ID it answered by.
struct key_choice {
  const key_info* key = nullptr;  // into the keys given; null when none may be used
  // The first usable user ID that matched (for a key ID, the first usable
  // one): its validity, not the key's best, says whether the key is known
  // to belong to whoever was asked for.
  std::string user_id;
  key_validity validity = key_validity::unknown;
  // Without a key: why the keys that matched were passed over ("revoked",
  // ...), from the first of them; empty when no key matched at all.
  std::string why_none;
};

// The first key, in the order given (keyring order), that gpg would use
// for this pattern: a revoked, expired or invalid user ID never matches,
// and a key that is revoked, expired, disabled, invalid or cannot do what
// use asks is passed over.
key_choice choose_key(const std::vector<key_info>& keys, const user_id_pattern& pattern, key_use use);

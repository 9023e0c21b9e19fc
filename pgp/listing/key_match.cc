/*
 * Reads a lookup text into a pattern, tests keys against it and picks the one to use. The
 * constructor fixes the pattern's form, and names_key then steers the rest: hex digits are
 * compared with the ends of the fingerprint and key ID, other text is searched for in the user
 * IDs. choose_key filters with key_matches, then weighs the key's own flags and the state of each
 * user ID, and returns the first key that passes or the first reason for refusal.
 */
#include "listing/key_match.h"

#include <algorithm>
#include <cctype>
#include <optional>

static char fold(char c) {
  // The cast matters for bytes above 127, as in UTF-8 names: tolower is undefined for negative
  // values.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool user_id_matches(std::string_view user_id, std::string_view pattern) {
  if (pattern.size() > user_id.size()) return false;
  auto found = std::search(user_id.begin(), user_id.end(), pattern.begin(), pattern.end(),
                           [](char a, char b) { return fold(a) == fold(b); });
  // Searching an empty user ID returns its end even for an empty pattern, hence the second test.
  return found != user_id.end() || pattern.empty();
}

namespace {

bool is_key_text(std::string_view text) {
  // A bare "0x" has no digits and stays a substring; the size test also guards the two index
  // reads.
  if (text.size() < 3 || text[0] != '0' || fold(text[1]) != 'x') return false;
  return std::all_of(text.begin() + 2, text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

user_id_pattern::user_id_pattern(std::string_view text) : text_(text) {
  if (is_key_text(text)) {
    const std::size_t digits = text.size() - 2;
    form_ = digits == 32 || digits == 40 || digits == 64 ? kind::fingerprint : kind::key_id;
  } else if (text.find('@') != std::string_view::npos) {
    form_ = kind::email;
  }
}

std::string_view user_id_pattern::wanted() const {
  return names_key() ? std::string_view(text_).substr(2) : std::string_view(text_);
}

bool user_id_pattern::selects_nothing() const {
  return text_.find_first_not_of(" \t") == std::string::npos;
}

std::string user_id_pattern::gpg_query() const {
  if (names_key()) return text_;
  if (text_.empty()) return {};
  return "*" + text_;
}

bool key_matches(const key_info& key, const user_id_pattern& pattern) {
  if (pattern.names_key()) {
    const std::string_view digits = pattern.wanted();
    // A PGP 2.x key's ID is the end of its modulus, not of its (MD5)
    // fingerprint.
    for (const std::string_view id : {std::string_view(key.fingerprint), std::string_view(key.key_id)}) {
      // Cutting id to its last digits.size() characters turns the substring search into a caseless
      // suffix test. The size check comes first so that the subtraction can't wrap.
      if (digits.size() <= id.size() && user_id_matches(id.substr(id.size() - digits.size()), digits)) {
        return true;
      }
    }
    return false;
  }
  return std::any_of(key.user_ids.begin(), key.user_ids.end(),
                     [&](const std::string& uid) { return user_id_matches(uid, pattern.text()); });
}

std::string matched_user_id(const key_info& key, const user_id_pattern& pattern) {
  if (!pattern.names_key()) {
    for (const auto& uid : key.user_ids) {
      if (user_id_matches(uid, pattern.text())) return uid;
    }
  }
  return key.user_ids.empty() ? std::string() : key.user_ids.front();
}

namespace {

// Why gpg would refuse the key itself for this use; null when it would not.
const char* unusable_key(const key_info& key, key_use use) {
  // The order decides which reason is reported: a key both revoked and expired says "revoked".
  if (key.revoked) return "revoked";
  if (key.disabled) return "disabled";
  if (key.expired) return "expired";
  if (key.invalid) return "invalid";
  if (use == key_use::encrypt && !key.can_encrypt) return "not an encryption key";
  if (use == key_use::sign && !key.can_sign) return "not a signing key";
  return nullptr;
}

user_id_state state_of(const key_info& key, std::size_t i) {
  // The states may be fewer than the user IDs, even none; a default state then stands in.
  return i < key.user_id_states.size() ? key.user_id_states[i] : user_id_state{};
}

}  // namespace

key_choice choose_key(const std::vector<key_info>& keys, const user_id_pattern& pattern, key_use use) {
  key_choice choice;
  const bool by_key_id = pattern.names_key();
  for (const key_info& key : keys) {
    if (!key_matches(key, pattern)) continue;
    std::optional<std::size_t> by;
    for (std::size_t i = 0; i < key.user_ids.size() && !by; ++i) {
      if (state_of(key, i).usable && (by_key_id || user_id_matches(key.user_ids[i], pattern.text()))) by = i;
    }
    // The key's own state first, as gpg looks at it first.
    const char* why = unusable_key(key, use);
    if (!why && !by) {
      why = by_key_id ? "without a valid user ID" : "matched only by a revoked, expired or invalid user ID";
    }
    if (why) {
      // Only the first matching key's reason is kept.
      if (choice.why_none.empty()) choice.why_none = why;
      continue;
    }
    // Points into the caller's vector, which must outlive the choice and not be reallocated
    // meanwhile.
    choice.key = &key;
    // by is set here, since an empty one would have given a reason above.
    choice.user_id = key.user_ids[*by];
    // A key ID names the key, not one user ID: gpg takes the key's validity.
    choice.validity = by_key_id ? key.validity : state_of(key, *by).validity;
    // Drops the reason left by an earlier key that was passed over.
    choice.why_none.clear();
    return choice;
  }
  return choice;
}

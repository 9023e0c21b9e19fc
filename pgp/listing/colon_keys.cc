/*
 * Reads gpg's colon-separated key listing line by line and builds one key_info for each primary
 * key. A pub or sec record opens a key, and the fpr, sub, ssb and uid records after it fill it in;
 * their order decides whose fingerprint an fpr record gives. A key goes to each_ only when the
 * next one opens or finish is called, so without finish the last key would be lost. Trust data and
 * the earliest expiry are kept across keys.
 */
#include "listing/colon_keys.h"

#include <array>
#include <cstdlib>

namespace {

// The fields of one line, 1-based as gpg's documentation counts them;
// missing ones are empty.
struct fields {
  // Place 0 stays unused, and fields from the 16th on are dropped. The views point into the line,
  // which must outlive them.
  std::array<std::string_view, 16> at{};
  explicit fields(std::string_view line) {
    std::size_t i = 1;
    for (;;) {
      const auto colon = line.find(':');
      // With no colon left, substr takes the whole rest, so the last field needs no closing colon.
      if (i < at.size()) at[i] = line.substr(0, colon);
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
      ++i;
    }
  }
  std::string_view operator[](std::size_t i) const { return i < at.size() ? at[i] : std::string_view(); }
};

// Empty text and text with any other character, such as "12a", both give 0, which the callers take
// as not given.
long long number(std::string_view text) {
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A user ID's validity field as gpg judges it: revoked, expired and
// invalid ones are not usable, whatever their certifications.
user_id_state uid_state(char c) {
  switch (c) {
    case 'n': return {key_validity::never, true};
    case 'm': return {key_validity::marginal, true};
    case 'f': return {key_validity::full, true};
    case 'u': return {key_validity::ultimate, true};
    case 'r':
    case 'e':
    case 'i': return {key_validity::unknown, false};
    // Other letters, and the '-' that stands in for an empty field, leave the user ID usable with
    // its validity unknown.
    default: return {key_validity::unknown, true};
  }
}

}  // namespace

std::string unescape_colon_field(std::string_view field) {
  // gpg writes a control character as a C escape ("\n", "\x1b"), and
  // a colon or a backslash as one too.
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (field[i] != '\\' || i + 1 >= field.size()) {
      out.push_back(field[i]);
      continue;
    }
    const char c = field[i + 1];
    char plain = 0;
    switch (c) {
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'v': plain = '\v'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'a': plain = '\a'; break;
      case '0': plain = '\0'; break;
      case '\\': plain = '\\'; break;
      default: break;
    }
    // plain is 0 both when nothing matched and for the escape "\0"; c tells the two apart.
    if (plain != 0 || c == '0') {
      out.push_back(plain);
      ++i;
      continue;
    }
    // For "\x3a" the digits are at i + 2 and i + 3 and give 3 * 16 + 10 = 58, a colon. Adding 3,
    // with the loop's own step, passes all four characters.
    if (c == 'x' && i + 3 < field.size() && hex_digit(field[i + 2]) >= 0 && hex_digit(field[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(field[i + 2]) * 16 + hex_digit(field[i + 3])));
      i += 3;
      continue;
    }
    // An unknown or incomplete escape keeps its backslash, and the next round takes the character
    // after it.
    out.push_back(field[i]);
  }
  return out;
}

void colon_key_reader::hand_over() {
  // With no key open this does nothing, so it can run before the first key and again after the
  // last.
  if (!have_key_) return;
  key_.validity = best_validity_ < 0 ? key_validity::unknown
                                     : static_cast<key_validity>(best_validity_);
  each_(key_);
  have_key_ = false;
}

void colon_key_reader::line(std::string_view text) {
  if (text.size() < 4 || text[3] != ':') return;
  const std::string_view type = text.substr(0, 3);
  const fields f(text);
  // Keeps the soonest expiry later than expiries_after_, with 0 for none yet: after 100, the times
  // 90, 300 and 200 leave 200.
  auto note_expiry = [&] {
    const long long expires = number(f[7]);
    if (expires > expiries_after_ && (earliest_expiry_ == 0 || expires < earliest_expiry_)) {
      earliest_expiry_ = expires;
    }
  };
  // Stands before the have_key_ test because this record belongs to no key.
  if (type == "tru") {
    trust_stale_ = !f[2].empty();
    trust_next_check_ = number(f[5]);
    return;
  }
  if (type == "pub" || type == "sec") {
    // Must come before key_ is reset, or the key before this one would be overwritten unreported.
    hand_over();
    key_ = key_info{};
    have_key_ = true;
    want_fpr_ = true;
    want_sub_fpr_ = false;
    best_validity_ = -1;
    const char validity = f[2].empty() ? '-' : f[2].front();
    key_.revoked = validity == 'r';
    key_.expired = validity == 'e';
    key_.invalid = validity == 'i';
    key_.bits = static_cast<unsigned>(number(f[3]));
    key_.key_id = std::string(f[5]);
    key_.created = number(f[6]);
    // Capital letters tell what the key as a whole can do, its subkeys included; small ones speak
    // of the primary key alone and are not read.
    const std::string_view caps = f[12];
    key_.can_encrypt = caps.find('E') != std::string_view::npos;
    key_.can_sign = caps.find('S') != std::string_view::npos;
    key_.disabled = caps.find('D') != std::string_view::npos || validity == 'd';
    // A listing with --with-secret marks a secret key that is there with
    // "+"; a secret listing marks one that is not (a stub) with "#".
    key_.secret = type == "sec" ? f[15] != "#" : f[15] == "+";
    note_expiry();
    return;
  }
  if (!have_key_) return;
  // The flag lasts for one record: only an fpr directly after a sub or ssb names a subkey, so
  // subkeys.back() exists when it is used.
  const bool sub_fpr = want_sub_fpr_;
  want_sub_fpr_ = false;
  if (type == "fpr") {
    if (want_fpr_) key_.fingerprint = std::string(f[10]);
    else if (sub_fpr) key_.subkeys.back().fingerprint = std::string(f[10]);
    want_fpr_ = false;
  } else if (type == "sub" || type == "ssb") {
    // Ends the wait for the primary key's fingerprint, so that the subkey's cannot be taken for
    // it.
    want_fpr_ = false;
    key_.subkeys.push_back({std::string(f[5]), static_cast<unsigned>(number(f[3])), {}});
    want_sub_fpr_ = true;
    note_expiry();
    return;
  } else if (type == "uid") {
    key_.user_ids.push_back(unescape_colon_field(f[10]));
    const user_id_state state = uid_state(f[2].empty() ? '-' : f[2].front());
    key_.user_id_states.push_back(state);
    const int rank = static_cast<int>(state.validity);
    // The values of key_validity serve as ranks and are cast back in hand_over, so their order
    // decides which user ID counts as best.
    if (state.usable && rank > best_validity_) best_validity_ = rank;
    note_expiry();
  }
}

void colon_key_reader::finish() { hand_over(); }

#include "listing/key_match.h"

#include <algorithm>
#include <cctype>

static char fold(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool user_id_matches(std::string_view user_id, std::string_view pattern) {
  if (pattern.size() > user_id.size()) return false;
  auto found = std::search(user_id.begin(), user_id.end(), pattern.begin(), pattern.end(),
                           [](char a, char b) { return fold(a) == fold(b); });
  return found != user_id.end() || pattern.empty();
}

bool is_key_id_pattern(std::string_view pattern) {
  if (pattern.size() < 3 || pattern[0] != '0' || fold(pattern[1]) != 'x') return false;
  return std::all_of(pattern.begin() + 2, pattern.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool selects_nothing(std::string_view user_id) {
  return user_id.find_first_not_of(" \t") == std::string_view::npos;
}

bool key_matches(const key_info& key, std::string_view pattern) {
  if (is_key_id_pattern(pattern)) {
    const std::string_view digits = pattern.substr(2);
    // A PGP 2.x key's ID is the end of its modulus, not of its (MD5)
    // fingerprint.
    for (const std::string_view id : {std::string_view(key.fingerprint), std::string_view(key.key_id)}) {
      if (digits.size() <= id.size() && user_id_matches(id.substr(id.size() - digits.size()), digits)) {
        return true;
      }
    }
    return false;
  }
  return std::any_of(key.user_ids.begin(), key.user_ids.end(),
                     [&](const std::string& uid) { return user_id_matches(uid, pattern); });
}

std::string matched_user_id(const key_info& key, std::string_view pattern) {
  if (!is_key_id_pattern(pattern)) {
    for (const auto& uid : key.user_ids) {
      if (user_id_matches(uid, pattern)) return uid;
    }
  }
  return key.user_ids.empty() ? std::string() : key.user_ids.front();
}

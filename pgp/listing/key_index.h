// Look-ups in a kept key listing (gpg's --with-colons lines) that cost
// about the same on 10,000 keys as on 10: the listing's raw bytes are
// searched for what is looked for, and only the keys whose lines hold it
// are read. The answers are exactly those of reading every key and
// testing it: the same keys, in listing (keyring) order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/key_info.h"

// Calls each with every key of listing that answers to pattern
// (key_match.h), in listing order. A pattern that gpg's escaping could
// hide from a raw search (a colon, a backslash or a control character)
// makes it read every key.
void listed_keys_matching(std::string_view listing, std::string_view pattern,
                          const std::function<void(key_info&)>& each);

// The first key of listing whose primary key or a subkey has this
// fingerprint, or nothing.
std::optional<key_info> listed_key_by_fingerprint(std::string_view listing,
                                                  std::string_view fingerprint);

// True when gpg's own search for pattern (a "*" and the pattern: a user ID
// substring, ASCII letter case ignored, revoked user IDs too; or a key ID
// of 8 or 16 digits or a fingerprint, of the key or a subkey) finds every
// key that answers to pattern, so that gpg's listing narrowed to it gives
// the keys of a full listing. False for an empty pattern, a key ID of
// another length, and a pattern whose letters fold unlike ASCII's here.
bool gpg_search_finds_all(std::string_view pattern);

// Bytes [0, end) of an open file, mapped read-only for as long as it
// lives. The file must not shrink meanwhile: the kept listing is only
// ever replaced whole, by rename.
class mapped_listing {
 public:
  mapped_listing(int fd, std::uint64_t end);
  ~mapped_listing();
  mapped_listing(const mapped_listing&) = delete;
  mapped_listing& operator=(const mapped_listing&) = delete;

  // False when the file could not be mapped (read it another way).
  bool ok() const { return !failed_; }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  const void* data_ = nullptr;
  std::size_t size_ = 0;
  bool failed_ = false;
};

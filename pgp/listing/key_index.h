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
#include "listing/key_match.h"

// Calls each with every key of listing that answers to pattern
// (key_match.h), in listing order. A pattern that gpg's escaping could
// hide from a raw search (a colon, a backslash or a control character)
// makes it read every key.
void listed_keys_matching(std::string_view listing, const user_id_pattern& pattern,
                          const std::function<void(key_info&)>& each);

// The first key of listing whose primary key or a subkey has this
// fingerprint, or this key ID (16 digits, as gpg names a key), or nothing.
std::optional<key_info> listed_key_by_fingerprint(std::string_view listing,
                                                  std::string_view fingerprint);

// True when gpg's own search for pattern (a "*" and the pattern: a user ID
// substring, ASCII letter case ignored, revoked user IDs too; or a key ID
// of 8 or 16 digits or a fingerprint, of the key or a subkey) finds every
// key that answers to pattern, so that gpg's listing narrowed to it gives
// the keys of a full listing. False for an empty pattern, a key ID of
// another length, and a pattern whose letters fold unlike ASCII's here.
bool gpg_search_finds_all(const user_id_pattern& pattern);

// As listed_keys_matching, on the listing that is bytes [from, end) of the
// open file fd. A raw search reads the file a piece at a time through a
// buffer of its own, so that a large listing costs neither its size in
// memory nor the time to fault that in; the keys found are given only once
// the file was read whole. False, nothing given, when it could not be (it
// shrank, or a read failed): a listing is never used in part.
bool file_keys_matching(int fd, std::uint64_t from, std::uint64_t end, const user_id_pattern& pattern,
                        const std::function<void(key_info&)>& each);

// As listed_key_by_fingerprint on the listing that is bytes [from, end) of
// fd, read a piece at a time; found is set only when it was read whole
// (true).
bool file_key_by_fingerprint(int fd, std::uint64_t from, std::uint64_t end,
                             std::string_view fingerprint, std::optional<key_info>& found);

// Bytes [0, end) of an open file, read into memory: another program may
// cut the file short while it is read (a mapping would then end the run
// with SIGBUS), and a listing that shrank is stale, never used in part.
class listing_bytes {
 public:
  listing_bytes(int fd, std::uint64_t end);
  listing_bytes(const listing_bytes&) = delete;
  listing_bytes& operator=(const listing_bytes&) = delete;

  // False when the file could not be read whole: it shrank, or a read
  // failed. Make a fresh listing then.
  bool ok() const { return !failed_; }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool failed_ = false;
};

// The key listing of -kv in PGP 2.6's layout, which the key list browser
// shows as it stands:
//
//   (empty line)
//   Key ring: 'RING'
//   Type Bits/KeyID    Date       User ID
//   pub  1024/1A2B3C4D 1996/01/18 Name <a@b>
//                                 Second user ID
//   1 matching key found.
//
// The character after "pub" is a blank, "-" for a disabled key or "?" for
// an invalid one; a revoked key shows "*** KEY REVOKED ***" in place of its
// first user ID, with all its user IDs beneath.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/key_info.h"

// The "pub" line of one key and the lines of its further user IDs, each
// ending in a line feed.
std::string key_lines(const key_info& key);

// The whole listing for the keys given, in their order.
std::string key_listing(std::string_view ring, const std::vector<key_info>& keys);

// The listing in parts, for keys printed as they are read: the lines
// before the first key, and the count line after the last.
std::string key_listing_head(std::string_view ring);
std::string key_listing_tail(std::size_t count);

// "YYYY/MM/DD" of a time in seconds since 1970, in UTC.
std::string pgp_date(long long seconds);

// The 8-digit key ID PGP showed: the last 8 hex digits of the key ID.
std::string short_key_id(const key_info& key);

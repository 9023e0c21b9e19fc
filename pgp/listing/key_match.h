// User ID matching as PGP 2.6 did it: a case-insensitive substring of any
// of the key's user IDs, or "0x" and hex digits for the end of the key ID.
#pragma once

#include <string>
#include <string_view>

#include "listing/key_info.h"

// True when pattern occurs in user_id, ignoring ASCII letter case. An
// empty pattern matches every user ID.
bool user_id_matches(std::string_view user_id, std::string_view pattern);

// True when pattern is "0x" followed by one or more hex digits.
bool is_key_id_pattern(std::string_view pattern);

// True when a user ID given to choose a key is empty or all blanks: it
// would answer to every key (or nearly), so it chooses none.
bool selects_nothing(std::string_view user_id);

// True when the key answers to pattern (see above).
bool key_matches(const key_info& key, std::string_view pattern);

// The user ID to name the key by for this pattern: the first one that
// matches, else the primary one; empty for a key without user IDs.
std::string matched_user_id(const key_info& key, std::string_view pattern);

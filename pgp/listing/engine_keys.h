// The keys of any engine's keyring (gpg 2 on a keyring file, GnuPG 1.4 on
// its own) as it lists them, in keyring order, never kept: for the key
// commands, which need to know whether the home holds a key's secret
// part, and for GnuPG 1.4's small keyrings. The home's own keyring, kept,
// is ring_keys.h's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "base/key_info.h"
#include "driver/gpg_run.h"
#include "listing/key_match.h"

// Calls each with every key of the engine's public keyring that answers
// to pattern (key_match.h). With with_secret, a key's secret is set when
// the home (GnuPG 1.4: its secret keyring) holds it. Fails as
// listing_failed says; keys may have been handed over before a failure.
step list_engine_keys(const gpg_engine& engine, const user_id_pattern& pattern, bool with_secret,
                      const std::function<void(key_info&)>& each);

// The failure of a listing run that did not list: gpg's reason
// (gpg_end::failure) as the line, for the command to name the keyring
// and end with its own code (exit_other as it stands).
failure listing_failed(const gpg_end& end);

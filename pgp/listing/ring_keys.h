// The public keys of a keyring as gpg lists them.
//
// The home's own keyring is listed whole by a listing of every key (an
// empty pattern) and the listing kept in the home (sealkit-pgp-keys.cache,
// mode 0600), so that choosing a recipient or naming a signer costs no gpg
// run of its own (key_index.h); without a current one, they ask gpg for
// the keys that answer to them alone. The kept listing is used
// only while everything it was made from is as it was: the keyring files,
// the trust database, every options file gpg may read (the system-wide
// gpg.conf, the home's gpg.conf, its versioned forms such as gpg.conf-2.2,
// and common.conf) and gpg itself (device, inode, size and both change
// times), and only until the trust database's next check or the first
// expiry of a key listed. A home whose options name further keyrings or
// another trust database, or that keeps its keys in keyboxd, is always
// listed anew.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/key_info.h"
#include "listing/key_match.h"

// Calls each with every key of the keyring that answers to pattern
// (key_match.h), in keyring order, as it is read. ring is an absolute
// path, or empty for the home's own keyring. Fails as listing_failed
// (engine_keys.h) says; keys may have been handed over before a failure.
//
// When the home's keyring is asked for by gpg because its kept listing is
// no longer current, outdated (when given) is called first with the keys
// that the old kept listing has for pattern (none when there is none): a
// guess at the answer, out of date by definition, for work that may be
// done while gpg lists and that is worth keeping only if the answer
// agrees.
step list_ring_keys(const std::string& ring, const user_id_pattern& pattern,
                    const std::function<void(key_info&)>& each,
                    const std::function<void(std::vector<key_info>&)>& outdated = {});

// Whether this run asked gpg for keys of the home's keyring because the
// home, which may keep its listing, had no current one: a kept listing
// would spare the next run that. The program then leaves one behind
// (listing_keeper.h).
bool kept_listing_wanted();

// Makes the home's kept listing when there is no current one: the whole
// keyring listed by gpg, stamped with the home's state as it was before
// gpg listed, put in place whole (by rename) only when that state still
// holds after the listing. Nothing is said; a listing that cannot be kept
// is not.
void make_kept_listing();

// The key of the home's keyring whose primary key or a subkey has this
// fingerprint, or this key ID (16 digits, as gpg names a key), or nothing.
// Without a current kept listing, gpg is asked for that key alone.
std::optional<key_info> home_key_by_fingerprint(std::string_view fingerprint);

// Where the facts a key's fingerprints fix may be read without gpg: the
// key with this fingerprint in the home (its folder given), or nothing.
using fixed_key_source = std::function<std::optional<key_info>(const std::string& home, std::string_view fingerprint)>;

// As home_key_by_fingerprint, for the key of a signature gpg has checked
// and named, signing being the fingerprint of the (sub)key that made it:
// for the facts its fingerprints fix alone (sizes, key IDs, the primary's
// fingerprint), which no later change to the keyring alters, an outdated
// kept listing that holds both is taken without asking gpg, and then, in a
// home whose listing may be kept, what fixed (when given) finds holding
// both; user IDs are then left out.
std::optional<key_info> home_signing_key(std::string_view fingerprint, std::string_view signing,
                                         const fixed_key_source& fixed = {});

// The secret keys of the home that answer to pattern, each with
// secret set; never kept. Fails as listing_failed (engine_keys.h) says.
step list_secret_keys(const user_id_pattern& pattern, const std::function<void(key_info&)>& each);

// gpg's options for working on the keyring file ring (absolute), none for
// the home's own keyring.
std::vector<std::string> keyring_options(const std::string& ring);

// Whether gpg, given no recipient, encrypts for a default one that the
// options files name (default-recipient NAME, default-recipient-self)
// instead of asking for one.
bool options_give_default_recipient();

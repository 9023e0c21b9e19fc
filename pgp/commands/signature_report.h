// The signatures gpg found on a text, reported in PGP 2.6's words: who
// signed, when, with which key, and the warnings PGP gave.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/gpg_status.h"
#include "listing/key_info.h"

// Reports the signatures; false when any of them is not a good one.
// find_key gives the signer's key by fingerprint, when known; the
// keyring's label names where a missing key was looked for.
bool report_signatures(const std::vector<signature_seen>& signatures,
                       const std::function<std::optional<key_info>(const std::string&)>& find_key,
                       const std::string& keyring_label);

// The verdict on one block that gpg decrypted or checked: whether its text
// came out whole, the exit code it gives, and what PGP 2.6 said of it (who
// signed, when, with which key, and the warnings). Every decryption and
// signature check of sealkit-pgp is judged here.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/failure.h"
#include "driver/gpg_status.h"
#include "base/key_info.h"
#include "output/report.h"

struct block_verdict {
  int code = 0;       // exit_ok, exit_signature_check or exit_not_integrity_protected
  std::string said;   // the report's lines, without a last line end
  held_report facts;  // the signers, for the report channel once the text is in place
};

// The signer's key by fingerprint (of the primary key, or of the signing
// subkey), when the keyring holds it.
using signer_lookup = std::function<std::optional<key_info>(const std::string&)>;

// A failure (exit_decryption) when the block's text did not come out
// whole: nothing of it may be written to output. Otherwise the verdict:
// 0 for a text without signatures, or with only good signatures by keys
// neither revoked nor expired (an uncertified signer is warned of, and
// still 0); 30 when any signature is bad, by a missing, revoked or expired
// key, expired itself, or could not be checked, each said on its own line;
// 32, over 30, when gpg reported neither an MDC nor AEAD protecting an
// encrypted text. The signer is named as gpg named it; find_key gives the
// size of its key, and keyring_label says where a missing key was looked
// for.
result<block_verdict> judge_block(const gpg_report& report, const signer_lookup& find_key,
                                  const std::string& keyring_label, const std::string& output);

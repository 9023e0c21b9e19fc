// Key blocks on their way into a keyring (-ka, and keys met while
// reading a file): found in a file, sorted by engine (PGP 2.x keys for
// GnuPG 1.4), listed before they are added, and added with a report of
// what they brought, as PGP 2.6 gave it.
#pragma once

#include <string>
#include <vector>

#include "base/failure.h"
#include "driver/gpg_run.h"
#include "formats/armour_blocks.h"
#include "base/key_info.h"
#include "platform/result.h"

// One key block of an open file, or packets held in memory (bytes) once
// sorted by key version.
struct key_block {
  int fd;
  armour_span span;
  std::string bytes;
};

// A key block of the open file: read from the file, or, when gpg cannot
// read it as it stands (span.mend), mended and held in memory as its
// packets (its mended armour when it does not decode, for gpg to say why).
key_block key_block_at(int fd, armour_span span);

// The key blocks of an open file, read in bounded pieces; the system's
// reason when the file cannot be read.
platform::result<> key_blocks_of(int fd, std::vector<key_block>& blocks);

// Why the blocks must not reach gpg at all (exit_key_add, the reason as
// the line), or nothing when they may: no
// secret key comes in from a key file, be it armoured (a secret key
// block, or secret packets under a public label) or binary, but for
// the PGP 2.x keys of a binary PGP 2.6 secring.pgp, the user's own; and
// a public key block whose armour does not decode (bad base64, bad
// checksum) is no key block.
step refusal_of(const std::vector<key_block>& blocks);

// The blocks sorted by engine: PGP 2.x keys for GnuPG 1.4 (a secret one
// with its public key), the rest for gpg 2 as they came.
struct sorted_blocks {
  std::vector<key_block> modern;
  std::vector<key_block> pgp2;
};
sorted_blocks sort_blocks(std::vector<key_block>& blocks);

// Lists the keys of one block without adding them, for the user to see
// what comes in.
std::vector<key_info> keys_in_block(const gpg_engine& engine, const key_block& block);

// Adds the blocks to the engine's keyring, one gpg run a block, and says
// what they added; fails when gpg did not add them or found no keys.
step add_blocks(const gpg_engine& engine, const std::vector<key_block>& blocks,
                const std::string& source);

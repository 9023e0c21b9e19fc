// The keys of an OpenPGP packet stream (a key block or a keyring file,
// PGP 2.6's pubring.pgp and secring.pgp among them), told apart by key
// version: GnuPG 2 passes over version 3 (PGP 2.x) keys without a word,
// so they are sorted out here and given to GnuPG 1.4 instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/key_info.h"

// One transferable key: its primary key packet and every packet up to the
// next primary key, as they stand in the stream.
struct stream_key {
  int version = 0;     // of the primary key packet
  bool secret = false; // a secret key packet
  std::string packets;
};

// Version 2 and 3 keys are PGP 2.x keys.
inline bool is_pgp2_key(const stream_key& key) { return key.version == 2 || key.version == 3; }

// The keys of a binary packet stream, in stream order. Nothing when the
// stream is not a well-formed sequence of packets starting with a key
// (a damaged block, a message, or not OpenPGP at all).
std::optional<std::vector<stream_key>> keys_of_stream(std::string_view data);

// Whether data, the start of a file (16 bytes are enough), opens with a
// key packet of version 2 or 3, as a PGP 2.6 keyring file does. Only the
// start is looked at: keyrings can be large.
bool is_pgp2_keyring(std::string_view data);
inline constexpr std::size_t pgp2_keyring_head = 16;

// A version 3 secret key as its public key: the public key packet made
// from the secret one, then its user ID and signature packets. PGP 2.6
// kept no public packets in secring.pgp, and GnuPG 1.4 needs the public
// key beside the secret one to use it. Empty for other keys.
std::string public_part(const stream_key& key);

// The packets of the keys given, one after another.
std::string joined_packets(const std::vector<stream_key>& keys);

// What a version 2 or 3 RSA key's packets tell of it, for listing it
// without GnuPG 1.4: its key ID (the low 64 bits of the modulus), size,
// creation time and user IDs. Nothing for other keys.
std::optional<key_info> describe_pgp2_key(const stream_key& key);

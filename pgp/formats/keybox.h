// What a GnuPG keybox (pubring.kbx, blob version 1) says of a key's size,
// read without gpg. Each OpenPGP blob carries a table of its keys'
// fingerprints beside the keyblock itself; a key is taken only from key
// packets whose own version 4 fingerprint (SHA-1 of the packet) is the
// one asked for, so that a damaged or foreign blob can make the answer
// missing, never wrong.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/key_info.h"

// A blob longer than this is not read: the file is taken as unreadable
// (the buffer it would need is most of the run's memory).
inline constexpr std::size_t keybox_blob_limit = 2 * 1024 * 1024;

// How many bytes at the front of text are whole blobs (each starts with
// its length); pieces_broken (listing/file_pieces.h) when a length cannot
// be a blob's. more: the file goes on past text.
std::size_t keybox_whole_blobs(std::string_view text, bool more);

enum class keybox_answer {
  absent,  // no blob in these holds the fingerprint
  found,   // key holds it
  doubt,   // a blob names it, but it could not be read: ask gpg
};

struct keybox_lookup {
  keybox_answer answer = keybox_answer::absent;
  // The primary key (fingerprint, key ID, size) and those of its subkeys
  // whose packets could be read, in keyblock order; no user IDs.
  key_info key;
};

// The key of the first OpenPGP blob in blobs (whole blobs, as
// keybox_whole_blobs cuts them) whose key table holds fingerprint (40
// upper-case hex digits): found only when the primary key and the key
// with that fingerprint are both read from packets that hash to theirs.
keybox_lookup keybox_key(std::string_view blobs, std::string_view fingerprint);

// keybox_key over the keybox file at path, read a piece at a time; nothing
// when it is not there, cannot be read, or does not answer with found.
std::optional<key_info> keybox_file_key(const std::string& path, std::string_view fingerprint);

// The size gpg's listing gives a version 4 public key or subkey packet's
// body: the first MPI's bits for RSA, DSA and Elgamal, the curve's for
// ECC; nothing for another algorithm, an unknown curve or a body cut
// short.
std::optional<unsigned> key_packet_bits(std::string_view body);

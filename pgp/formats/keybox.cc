#include "formats/keybox.h"

#include <array>
#include <cstdint>
#include <vector>

#include "formats/packets.h"
#include "formats/sha1.h"
#include "listing/file_pieces.h"
#include "platform/files.h"

namespace {

constexpr int tag_public_key = 6;
constexpr int tag_public_subkey = 14;
constexpr unsigned blob_openpgp = 2;
// Length, type, version, flags, keyblock offset and length, key count and
// the size of one key's entry.
constexpr std::size_t blob_header = 20;
constexpr std::size_t key_entry_min = 28;

std::uint32_t u32_at(std::string_view d, std::size_t at) {
  return (std::uint32_t{byte_at(d, at)} << 24) | (std::uint32_t{byte_at(d, at + 1)} << 16) |
         (std::uint32_t{byte_at(d, at + 2)} << 8) | std::uint32_t{byte_at(d, at + 3)};
}
unsigned u16_at(std::string_view d, std::size_t at) { return (byte_at(d, at) << 8) | byte_at(d, at + 1); }

std::string hex_of(const std::array<std::uint8_t, 20>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<std::array<std::uint8_t, 20>> bytes_of_hex(std::string_view hex) {
  if (hex.size() != 40) return std::nullopt;
  std::array<std::uint8_t, 20> out{};
  for (std::size_t i = 0; i < 40; ++i) {
    const char c = hex[i];
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return std::nullopt;
    out[i / 2] = static_cast<std::uint8_t>(out[i / 2] << 4 | v);
  }
  return out;
}

// The bits of the MPI at at (its value's, as gpg counts them: leading zero
// bits do not count), or nothing when it runs past the body.
std::optional<unsigned> mpi_bits(std::string_view body, std::size_t at) {
  const auto end = mpi_end(body, at, body.size());
  if (!end) return std::nullopt;
  std::size_t first = at + 2;
  while (first < *end && byte_at(body, first) == 0) ++first;
  if (first == *end) return 0u;
  unsigned top = byte_at(body, first), bits = 0;
  while (top) ++bits, top >>= 1;
  return static_cast<unsigned>(8 * (*end - first - 1) + bits);
}

using namespace std::string_view_literals;

// The curves gpg 2 makes keys on, by OID, with the size its listing gives.
struct curve {
  std::string_view oid;
  unsigned bits;
};
constexpr curve curves[] = {
    {"\x2B\x06\x01\x04\x01\xDA\x47\x0F\x01"sv, 255},      // Ed25519
    {"\x2B\x06\x01\x04\x01\x97\x55\x01\x05\x01"sv, 255},  // Curve25519
    {"\x2A\x86\x48\xCE\x3D\x03\x01\x07"sv, 256},          // NIST P-256
    {"\x2B\x81\x04\x00\x22"sv, 384},                      // NIST P-384
    {"\x2B\x81\x04\x00\x23"sv, 521},                      // NIST P-521
    {"\x2B\x24\x03\x03\x02\x08\x01\x01\x07"sv, 256},      // brainpoolP256r1
    {"\x2B\x24\x03\x03\x02\x08\x01\x01\x0B"sv, 384},      // brainpoolP384r1
    {"\x2B\x24\x03\x03\x02\x08\x01\x01\x0D"sv, 512},      // brainpoolP512r1
    {"\x2B\x81\x04\x00\x0A"sv, 256},                      // secp256k1
};

// A key packet of the keyblock, with the fingerprint its bytes give.
struct key_packet {
  std::array<std::uint8_t, 20> fingerprint{};
  std::optional<unsigned> bits;
  bool primary = false;
};

// The version 4 key packets of keyblock, in order; a packet of another
// version gives no fingerprint and is left out. Nothing when the keyblock
// is not a walk of whole packets.
std::optional<std::vector<key_packet>> key_packets(std::string_view keyblock) {
  std::vector<key_packet> keys;
  for (std::size_t at = 0; at < keyblock.size();) {
    const auto p = packet_at(keyblock, at);
    if (!p) return std::nullopt;
    at = p->end;
    if (p->tag != tag_public_key && p->tag != tag_public_subkey) continue;
    const std::string_view body = keyblock.substr(p->body, p->end - p->body);
    if (body.empty() || byte_at(body, 0) != 4 || body.size() > 0xffff) continue;
    std::string hashed = {'\x99', static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xff)};
    hashed.append(body);
    keys.push_back({sha1(hashed), key_packet_bits(body), p->tag == tag_public_key});
  }
  return keys;
}

subkey_info described(const key_packet& k) {
  subkey_info s;
  s.fingerprint = hex_of(k.fingerprint);
  s.key_id = s.fingerprint.substr(24);
  s.bits = *k.bits;
  return s;
}

// The answer of one OpenPGP blob that names wanted in its key table.
keybox_lookup read_blob(std::string_view blob, const std::array<std::uint8_t, 20>& wanted) {
  keybox_lookup doubt{keybox_answer::doubt, {}};
  const std::uint32_t at = u32_at(blob, 8), length = u32_at(blob, 12);
  if (at > blob.size() || length > blob.size() - at) return doubt;
  const auto keys = key_packets(blob.substr(at, length));
  if (!keys || keys->empty() || !keys->front().primary || !keys->front().bits) return doubt;
  // The primary key is the table's first: its fingerprint is the one the
  // signer is known by.
  if (blob.substr(blob_header, 20) !=
      std::string_view(reinterpret_cast<const char*>(keys->front().fingerprint.data()), 20)) {
    return doubt;
  }
  keybox_lookup r{keybox_answer::found, {}};
  const subkey_info primary = described(keys->front());
  r.key.fingerprint = primary.fingerprint;
  r.key.key_id = primary.key_id;
  r.key.bits = primary.bits;
  bool has_wanted = keys->front().fingerprint == wanted;
  for (std::size_t i = 1; i < keys->size(); ++i) {
    const key_packet& k = (*keys)[i];
    // A second primary key in one blob is no keyblock gpg wrote.
    if (k.primary) return doubt;
    if (!k.bits) continue;
    has_wanted = has_wanted || k.fingerprint == wanted;
    r.key.subkeys.push_back(described(k));
  }
  return has_wanted ? r : doubt;
}

}  // namespace

// A blob cut short at the file's end is left for the reader to find: it is
// no whole blob, more or not.
std::size_t keybox_whole_blobs(std::string_view text, bool /*more*/) {
  std::size_t at = 0;
  while (text.size() - at >= 4) {
    const std::uint32_t length = u32_at(text, at);
    if (length < 5 || length > keybox_blob_limit) return pieces_broken;
    if (length > text.size() - at) break;
    at += length;
  }
  return at;
}

keybox_lookup keybox_key(std::string_view blobs, std::string_view fingerprint) {
  const auto wanted = bytes_of_hex(fingerprint);
  if (!wanted) return {};
  const std::string_view raw(reinterpret_cast<const char*>(wanted->data()), wanted->size());
  for (std::size_t at = 0; blobs.size() - at >= 5;) {
    const std::uint32_t length = u32_at(blobs, at);
    if (length < 5 || length > blobs.size() - at) return {keybox_answer::doubt, {}};
    const std::string_view blob = blobs.substr(at, length);
    at += length;
    if (byte_at(blob, 4) != blob_openpgp) continue;
    if (blob.size() < blob_header || byte_at(blob, 5) != 1) {
      // Another layout (a version 2 blob has 32-byte fingerprints): when it
      // may name the key, it is not guessed at.
      if (blob.find(raw) != std::string_view::npos) return {keybox_answer::doubt, {}};
      continue;
    }
    const std::size_t count = u16_at(blob, 16), entry = u16_at(blob, 18);
    if (entry < key_entry_min || count * entry > blob.size() - blob_header) {
      if (blob.find(raw) != std::string_view::npos) return {keybox_answer::doubt, {}};
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (blob.substr(blob_header + i * entry, 20) == raw) return read_blob(blob, *wanted);
    }
  }
  return {};
}

std::optional<key_info> keybox_file_key(const std::string& path, std::string_view fingerprint) {
  const auto fd = open_to_read(path);
  if (!fd) return std::nullopt;
  const auto size = regular_file_size(fd->get());
  if (!size) return std::nullopt;
  keybox_lookup found;
  each_file_piece(fd->get(), 0, *size, keybox_whole_blobs, [&](std::string_view blobs) {
    found = keybox_key(blobs, fingerprint);
    return found.answer == keybox_answer::absent;
  });
  if (found.answer != keybox_answer::found) return std::nullopt;
  return std::move(found.key);
}

std::optional<unsigned> key_packet_bits(std::string_view body) {
  // Version, creation time, algorithm, then the key's own fields.
  if (body.size() < 7 || byte_at(body, 0) != 4) return std::nullopt;
  const unsigned algorithm = byte_at(body, 5);
  switch (algorithm) {
    case 1: case 2: case 3:  // RSA
    case 16: case 20:        // Elgamal
    case 17:                 // DSA
      return mpi_bits(body, 6);
    case 18: case 19: case 22: {  // ECDH, ECDSA, EdDSA
      const std::size_t length = byte_at(body, 6);
      if (length == 0 || length == 0xff || 7 + length > body.size()) return std::nullopt;
      const std::string_view oid = body.substr(7, length);
      for (const curve& c : curves) {
        if (c.oid == oid) return c.bits;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

/*
 * Splits a binary packet stream into keys and reads what PGP 2.x RSA keys hold. keys_of_stream
 * copies whole packets into each stream_key; public_part and describe_pgp2_key parse those bytes
 * again with packet_at, so their offsets count from the key's own first byte. is_pgp2_keyring
 * works apart from this, on the first few bytes alone.
 */
#include "formats/pgp2_keyring.h"

#include "formats/packets.h"

namespace {

constexpr int tag_secret_key = 5;
constexpr int tag_public_key = 6;
constexpr int tag_user_id = 13;

bool is_primary_key(int tag) { return tag == tag_public_key || tag == tag_secret_key; }

}  // namespace

std::optional<std::vector<stream_key>> keys_of_stream(std::string_view data) {
  std::vector<stream_key> keys;
  std::size_t at = 0;
  while (at < data.size()) {
    const auto p = packet_at(data, at);
    if (!p) return std::nullopt;
    if (is_primary_key(p->tag)) {
      // The version is the body's first byte, so an empty body has none to read.
      if (p->body == p->end) return std::nullopt;
      keys.push_back({static_cast<int>(byte_at(data, p->body)), p->tag == tag_secret_key, {}});
    } else if (keys.empty()) {
      return std::nullopt;  // a key stream starts with a key
    }
    // Header and body are copied unchanged, so joined_packets gives the input back byte for byte.
    keys.back().packets.append(data.substr(p->begin, p->end - p->begin));
    at = p->end;
  }
  // Empty data gives an empty list, not nullopt.
  return keys;
}

bool is_pgp2_keyring(std::string_view data) {
  if (data.empty()) return false;
  const unsigned first = byte_at(data, 0);
  // PGP 2.6 wrote old-format headers only, with a 1-, 2- or 4-byte length.
  if ((first & 0xC0) != 0x80 || (first & 3) == 3) return false;
  const int tag = static_cast<int>((first >> 2) & 0x0f);
  if (!is_primary_key(tag)) return false;
  // The version follows the tag byte and 1, 2 or 4 length bytes: 0x99 ends in binary 01, so it is
  // at 1 + 2 = 3.
  const std::size_t version_at = 1 + (std::size_t{1} << (first & 3));
  if (version_at >= data.size()) return false;
  const unsigned version = byte_at(data, version_at);
  return version == 2 || version == 3;
}

std::string public_part(const stream_key& key) {
  if (!key.secret || !is_pgp2_key(key)) return {};
  const std::string_view data = key.packets;
  const auto first = packet_at(data, 0);
  if (!first) return {};
  // version, creation time, validity days, algorithm, then RSA's n and e.
  const std::size_t algo_at = first->body + 7;
  if (algo_at >= first->end) return {};
  const unsigned algo = byte_at(data, algo_at);
  // 1, 2 and 3 are the RSA algorithms; the key numbers of others are not n and e.
  if (algo < 1 || algo > 3) return {};
  const auto n_end = mpi_end(data, algo_at + 1, first->end);
  if (!n_end) return {};
  const auto e_end = mpi_end(data, *n_end, first->end);
  if (!e_end) return {};
  // Stops at the end of e, which leaves the secret numbers after it out of the copy.
  const std::size_t length = *e_end - first->body;
  // The header written below has only two bytes for the length.
  if (length > 0xffff) return {};
  std::string out;
  // An old-format public key packet with a two-byte length, as PGP 2.6
  // wrote them.
  out.push_back(static_cast<char>(0x80 | (tag_public_key << 2) | 1));
  out.push_back(static_cast<char>((length >> 8) & 0xff));
  out.push_back(static_cast<char>(length & 0xff));
  out.append(data.substr(first->body, length));
  std::size_t at = first->end;
  while (at < data.size()) {
    const auto p = packet_at(data, at);
    if (!p) break;
    if (p->tag == tag_user_id || p->tag == 2) out.append(data.substr(p->begin, p->end - p->begin));
    at = p->end;
  }
  return out;
}

std::string joined_packets(const std::vector<stream_key>& keys) {
  std::string out;
  for (const auto& key : keys) out += key.packets;
  return out;
}

std::optional<key_info> describe_pgp2_key(const stream_key& key) {
  if (!is_pgp2_key(key)) return std::nullopt;
  const std::string_view data = key.packets;
  const auto first = packet_at(data, 0);
  if (!first) return std::nullopt;
  const std::size_t algo_at = first->body + 7;
  if (algo_at >= first->end) return std::nullopt;
  const unsigned algo = byte_at(data, algo_at);
  if (algo < 1 || algo > 3) return std::nullopt;
  const auto n_end = mpi_end(data, algo_at + 1, first->end);
  // The bytes of n start at algo_at + 3, after its two-byte bit count; the key ID needs eight of
  // them.
  if (!n_end || *n_end - (algo_at + 3) < 8) return std::nullopt;
  key_info info;
  info.bits = (byte_at(data, algo_at + 1) << 8) | byte_at(data, algo_at + 2);
  // The creation time is the four bytes after the version, high byte first.
  for (std::size_t i = 1; i <= 4; ++i) {
    info.created = (info.created << 8) | byte_at(data, first->body + i);
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  for (std::size_t i = *n_end - 8; i < *n_end; ++i) {
    info.key_id.push_back(hex[byte_at(data, i) >> 4]);
    info.key_id.push_back(hex[byte_at(data, i) & 15]);
  }
  // Algorithm 1 does both, 2 only encrypts and 3 only signs.
  info.can_encrypt = algo != 3;
  info.can_sign = algo != 2;
  info.secret = key.secret;
  std::size_t at = first->end;
  while (at < data.size()) {
    const auto p = packet_at(data, at);
    if (!p) break;
    if (p->tag == tag_user_id) info.user_ids.emplace_back(data.substr(p->body, p->end - p->body));
    at = p->end;
  }
  return info;
}

#include "formats/packet_kind.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int marker_tag = 10;

// The tag of the packet at head, and the bytes it takes (header and
// body); the length is 0 when it cannot be told (a partial or an
// indeterminate length, or data cut short).
struct packet_head {
  int tag = -1;
  std::size_t length = 0;
};

packet_head head_of(std::string_view data) {
  if (data.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  const std::uint8_t first = byte(0);
  if ((first & 0x80) == 0) return {};
  packet_head head;
  std::size_t header = 0, body = 0;
  if (first & 0x40) {
    head.tag = first & 0x3f;
    if (data.size() < 2) return head;
    const std::uint8_t l = byte(1);
    if (l < 192) {
      header = 2;
      body = l;
    } else if (l < 224) {
      if (data.size() < 3) return head;
      header = 3;
      body = ((static_cast<std::size_t>(l) - 192) << 8) + byte(2) + 192;
    } else if (l == 255) {
      if (data.size() < 6) return head;
      header = 6;
      body = (static_cast<std::size_t>(byte(2)) << 24) | (static_cast<std::size_t>(byte(3)) << 16) |
             (static_cast<std::size_t>(byte(4)) << 8) | byte(5);
    } else {
      return head;
    }
  } else {
    head.tag = (first >> 2) & 0x0f;
    const int size = first & 3;
    if (size == 3) return head;
    header = 1 + (std::size_t{1} << size);
    if (data.size() < header) return head;
    for (std::size_t i = 1; i < header; ++i) body = (body << 8) | byte(i);
  }
  head.length = header + body;
  return head;
}

}  // namespace

packet_kind kind_of_packets(std::string_view head) {
  for (;;) {
    const packet_head packet = head_of(head);
    switch (packet.tag) {
      case 1:   // public-key encrypted session key
      case 3:   // symmetric-key encrypted session key
      case 9:   // symmetrically encrypted data
      case 18:  // symmetrically encrypted and integrity protected data
      case 20:  // AEAD encrypted data
        return packet_kind::encrypted;
      case 4: return packet_kind::signed_text;
      case 2: return packet_kind::signature;
      case 5:
      case 6: return packet_kind::key;
      case 8:
      case 11: return packet_kind::other;
      case marker_tag:
        if (packet.length == 0 || packet.length >= head.size()) return packet_kind::none;
        head.remove_prefix(packet.length);
        continue;
      default: return packet_kind::none;
    }
  }
}

bool may_hold_secret_keys(std::string_view packets) {
  while (!packets.empty()) {
    const packet_head packet = head_of(packets);
    if (packet.tag == 5 || packet.tag == 7) return true;
    if (packet.length == 0 || packet.length > packets.size()) return true;
    packets.remove_prefix(packet.length);
  }
  return false;
}

/*
 * Turns one packet header, old or new format, into begin, body and end offsets, and finds where an
 * MPI within a body ends. Callers walk a stream by passing a packet's end back in as the next
 * offset.
 */
#include "formats/packets.h"

std::optional<packet_view> packet_at(std::string_view data, std::size_t at) {
  if (at >= data.size()) return std::nullopt;
  const unsigned first = byte_at(data, at);
  if (!(first & 0x80)) return std::nullopt;
  packet_view p;
  p.begin = at;
  std::size_t length = 0;
  std::size_t pos = at + 1;
  auto need = [&](std::size_t n) { return pos + n <= data.size(); };
  if (first & 0x40) {
    p.tag = static_cast<int>(first & 0x3f);
    if (!need(1)) return std::nullopt;
    const unsigned o1 = byte_at(data, pos++);
    if (o1 < 192) {
      length = o1;
    } else if (o1 < 224) {
      if (!need(1)) return std::nullopt;
      // Two length octets reach from 192 to 8383: 0xC5 0xFB gives (5 << 8) + 251 + 192 = 1723.
      length = ((o1 - 192) << 8) + byte_at(data, pos++) + 192;
    } else if (o1 == 255) {
      if (!need(4)) return std::nullopt;
      for (int i = 0; i < 4; ++i) length = (length << 8) | byte_at(data, pos++);
    } else {
      return std::nullopt;
    }
  } else {
    p.tag = static_cast<int>((first >> 2) & 0x0f);
    const unsigned kind = first & 3;
    if (kind == 3) return std::nullopt;  // indeterminate: no key packet
    const std::size_t n = kind == 0 ? 1 : kind == 1 ? 2 : 4;
    if (!need(n)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | byte_at(data, pos++);
  }
  // pos never passes the end of the data here, so this subtraction cannot wrap.
  if (length > data.size() - pos) return std::nullopt;
  p.body = pos;
  p.end = pos + length;
  return p;
}

std::optional<std::size_t> mpi_end(std::string_view data, std::size_t at, std::size_t end) {
  if (at + 2 > end) return std::nullopt;
  const std::size_t bits = (byte_at(data, at) << 8) | byte_at(data, at + 1);
  // Bits round up to whole bytes: a count of 9 takes 2, so an MPI at offset 0 ends at 4.
  const std::size_t after = at + 2 + (bits + 7) / 8;
  if (after > end) return std::nullopt;
  return after;
}

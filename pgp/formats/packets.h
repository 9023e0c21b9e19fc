// Walking binary OpenPGP packets (RFC 4880's old and new headers) without
// reading past the data: the key readers' common ground.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

struct packet_view {
  int tag = 0;
  std::size_t begin = 0;  // the header's first byte
  std::size_t body = 0;   // the body's first byte
  std::size_t end = 0;    // past the body
};

inline unsigned byte_at(std::string_view data, std::size_t at) {
  return static_cast<unsigned char>(data[at]);
}

// The packet at offset at; nothing when its header or length runs past
// the data. Partial lengths only belong to messages, never to keys, and
// are refused as well.
std::optional<packet_view> packet_at(std::string_view data, std::size_t at);

// The end of the MPI starting at at, or nothing when it runs past end.
std::optional<std::size_t> mpi_end(std::string_view data, std::size_t at, std::size_t end);

// Fuzz target for the keybox reader: any bytes are walked without reading
// past them; read from a file a piece at a time they give the answer they
// give in memory; and a key found holds the fingerprint asked for, with
// sizes no larger than its packets could carry. The fingerprints asked for
// are the input's own: the first of each blob's key table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "formats/keybox.h"
#include "listing/file_pieces.h"

namespace {

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

std::uint32_t u32_at(std::string_view d, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(d[at + i]);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t whole = keybox_whole_blobs(input, false);
  if (whole != pieces_broken && whole > size) std::abort();

  const int fd = memfd_create("keybox", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  int asked = 0;
  for (std::size_t at = 0; size - at >= 40 && asked < 8;) {
    const std::uint32_t length = u32_at(input, at);
    if (length < 5 || length > size - at) break;
    if (length >= 40) {
      const std::string fpr = hex(input.substr(at + 20, 20));
      ++asked;
      const keybox_lookup r = keybox_key(input, fpr);
      if (r.answer == keybox_answer::found) {
        bool holds = r.key.fingerprint == fpr;
        for (const auto& sub : r.key.subkeys) holds = holds || sub.fingerprint == fpr;
        if (!holds || r.key.bits > 8 * size) std::abort();
        for (const auto& sub : r.key.subkeys) {
          if (sub.bits > 8 * size) std::abort();
        }
      }
      // Whole blobs read from the file a piece at a time: the same key.
      if (whole == size) {
        const auto from_file = keybox_file_key(path, fpr);
        if (from_file.has_value() != (r.answer == keybox_answer::found)) std::abort();
        if (from_file && (from_file->fingerprint != r.key.fingerprint || from_file->bits != r.key.bits ||
                          from_file->subkeys.size() != r.key.subkeys.size())) {
          std::abort();
        }
      }
    }
    at += length;
  }
  close(fd);
  return 0;
}

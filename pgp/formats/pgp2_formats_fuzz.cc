// Fuzz target for the PGP 2.6 readers: armour, multi-part joining and key
// packet streams take any bytes without reading past them, and what they
// accept holds together: armour read back gives the same data, a stream's
// keys are the stream again, and a key's public part is a key stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pgp2_armour.h"
#include "formats/pgp2_keyring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = dearmour(input)) {
    const auto again = dearmour(armour("MESSAGE", *decoded));
    if (!again || *again != *decoded) std::abort();
  }
  // The input cut in two at a line end (LF, or CR alone), as the parts of
  // one message.
  auto cut = input.find("\n-----BEGIN");
  if (cut == std::string_view::npos) cut = input.find("\r-----BEGIN");
  if (cut != std::string_view::npos) {
    const auto joined = join_parts({input.substr(0, cut + 1), input.substr(cut + 1)});
    if (joined && !dearmour(*joined)) std::abort();
  }

  is_pgp2_keyring(input);
  if (const auto keys = keys_of_stream(input)) {
    if (joined_packets(*keys) != input) std::abort();
    for (const auto& key : *keys) {
      describe_pgp2_key(key);
      const std::string pub = public_part(key);
      if (!pub.empty() && !keys_of_stream(pub)) std::abort();
    }
  }
  return 0;
}

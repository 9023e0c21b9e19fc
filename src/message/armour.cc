// Armoured block extraction.
#include "message/armour.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/files.h"

namespace {

constexpr std::string_view message_header = "-----BEGIN PGP MESSAGE-----";
constexpr std::string_view key_header = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
constexpr std::size_t chunk_chars = 79;
constexpr std::size_t write_batch = 64 * 1024;

using char_set = std::array<bool, 256>;

char_set chars_of(std::string_view text) {
  char_set set{};
  for (unsigned char c : text) set[c] = true;
  return set;
}

// Every character of the header somewhere in the chunk, in any order and
// number: the test by sets that quoted blocks rely on, not a search for the
// header text.
bool holds_all(const char_set& chunk_chars_present, std::string_view header) {
  for (unsigned char c : header)
    if (!chunk_chars_present[c]) return false;
  return true;
}

// Header length for a chunk that passes, 0 for one that does not. The
// message header wins when both pass.
std::size_t header_length(std::string_view chunk) {
  char_set present = chars_of(chunk);
  if (holds_all(present, message_header)) return message_header.size();
  if (holds_all(present, key_header)) return key_header.size();
  return 0;
}

}  // namespace

armour_result extract_armour(const std::string& message_path, const std::string& armour_path) {
  // The message first: when it is missing no armour file is made at all.
  unique_fd message = open_for_reading(message_path);
  if (!message) {
    const int error = last_file_error();
    // A block left by an earlier run must not outlive a message that is gone.
    remove_file(armour_path);
    return {armour_status::message_unreadable, error};
  }
  // Always a new file: a leftover one would put an old block in front of
  // this one, and PGP would act on that.
  unique_fd armour = create_work_file(armour_path);
  if (!armour) return {armour_status::armour_unwritable, last_file_error()};

  text_reader reader(message.get());
  std::string chunk;
  std::string out;
  bool found = false;
  // Signed, worked out once: a header chunk no longer than the header plus
  // its line end gives zero or less.
  std::int32_t prefix = 0;
  bool ok = true;

  while (reader.read_chunk(chunk, chunk_chars)) {
    if (!found) {
      std::size_t header = header_length(chunk);
      if (header == 0) continue;
      found = true;
      prefix = static_cast<std::int32_t>(chunk.size()) -
               static_cast<std::int32_t>(header) - 1;
    }
    // Compared unsigned, so a negative prefix is larger than any chunk and
    // nothing is ever cut. A chunk exactly as long as the prefix leaves
    // nothing, not even its line end.
    std::uint32_t length = static_cast<std::uint32_t>(chunk.size());
    std::uint32_t cut = static_cast<std::uint32_t>(prefix);
    if (length >= cut)
      out.append(chunk, cut, std::string::npos);
    else
      out += chunk;
    if (out.size() >= write_batch) {
      if (!write_fully(armour.get(), out)) {
        ok = false;
        break;
      }
      out.clear();
    }
  }
  if (ok && reader.failed()) ok = false;
  if (ok && !out.empty() && !write_fully(armour.get(), out)) ok = false;

  const bool read_failed = reader.failed();
  int saved = last_file_error();
  message.close();
  if (ok && !armour.close()) {
    ok = false;
    saved = last_file_error();
  }
  if (!ok || !found) {
    // A part of the block is worse than none: PGP must not act on it.
    armour.close();
    remove_file(armour_path);
    if (ok) return {armour_status::no_block, 0};
    return {read_failed ? armour_status::message_unreadable : armour_status::armour_unwritable,
            saved};
  }
  return {armour_status::copied, 0};
}

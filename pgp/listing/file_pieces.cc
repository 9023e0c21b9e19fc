/*
 * Alternates between topping up the buffer and handing on the whole records at its front. The
 * unfinished rest moves to the front, where the next read completes it.
 */
#include "listing/file_pieces.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/files.h"

bool each_file_piece(int fd, std::uint64_t from, std::uint64_t end,
                     const std::function<std::size_t(std::string_view, bool)>& whole,
                     const std::function<bool(std::string_view)>& piece) {
  std::string buffer(std::min<std::uint64_t>(end - std::min(from, end), 256 * 1024), '\0');
  std::size_t held = 0;
  while (from < end || held > 0) {
    if (from < end) {
      // Full only when whole found no complete record in it, so a larger one needs room: 256 KiB
      // becomes 512.
      if (held == buffer.size()) buffer.resize(buffer.size() * 2);
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - held, end - from));
      const auto n = read_at(fd, buffer.data() + held, want, from);
      if (!n || *n == 0) return false;
      held += *n;
      from += *n;
    }
    const std::string_view text(buffer.data(), held);
    const std::size_t cut = whole(text, from < end);
    if (cut == pieces_broken || cut > held) return false;
    if (cut == 0) {
      if (from < end) continue;
      return false;  // a record cut short at the file's end
    }
    if (!piece(text.substr(0, cut))) return true;
    // The rest can be longer than the piece handed on, so the two ranges may overlap.
    std::memmove(buffer.data(), buffer.data() + cut, held - cut);
    held -= cut;
  }
  return true;
}

// Reading a large file of records (a kept listing, a keybox) a piece at a
// time through one buffer, so that it costs neither its size in memory nor
// the time to fault a mapping in, and a file cut short while it is read
// ends the read instead of the run (as a mapping's SIGBUS would).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// What a record splitter says of bytes that cannot be records: stop.
inline constexpr std::size_t pieces_broken = static_cast<std::size_t>(-1);

// Hands bytes [from, end) of fd to piece in order, each piece whole
// records, through one buffer of 256 KiB (less for a smaller file) that
// grows only for a record larger than it. whole(text, more) says how many
// bytes at the front of text are whole records (more: the file goes on
// past text): 0 when not even the first is whole yet, pieces_broken to
// stop. piece returns false to stop early. True when the file was read to
// its end, or piece stopped it; false when it could not be read whole (it
// shrank, a read failed, whole said broken, or bytes at its end were no
// whole record).
bool each_file_piece(int fd, std::uint64_t from, std::uint64_t end,
                     const std::function<std::size_t(std::string_view, bool)>& whole,
                     const std::function<bool(std::string_view)>& piece);

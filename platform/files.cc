// The parts of the file service that are the same on every platform: text
// reading above the platform's raw reads.
#include "platform/files.h"

#include <cstring>

namespace {
// Ends a text file, as on the console platform the texts come from.
constexpr char ctrl_z = 0x1A;
}  // namespace

std::size_t line_end_decoder::decode(char* bytes, std::size_t n) {
  if (ended_) return 0;
  if (const void* z = std::memchr(bytes, ctrl_z, n)) {
    // Nothing after it is part of the file.
    n = static_cast<std::size_t>(static_cast<const char*>(z) - bytes);
    ended_ = true;
  }
  const char* r = bytes;
  const char* const stop = bytes + n;
  if (r < stop) {
    // The LF of a CR LF whose CR ended the last piece: that line end is given.
    if (after_cr_ && *r == '\n') ++r;
    after_cr_ = false;
  }
  char* w = bytes;
  // Whole runs without a CR move at once; a text with LF ends only is passed
  // over by one memchr.
  while (r < stop) {
    const char* cr =
        static_cast<const char*>(std::memchr(r, '\r', static_cast<std::size_t>(stop - r)));
    const char* upto = cr ? cr : stop;
    const std::size_t run = static_cast<std::size_t>(upto - r);
    if (w != r) std::memmove(w, r, run);
    w += run;
    if (!cr) break;
    *w++ = '\n';
    r = cr + 1;
    if (r == stop) {
      // Whether an LF follows shows only with the next piece.
      after_cr_ = true;
      break;
    }
    if (*r == '\n') ++r;
  }
  return static_cast<std::size_t>(w - bytes);
}

bool text_reader::read_chunk(std::string& chunk, std::size_t max_chars) {
  chunk.clear();
  while (chunk.size() < max_chars) {
    if (pos_ >= buf_.size()) {
      if (decoder_.ended() || !fill()) break;
      // The decoded text may be empty: the LF of a CR LF split between reads.
      buf_.resize(decoder_.decode(buf_.data(), buf_.size()));
      continue;
    }
    const std::size_t want = max_chars - chunk.size();
    const std::size_t left = buf_.size() - pos_;
    std::size_t take = left < want ? left : want;
    const char* from = buf_.data() + pos_;
    const void* nl = std::memchr(from, '\n', take);
    if (nl) take = static_cast<std::size_t>(static_cast<const char*>(nl) - from) + 1;
    chunk.append(from, take);
    pos_ += take;
    if (nl) break;
  }
  if (failed_) {
    chunk.clear();
    return false;
  }
  return !chunk.empty();
}

std::string text_reader::why() const { return error_text(error_); }

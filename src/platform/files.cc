// The parts of the file service that are the same on every platform: text
// reading above the platform's raw reads.
#include "platform/files.h"

namespace {
// Ends a text file, as on the console platform the texts come from.
constexpr int ctrl_z = 0x1A;
}  // namespace

int text_reader::next_raw() {
  if (pos_ >= buf_.size() && !fill()) return -1;
  return static_cast<unsigned char>(buf_[pos_++]);
}

bool text_reader::read_chunk(std::string& chunk, std::size_t max_chars) {
  chunk.clear();
  while (chunk.size() < max_chars) {
    int c = next_raw();
    if (c < 0) break;
    if (c == ctrl_z) {
      // Nothing after it is part of the file, not even on a later call.
      eof_ = true;
      buf_.clear();
      pos_ = 0;
      break;
    }
    if (c == '\r') {
      // CR LF becomes one line end before the chunk is counted, as a text
      // stream does, so the pair is never split across chunks or buffers.
      int next = next_raw();
      if (next == '\n') {
        c = '\n';
      } else if (next >= 0) {
        --pos_;  // the byte just read is still in the buffer
      }
    }
    chunk.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (failed_) {
    chunk.clear();
    return false;
  }
  return !chunk.empty();
}

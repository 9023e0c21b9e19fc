// Block-wise text reading.
#include "message/block_reader.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

constexpr char ctrl_z = 0x1A;

// One read, repeated when a signal interrupts it: the count read, 0 at the
// end of the file, -1 on an error (errno).
long read_block(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

}  // namespace

block_reader::block_reader(int fd, std::size_t block_size)
    : fd_(fd),
      block_size_(block_size == 0 ? 1 : block_size),
      buf_(new char[block_size_ + lookahead_limit + 1]) {}

bool block_reader::fill(std::size_t want) {
  if (want > lookahead_limit) want = lookahead_limit;
  while (end_ - pos_ < want && !eof_) {
    if (failed_) return false;
    // What is left (and a held CR) goes to the front, so that the next read
    // joins it into one view.
    std::size_t keep = end_ - pos_ + (held_cr_ ? 1 : 0);
    if (pos_ > 0) {
      std::memmove(buf_.get(), buf_.get() + pos_, keep);
      end_ -= pos_;
      pos_ = 0;
    }
    // At most the lookahead and a held CR stand in front, so a whole block
    // always fits behind them.
    std::size_t from = end_ + (held_cr_ ? 1 : 0);
    long n = read_block(fd_, buf_.get() + from, block_size_);
    if (n < 0) {
      failed_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      if (held_cr_) {
        // A CR at the very end is a character of its own.
        held_cr_ = false;
        ++end_;
      }
      break;
    }
    // The held CR, if any, is the first byte of the new raw region.
    normalise(end_, from + static_cast<std::size_t>(n));
  }
  return true;
}

void block_reader::normalise(std::size_t from, std::size_t to) {
  char* base = buf_.get();
  held_cr_ = false;
  if (const void* z = std::memchr(base + from, ctrl_z, to - from)) {
    // Nothing after it is part of the file.
    to = static_cast<std::size_t>(static_cast<const char*>(z) - base);
    eof_ = true;
  }
  char* w = base + from;
  const char* r = base + from;
  const char* stop = base + to;
  while (r < stop) {
    const char* cr = static_cast<const char*>(std::memchr(r, '\r', static_cast<std::size_t>(stop - r)));
    const char* upto = cr ? cr : stop;
    std::size_t n = static_cast<std::size_t>(upto - r);
    if (w != r) std::memmove(w, r, n);
    w += n;
    if (!cr) break;
    r = cr + 1;
    if (r == stop) {
      // Kept for the next read to tell, unless the file has ended here.
      *w = '\r';
      if (eof_)
        ++w;
      else
        held_cr_ = true;
      break;
    }
    if (*r != '\n') *w++ = '\r';
  }
  end_ = static_cast<std::size_t>(w - base);
}

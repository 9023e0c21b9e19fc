// Block-wise text reading.
#include "message/block_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

namespace {

// One read, repeated when a signal interrupts it: the count read, 0 at the
// end of the file, -1 on an error (errno).
long read_block(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

}  // namespace

bool seek_to(int fd, std::uint64_t at) {
#ifdef _WIN32
  return _lseeki64(fd, static_cast<long long>(at), SEEK_SET) >= 0;
#else
  return ::lseek(fd, static_cast<off_t>(at), SEEK_SET) >= 0;
#endif
}

block_reader::block_reader(int fd, std::size_t block_size)
    : fd_(fd),
      block_size_(block_size == 0 ? 1 : block_size),
      buf_(new char[block_size_ + lookahead_limit]) {}

bool block_reader::fill(std::size_t want) {
  if (want > lookahead_limit) want = lookahead_limit;
  while (end_ - pos_ < want && !eof_) {
    if (failed_) return false;
    // What is left goes to the front, so that the next read joins it into
    // one view.
    if (pos_ > 0) {
      // The line ends left out before the new front move into its offset.
      const auto passed = std::upper_bound(dropped_.begin(), dropped_.end(), pos_);
      file_base_ += pos_ + static_cast<std::uint64_t>(passed - dropped_.begin());
      dropped_.erase(dropped_.begin(), passed);
      for (std::uint32_t& at : dropped_) at -= static_cast<std::uint32_t>(pos_);
      std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    // At most the lookahead stands in front, so a whole block always fits
    // behind it.
    long n = read_block(fd_, buf_.get() + end_, block_size_);
    if (n < 0) {
      failed_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      file_ended_ = true;
      break;
    }
    if (copy_fd_ >= 0 && !write_fully(copy_fd_, std::string_view(buf_.get() + end_, static_cast<std::size_t>(n)))) {
      copy_error_ = errno;
      copy_failed_ = failed_ = true;
      return false;
    }
    const std::size_t first_new = dropped_.size();
    const std::size_t text =
        decoder_.decode(buf_.get() + end_, static_cast<std::size_t>(n), &dropped_);
    for (std::size_t i = first_new; i < dropped_.size(); ++i)
      dropped_[i] += static_cast<std::uint32_t>(end_);
    end_ += text;
    if (decoder_.ended()) eof_ = true;
  }
  return true;
}

bool block_reader::finish_copy() {
  if (copy_fd_ < 0 || copy_failed_) return !copy_failed_;
  if (failed_) return false;
  // Past a Ctrl-Z the bytes are no text, but they are the file's. The
  // text not yet consumed is dropped: the buffer is the copy's now.
  pos_ = end_ = 0;
  dropped_.clear();
  offsets_lost_ = true;
  eof_ = true;
  while (!file_ended_) {
    const long n = read_block(fd_, buf_.get(), block_size_);
    if (n < 0) {
      failed_ = true;
      return false;
    }
    if (n == 0) break;
    if (!write_fully(copy_fd_, std::string_view(buf_.get(), static_cast<std::size_t>(n)))) {
      copy_error_ = errno;
      copy_failed_ = failed_ = true;
      return false;
    }
  }
  file_ended_ = true;
  return true;
}

std::optional<std::uint64_t> block_reader::file_offset() const {
  if (offsets_lost_) return std::nullopt;
  const auto passed = std::upper_bound(dropped_.begin(), dropped_.end(), pos_);
  return file_base_ + pos_ + static_cast<std::uint64_t>(passed - dropped_.begin());
}

bool block_reader::skip_to(std::uint64_t at) {
  // Whether the byte before is a CR that an LF here would join.
  char before = 0;
  if (at > 0) {
    const platform::result<std::size_t> got = read_at(fd_, &before, 1, at - 1);
    if (!got) return false;
  }
  if (!seek_to(fd_, at)) return false;
  pos_ = end_ = 0;
  file_base_ = at;
  dropped_.clear();
  eof_ = failed_ = file_ended_ = false;
  offsets_lost_ = false;
  decoder_ = line_end_decoder();
  if (before == '\r') {
    char cr = '\r';
    decoder_.decode(&cr, 1);
  }
  return true;
}

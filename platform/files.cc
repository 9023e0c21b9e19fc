// The parts of the file service that are the same on every platform: text
// reading above the platform's raw reads.
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
constexpr std::size_t read_size = 64 * 1024;
}  // namespace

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

std::string text_reader::why() const { return why_; }

bool text_reader::fill() {
  if (eof_ || failed_) return false;
  buf_.resize(read_size_ > 0 ? read_size_ : 1);
  const auto n = read_some(fd_, buf_.data(), buf_.size());
  pos_ = 0;
  if (n && *n > 0) {
    buf_.resize(*n);
    return true;
  }
  buf_.clear();
  if (!n) {
    failed_ = true;
    why_ = n.why();
  } else {
    eof_ = true;
  }
  return false;
}

platform::result<> copy_content(int from, int to) {
  std::vector<char> buffer(read_size);
  for (;;) {
    const auto n = read_some(from, buffer.data(), buffer.size());
    if (!n) return n.failure();
    if (*n == 0) return platform::done();
    if (auto put = write_fully(to, std::string_view(buffer.data(), *n)); !put) return put.failure();
  }
}

bool same_content(const std::string& a, const std::string& b) {
  platform::result<unique_fd> opened_a = open_for_reading(a), opened_b = open_for_reading(b);
  if (!opened_a || !opened_b) return false;
  const int fa = opened_a->get();
  const int fb = opened_b->get();
  // Two files of different sizes differ; what has no size is read through.
  if (append_point(fa).value_or(-1) != append_point(fb).value_or(-1)) return false;
  std::vector<char> ba(read_size), bb(read_size);
  for (;;) {
    const auto na = read_some(fa, ba.data(), ba.size());
    if (!na) return false;
    // The other file gives the same number of bytes, read in as many goes as
    // it takes.
    std::size_t got = 0;
    while (got < *na) {
      const auto nb = read_some(fb, bb.data() + got, *na - got);
      if (!nb || *nb == 0) return false;
      got += *nb;
    }
    if (*na == 0) {
      char extra;
      const auto more = read_some(fb, &extra, 1);
      return more && *more == 0;
    }
    if (std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
  }
}

platform::result<> read_all(int fd, std::string& content, std::size_t max_size) {
  content.clear();
  std::vector<char> buffer(read_size);
  for (;;) {
    const auto n = read_some(fd, buffer.data(), buffer.size());
    if (!n) return n.failure();
    if (*n == 0) return platform::done();
    if (content.size() + *n > max_size) return file_failure(EFBIG);
    content.append(buffer.data(), *n);
  }
}

std::string error_text(int code) { return std::strerror(code); }

platform::failed file_failure(int code) {
  platform::failed f{error_text(code), code == ENOENT || code == ENOTDIR};
  f.link = code == ELOOP;
  f.taken = code == EEXIST;
  return f;
}

platform::result<std::string> bytes_at(int fd, std::uint64_t begin, std::uint64_t end) {
  std::string bytes(static_cast<std::size_t>(end - begin), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const auto n = read_at(fd, bytes.data() + got, bytes.size() - got, begin + got);
    if (!n) return n.failure();
    // Shorter than it was when its size was taken: another program cut it.
    if (*n == 0) return platform::failed{"the file ended early"};
    got += *n;
  }
  return bytes;
}

// Reading a text file a large block at a time, for passes over whole
// messages that must run at the speed of a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/files.h"

// Moves fd's file position to byte at; false on a failure (errno kept).
bool seek_to(int fd, std::uint64_t at);

// Reads a text file as text_reader (platform/files.h) does, through the same
// line_end_decoder: LF, CR LF and CR alone are each one line end, delivered
// as '\n'; a Ctrl-Z byte ends the file. Instead
// of one chunk at a time it hands out what it holds as one view, so that a
// caller can search and copy whole buffers. Memory stays at one buffer
// whatever the size of the file. The descriptor stays owned by the caller.
class block_reader {
 public:
  // block_size is the size of one read; small sizes are for tests.
  explicit block_reader(int fd, std::size_t block_size = default_block_size);

  // The text read and not yet consumed.
  std::string_view data() const { return {buf_.get() + pos_, end_ - pos_}; }
  // Drops the first n characters of data(); n must not exceed its size.
  void consume(std::size_t n) { pos_ += n; }
  // Reads until data() holds at least want characters (at most
  // lookahead_limit) or the file has ended. False on a read error (errno
  // kept); data() then holds what was read before it.
  bool fill(std::size_t want);

  // True once the text ended at a Ctrl-Z byte (the file may go on).
  bool ended_at_ctrl_z() const { return decoder_.ended(); }
  // Every byte read from the file from now on is also written to copy_fd
  // as it stands, before its line ends are read; finish_copy then copies
  // what is left of the file, so that copy_fd holds the whole file after one
  // pass over it (and data() empty). False from fill or finish_copy when a
  // read failed, or a write to the copy (copy_failed()); errno kept.
  void copy_to(int copy_fd) { copy_fd_ = copy_fd; }
  bool finish_copy();
  bool copy_failed() const { return copy_failed_; }
  int copy_error() const { return copy_error_; }  // the failed write's errno

  // Where data() starts in the file, in bytes: the offset of the byte its
  // first character was read from, or with data() empty just past the last
  // byte that gave text (at a Ctrl-Z, the Ctrl-Z's; after a CR whose LF is
  // not read yet, the LF's). skip_to there goes on as reading on would.
  // Unknown once finish_copy has run.
  std::optional<std::uint64_t> file_offset() const;
  // Goes on reading at byte at of the file, as one reading straight on
  // would from there: a CR just before it and an LF at it are one line end,
  // already given. For a reader that does not copy. False on a failed seek
  // or read (errno kept).
  bool skip_to(std::uint64_t at);

  static constexpr std::size_t lookahead_limit = 4096;
  // Large reads keep the system calls few; the buffer is the only memory
  // the reader takes, whatever the file's size.
  static constexpr std::size_t default_block_size = 256 * 1024;

 private:
  int fd_;
  std::size_t block_size_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  line_end_decoder decoder_;
  bool eof_ = false;
  bool failed_ = false;
  int copy_fd_ = -1;
  bool copy_failed_ = false;
  int copy_error_ = 0;
  bool file_ended_ = false;  // a read gave 0: nothing is left to copy
  std::uint64_t file_base_ = 0;  // file offset of buf_[0]
  // Where in buf_ a byte of the file was left out of the text (the LF of a
  // CR LF) just before the character there, in order: a character's file
  // offset counts those at or before it.
  std::vector<std::uint32_t> dropped_;
  bool offsets_lost_ = false;  // finish_copy took the buffer
};

// Small helpers that every sealkit-pgp command shares: its messages, the
// overwrite question and open descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.h"

// A message for the user on standard output (PGP 2.6 wrote its reports
// there); a line end is added.
void say(std::string_view line);

// One error line on standard error; returns code for the caller to pass on.
int fail(int code, std::string_view line);

// Settles whether target may be written: refuses a link or a non-regular
// file, and asks "Output file 'X' already exists. Overwrite (y/N)? " for an
// existing file unless +force. Returns an error line, empty when writing
// may go ahead.
std::string may_write(const std::string& target, const pgp_request& request);

// True when the file exists (following links: a keyring may be a link).
bool file_exists(const std::string& path);

// Writes all of text to fd; false with errno set on failure.
bool write_all(int fd, std::string_view text);

// An open descriptor, closed when the holder goes; -1 holds none.
class unique_fd {
 public:
  explicit unique_fd(int fd = -1) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_;
};

// The bytes from begin to end of the open file, read in place (pread), or
// nothing when they cannot all be read.
std::optional<std::string> bytes_at(int fd, std::uint64_t begin, std::uint64_t end);

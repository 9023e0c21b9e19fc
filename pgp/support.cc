/*
 * Prints messages, settles overwriting, and reads or writes whole files with plain system calls.
 * Failures come back as values: may_write returns an error line, empty for yes, and read_file
 * fills in error. fail prints such a line and hands back the exit code.
 */
#include "support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "safe_output.h"
#include "terminal.h"

void say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int fail(int code, std::string_view line) {
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  return code;
}

std::string may_write(const std::string& target, const pgp_request& request) {
  bool exists = false;
  if (std::string why = check_output_target(target, exists); !why.empty()) return why;
  if (!exists || request.force) return {};
  if (ask_yes_no("\nOutput file '" + target + "' already exists. Overwrite (y/N)? ")) return {};
  return "Output file '" + target + "' not overwritten.";
}

// On success error keeps its old value, so callers must test the result. An empty file gives an
// empty string, not nothing.
std::optional<std::string> read_file(const std::string& path, std::string& error, bool& missing) {
  missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    missing = errno == ENOENT;
    error = missing ? "File '" + path + "' does not exist."
                    : "Cannot read file '" + path + "': " + std::strerror(errno) + ".";
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Cannot read file '" + path + "': " + std::strerror(errno) + ".";
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return content;
}

bool file_exists(const std::string& path) {
  // Any failure of stat counts as absent, a link to nothing included; a folder counts as existing.
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part: when 4 of 10 bytes went out, the next round offers the last 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/*
 * Opens a command's input file, turns a failure to open or inspect it into an exit code with one
 * line, and judges by the input's size whether the output will be large.
 */
#include "commands/message_input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "base/exit_codes.h"
#include "base/printable.h"

failure unreadable(const std::string& path, const platform::failed& why) {
  if (why.missing) return {exit_file_not_found, "File '" + printable_name(path) + "' does not exist."};
  return {exit_bad_file, "Cannot read file '" + path + "': " + why.why + "."};
}

// Call this before anything else can change errno.
failure unreadable(const std::string& path) { return unreadable(path, file_failure(errno)); }

step open_input(const std::string& path, unique_fd& in) {
  auto opened = open_to_read(path);
  if (!opened) return unreadable(path, opened.failure());
  in = std::move(*opened);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) return unreadable(path);
  if (!S_ISREG(st.st_mode)) return failure{exit_bad_file, "'" + path + "' is not a regular file."};
  return std::nullopt;
}

bool large_output(int in_fd) {
  struct stat st {};
  // A failed fstat counts as large; 65536 bytes is still small, 65537 is large.
  return fstat(in_fd, &st) != 0 || st.st_size > (64 << 10);
}

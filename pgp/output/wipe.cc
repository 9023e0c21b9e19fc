#include "output/wipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/file_calls.h"
#include "base/exit_codes.h"
#include "base/printable.h"
#include "platform/files.h"

result<std::string> wipe_file(const std::string& path) {
  unique_fd file(open_to_write_no_follow(path));
  const int fd = file.get();
  if (fd < 0) {
    if (errno == ENOENT) return failure{exit_unknown_file_error, "File '" + printable_name(path) + "' does not exist."};
    if (errno == ELOOP) return failure{exit_bad_file, "File '" + path + "' is a symbolic link; not wiped."};
    return failure{exit_unknown_file_error,
                   "Cannot wipe file '" + path + "': " + std::strerror(errno) + "."};
  }
  auto fail = [&](const char* what) {
    return failure{exit_unknown_file_error,
                   "Cannot wipe file '" + path + "' (" + what + "): " + std::strerror(errno) + "."};
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail("status");
  if (!S_ISREG(st.st_mode)) {
    return failure{exit_bad_file, "File '" + path + "' is not a regular file; not wiped."};
  }
  static const char zeros[65536] = {};
  off_t done = 0;
  while (done < st.st_size) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<off_t>(static_cast<off_t>(sizeof zeros), st.st_size - done));
    const long long n = write_at(fd, zeros, want, static_cast<std::uint64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("overwrite");
    }
    done += n;
  }
  // The zeros must reach the disk before the blocks are given back.
  if (!flush_to_disk(fd)) return fail("flush");
  if (!truncate_to(fd, 0)) return fail("truncate");
  if (!flush_to_disk(fd)) return fail("flush");
  file.close();  // what it held is on disk as zeros: fsync said so
  if (unlink(path.c_str()) != 0) {
    return failure{exit_unknown_file_error,
                   "File '" + path + "' was wiped but not deleted: " + std::strerror(errno) + "."};
  }
  return "File " + printable_name(path) + " wiped and deleted. ";
}

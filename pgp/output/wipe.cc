/*
 * Overwrites a regular file with zeros through a single descriptor, then empties and deletes it.
 * Each step runs only if the one before succeeded, so a failure before the removal leaves the file
 * under its name, perhaps partly overwritten.
 */
#include "output/wipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/exit_codes.h"
#include "base/printable.h"
#include "platform/files.h"

result<std::string> wipe_file(const std::string& path) {
  auto opened = open_to_write_no_follow(path);
  if (!opened) {
    if (opened.missing()) return failure{exit_unknown_file_error, "File '" + printable_name(path) + "' does not exist."};
    if (opened.failure().link) return failure{exit_bad_file, "File '" + path + "' is a symbolic link; not wiped."};
    return failure{exit_unknown_file_error, "Cannot wipe file '" + path + "': " + opened.why() + "."};
  }
  unique_fd& file = *opened;
  const int fd = file.get();
  auto fail = [&](const char* what, const std::string& why) {
    return failure{exit_unknown_file_error, "Cannot wipe file '" + path + "' (" + what + "): " + why + "."};
  };
  struct stat st {};
  // Asks the open descriptor, not the path, so the kind and size belong to the very file that gets
  // written.
  if (fstat(fd, &st) != 0) return fail("status", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    return failure{exit_bad_file, "File '" + path + "' is not a regular file; not wiped."};
  }
  static const char zeros[65536] = {};
  off_t done = 0;
  // A file of 150000 bytes takes writes of 65536, 65536 and 18928 when each is complete; an empty
  // one skips the loop.
  while (done < st.st_size) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<off_t>(static_cast<off_t>(sizeof zeros), st.st_size - done));
    const auto n = write_at(fd, zeros, want, static_cast<std::uint64_t>(done));
    if (!n) return fail("overwrite", n.why());
    // Advances by the count write_at reports, so a short write continues from there.
    done += static_cast<off_t>(*n);
  }
  // The zeros must reach the disk before the blocks are given back.
  if (auto flushed = flush_to_disk(fd); !flushed) return fail("flush", flushed.why());
  if (auto cut = truncate_to(fd, 0); !cut) return fail("truncate", cut.why());
  // Flushes again so that the new length, too, is on disk before the name goes.
  if (auto flushed = flush_to_disk(fd); !flushed) return fail("flush", flushed.why());
  file.close();  // what it held is on disk as zeros: fsync said so
  if (auto removed = remove_file(path); !removed) {
    // By now the contents are gone and the file is empty, so the message tells this apart from a
    // failed wipe.
    return failure{exit_unknown_file_error,
                   "File '" + path + "' was wiped but not deleted: " + removed.why() + "."};
  }
  return "File " + printable_name(path) + " wiped and deleted. ";
}

/*
 * Takes an exclusive flock on a lock file and works out where that file goes when it cannot sit
 * beside the message. fallback_lock_path resolves the message's path, then joins its folder's
 * device and inode to a private folder from runtime_folder. The file_lock constructor sets handle_
 * only on success, and the destructor removes the file only when handle_ is set.
 */
#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct file_lock::handle {
  int fd = -1;
};

// A missing file is named through its folder: with link pointing to /d/real, link/new.txt gives
// /d/real/new.txt.
std::string real_path_of(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash leaves no last name to add, so it comes back as given.
  if (name.empty() || !realpath(folder.c_str(), resolved)) return path;
  const std::string dir = resolved;
  return dir == "/" ? "/" + name : dir + "/" + name;
}

namespace {

// A folder that is the effective user's own: a real folder (no link),
// owned by the user, open to nobody else.
platform::result<> users_own_folder(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return platform::failed{folder + ": " + std::strerror(errno)};
  if (!S_ISDIR(st.st_mode)) return platform::failed{folder + " is not a folder"};
  if (st.st_uid != ::geteuid()) return platform::failed{folder + " belongs to another user"};
  // Comes after the owner check, so the user's own folder with mode 0755 (0755 & 077 is 055) is
  // narrowed to 0700, not refused.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return platform::failed{folder + " is open to other users"};
  }
  return platform::done();
}

platform::result<std::string> runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A runtime folder that fails the check is no error: the temporary folder is tried next.
  if (runtime && runtime[0] == '/' && users_own_folder(runtime)) return std::string(runtime);
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  const std::string folder = base + "/sealkit-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return platform::failed{folder + ": " + std::strerror(errno)};
  }
  if (const auto own = users_own_folder(folder); !own) return own.failure();
  return folder;
}

}  // namespace

platform::result<std::string> fallback_lock_path(const std::string& message_path) {
  const std::string real = real_path_of(message_path);
  const std::size_t slash = real.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : real.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return platform::failed{folder + ": " + std::strerror(errno)};
  const auto runtime = runtime_folder();
  if (!runtime) return runtime.failure();
  // Device 0x801 and inode 0x2a with msg.txt give 801-2a-msg.txt.sealkit-lock.
  char ids[64];
  std::snprintf(ids, sizeof ids, "%llx-%llx-", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return *runtime + "/" + ids + name + ".sealkit-lock";
}

file_lock::file_lock(const std::string& lock_path) : path_(lock_path) {
  // Another instance that ends removes the file; one that had opened it
  // just before would then lock a file no longer there, beside a new one.
  // So the lock counts only when the name still names the locked file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // A flock belongs to the open file, so a started program that inherited the descriptor could
    // keep the lock after our close: hence O_CLOEXEC.
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error_ = errno;
      return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      close(fd);
      if (e == EWOULDBLOCK) {
        status_ = state::busy;
      } else {
        error_ = e;
      }
      return;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && lstat(path_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      // Returning before handle_ is set keeps the destructor from unlinking what is no lock file.
      if (!S_ISREG(held.st_mode)) {
        close(fd);
        error_ = EINVAL;
        return;
      }
      handle_ = std::make_unique<handle>();
      handle_->fd = fd;
      status_ = state::held;
      return;
    }
    close(fd);
  }
  // Eight rounds without the name matching the locked file count as contention, not as an error.
  status_ = state::busy;
}

file_lock::~file_lock() {
  if (!handle_) return;
  // Removed while still held, so no other instance locks the old file.
  unlink(path_.c_str());
  close(handle_->fd);
}

// POSIX file service.
#include "platform/files.h"

using platform::done;
using platform::failed;
using platform::result;

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace {

// Closes without touching errno, for the failure paths that must keep the
// reason of the call that failed.
void close_keeping_errno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// The failure of the call that just failed, from its errno.
failed file_failure() { return ::file_failure(errno); }

// A descriptor just opened, or the reason it is not.
result<unique_fd> opened(unique_fd fd) {
  if (!fd) return file_failure();
  return fd;
}

}  // namespace

unique_fd::~unique_fd() {
  if (fd_ >= 0) close_keeping_errno(fd_);
}

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close_keeping_errno(fd_);
    fd_ = other.release();
  }
  return *this;
}

result<> unique_fd::close() {
  if (fd_ < 0) return done();
  int fd = release();
  // The descriptor is gone after close even when it reports EINTR, so it is
  // never retried.
  return ::close(fd) == 0 ? done() : file_failure();
}

namespace {

// A descriptor opened for reading, unless it is a folder's: a folder opens
// for reading on POSIX; say so now rather than at the first read.
result<unique_fd> refused_if_folder(unique_fd fd) {
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return file_failure();
  }
  return fd;
}

}  // namespace

result<unique_fd> open_for_reading(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return opened(std::move(fd));
  return refused_if_folder(std::move(fd));
}

result<std::optional<unique_fd>> open_for_reading_if_there(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The first system error text a process looks up costs more than the
  // open itself: a start that finds no file makes none.
  if (!fd && (errno == ENOENT || errno == ENOTDIR)) return std::optional<unique_fd>();
  if (!fd) return file_failure();
  result<unique_fd> file = refused_if_folder(std::move(fd));
  if (!file) return file.failure();
  return std::optional<unique_fd>(std::move(*file));
}

result<unique_fd> open_for_append(const std::string& path, bool create) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
  if (create) flags |= O_CREAT;
  // A folder in the path's place fails here with EISDIR.
  return opened(unique_fd(::open(path.c_str(), flags, 0666)));
}

result<unique_fd> create_work_file(const std::string& name) {
  // unlink removes a link itself, never its target. A failure other than
  // "not there" is the better reason to give, since the exclusive create
  // would then only say that the name exists.
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) return file_failure();
  return opened(unique_fd(
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
}

result<unique_fd> create_new_file(const std::string& name) {
  return opened(unique_fd(
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
}

result<unique_fd> create_unnamed_file(const std::string& name, bool& named) {
  named = false;
#ifdef O_TMPFILE
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  unique_fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // Not on this file system (or kernel): a named file instead.
#endif
  named = true;
  return create_new_file(name);
}

result<> name_new_file(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return done();
  return file_failure();
}

result<> overwrite_and_remove(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string zeros(64 * 1024, '\0');
    for (off_t left = st.st_size; left > 0;) {
      const std::size_t n = left < static_cast<off_t>(zeros.size())
                                ? static_cast<std::size_t>(left)
                                : zeros.size();
      if (!write_fully(fd.get(), std::string_view(zeros).substr(0, n))) break;
      left -= static_cast<off_t>(n);
    }
    ::fdatasync(fd.get());
  }
  fd = unique_fd();
  return remove_file(path);
}

result<std::vector<std::string>> names_in_folder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return file_failure();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return file_failure();
  }
}

result<> write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_failure();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return done();
}

result<> rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0)
    return done();
  if (errno != EINVAL && errno != ENOSYS) return file_failure();

  // The file system cannot rename without replacing: a hard link fails when
  // the new name exists, so it gives the same guarantee.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return done();
    // Leave things as they were rather than one file under two names.
    int saved = errno;
    ::unlink(to.c_str());
    errno = saved;
    return file_failure();
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return file_failure();

  // No hard links here either (FAT and the like): check, then rename. The
  // gap between the two is the best such a file system allows.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return file_failure();
  }
  if (errno != ENOENT) return file_failure();
  return ::rename(from.c_str(), to.c_str()) == 0 ? done() : file_failure();
}

result<> remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? done() : file_failure();
}

void removal_at_signal::keep(const std::string& path) {
  name_[0] = '\0';
  if (path.size() < sizeof name_) std::memcpy(name_, path.c_str(), path.size() + 1);
}

void removal_at_signal::forget() { name_[0] = '\0'; }

void removal_at_signal::remove() const {
  if (name_[0] != '\0') ::unlink(name_);
}

std::uint64_t folder_entry_size(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

result<unique_fd> create_temp_beside(const std::string& target, std::string& temp_name) {
  std::string::size_type slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = folder + "." + base + ".XXXXXX";
  // mkostemp creates the file with mode 0600, exclusively.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  unique_fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd) temp_name.assign(name.data());
  return opened(std::move(fd));
}

result<unique_fd> open_work_file_for_reading(const std::string& name) {
  unique_fd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return opened(std::move(fd));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return file_failure();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return file_failure();
  }
  return fd;
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

result<long long> append_point(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return file_failure();
  if (!S_ISREG(st.st_mode)) return ::file_failure(ESPIPE);
  return static_cast<long long>(st.st_size);
}

result<> undo_append(int fd, long long point) {
  const int saved = errno;
  const result<> cut = ::ftruncate(fd, static_cast<off_t>(point)) == 0 ? done() : file_failure();
  errno = saved;
  return cut;
}

result<> replace_file(const std::string& temp_name, const std::string& target, int wanted_mode) {
  // The temporary file was made 0600; the result keeps the old file's mode,
  // or gets the usual one for a new file, so other users can still read it.
  struct stat st;
  mode_t mode;
  if (wanted_mode >= 0) {
    mode = static_cast<mode_t>(wanted_mode) & 07777;
  } else if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::chmod(temp_name.c_str(), mode) != 0) return file_failure();
  return ::rename(temp_name.c_str(), target.c_str()) == 0 ? done() : file_failure();
}

path_kind kind_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return path_kind::missing;
  return S_ISREG(st.st_mode) ? path_kind::regular : path_kind::other;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

result<int> file_mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return file_failure();
  return static_cast<int>(st.st_mode & 07777);
}

std::string_view text_line_end() { return "\n"; }

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(PATH_MAX);
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  std::string result(cwd.data());
  if (result.empty() || result.back() != '/') result += '/';
  return result + path;
}

}  // namespace

namespace {

// The path this program was started by, when it names the executable's
// own file and not a link to it: absolute, with no "." or ".." part and no
// doubled slash. Its folder is then the folder /proc/self/exe names, which
// is looked up anew in every process and cost a quarter of the start before
// the first screen. Empty otherwise.
std::string path_started_by() {
#ifdef AT_EXECFN
  const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started == nullptr || started[0] != '/') return {};
  const std::string_view path(started);
  for (std::string_view part : {"//", "/./", "/../"})
    if (path.find(part) != std::string_view::npos) return {};
  if (path.ends_with("/.") || path.ends_with("/..")) return {};
  // EINVAL: there and not a link.
  char ignored;
  if (::readlink(started, &ignored, 1) >= 0 || errno != EINVAL) return {};
  return std::string(path);
#else
  return {};
#endif
}

}  // namespace

std::string own_program_path(const char* argv0) {
  if (std::string started = path_started_by(); !started.empty()) return started;
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<std::size_t>(n));
      if (!path.empty() && path[0] == '/') return path;
      break;
    }
    buf.resize(buf.size() * 2);  // cut off: try a larger buffer
  }

  if (argv0 == nullptr || *argv0 == '\0') return argv0 == nullptr ? "" : argv0;
  std::string name(argv0);
  if (name.find('/') != std::string::npos) return absolute(name);

  const char* path_env = std::getenv("PATH");
  if (path_env != nullptr) {
    std::string_view rest(path_env);
    for (;;) {
      std::string_view::size_type colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      std::string candidate(dir.empty() ? std::string_view(".") : dir);
      candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return absolute(candidate);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return name;
}

result<unique_fd> open_to_read(const std::string& path) {
  return opened(unique_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)));
}

result<unique_fd> open_to_read_no_follow(const std::string& path) {
  return opened(unique_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)));
}

result<unique_fd> open_to_write_no_follow(const std::string& path) {
  return opened(unique_fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)));
}

result<unique_fd> create_private_file(const std::string& path) {
  return opened(unique_fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)));
}

result<> copy_permissions(const std::string& path, int fd) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || fchmod(fd, st.st_mode & 07777) != 0) return file_failure();
  return done();
}

result<> rename_into_place(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return file_failure();
  return done();
}

void flush_folder(const std::string& folder) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return file_failure();
  }
}

result<std::size_t> write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return file_failure();
  }
}

result<> truncate_to(int fd, std::uint64_t size) {
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return file_failure();
  return done();
}

result<> flush_to_disk(int fd) {
  if (fsync(fd) != 0) return file_failure();
  return done();
}

result<std::uint64_t> regular_file_size(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return file_failure();
  if (!S_ISREG(st.st_mode)) return ::file_failure(EINVAL);
  return static_cast<std::uint64_t>(st.st_size);
}

result<bool> is_link(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return file_failure();
  return S_ISLNK(st.st_mode);
}

result<std::string> link_target(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return file_failure();
  if (!S_ISLNK(st.st_mode)) return ::file_failure(EINVAL);
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return file_failure();
  if (n == 0) return ::file_failure(ENOENT);
  target.resize(static_cast<std::size_t>(n));
  return target;
}

bool owned_by_user(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_uid == geteuid();
}

std::string file_identity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "-";
  std::string line;
  for (long long n : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                      static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                      static_cast<long long>(st.st_ctim.tv_nsec)}) {
    line.append(std::to_string(n)).push_back(' ');
  }
  return line;
}

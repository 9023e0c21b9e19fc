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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr std::size_t read_size = 64 * 1024;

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

bool text_reader::fill() {
  if (eof_ || failed_) return false;
  buf_.resize(read_size);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      buf_.resize(static_cast<std::size_t>(n));
      pos_ = 0;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    buf_.clear();
    pos_ = 0;
    if (n < 0)
      failed_ = true, error_ = errno;
    else
      eof_ = true;
    return false;
  }
}

result<unique_fd> open_for_reading(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return opened(std::move(fd));
  // A folder opens for reading on POSIX; say so now rather than at the
  // first read.
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return file_failure();
  }
  return opened(std::move(fd));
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

long long append_point(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

void undo_append(int fd, long long point) {
  if (point < 0) return;
  int saved = errno;
  (void)::ftruncate(fd, static_cast<off_t>(point));
  errno = saved;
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

result<> copy_content(int from, int to) {
  std::vector<char> buffer(read_size);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_failure();
    if (n == 0) return done();
    if (!write_fully(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return file_failure();
  }
}

bool same_content(const std::string& a, const std::string& b) {
  result<unique_fd> opened_a = open_for_reading(a), opened_b = open_for_reading(b);
  if (!opened_a || !opened_b) return false;
  const unique_fd& fa = *opened_a;
  const unique_fd& fb = *opened_b;
  struct stat sa, sb;
  if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 || sa.st_size != sb.st_size)
    return false;
  std::vector<char> ba(read_size), bb(read_size);
  for (;;) {
    ssize_t na = ::read(fa.get(), ba.data(), ba.size());
    if (na < 0 && errno == EINTR) continue;
    if (na < 0) return false;
    // The other file gives the same number of bytes, read in as many goes as
    // it takes.
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(na)) {
      ssize_t nb = ::read(fb.get(), bb.data() + got, static_cast<std::size_t>(na) - got);
      if (nb < 0 && errno == EINTR) continue;
      if (nb <= 0) return false;
      got += static_cast<std::size_t>(nb);
    }
    if (na == 0) {
      char extra;
      return ::read(fb.get(), &extra, 1) == 0;
    }
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
  }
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

int file_mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

result<> read_all(int fd, std::string& content, std::size_t max_size) {
  content.clear();
  std::vector<char> buffer(read_size);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_failure();
    if (n == 0) return done();
    if (content.size() + static_cast<std::size_t>(n) > max_size) {
      errno = EFBIG;
      return file_failure();
    }
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::string_view text_line_end() { return "\n"; }

std::string error_text(int code) { return std::strerror(code); }

failed file_failure(int code) { return {error_text(code), code == ENOENT || code == ENOTDIR}; }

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

std::string own_program_path(const char* argv0) {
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

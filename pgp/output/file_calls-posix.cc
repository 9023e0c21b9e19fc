/*
 * Does file work through direct POSIX calls, with a few process-wide settings beside it. Replacing
 * a file so that it survives a crash takes create_private_file, write_at, flush_to_disk,
 * rename_into_place and flush_folder, in that order. Descriptors opened here are close-on-exec, so
 * programs started later do not inherit them.
 */
#include "output/file_calls.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

int open_to_read(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; regular_file_size can
  // then refuse it.
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

int open_to_read_no_follow(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
}

int open_to_write_no_follow(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

int create_private_file(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool copy_permissions(const std::string& path, int fd) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && fchmod(fd, st.st_mode & 07777) == 0;
}

bool rename_into_place(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void flush_folder(const std::string& folder) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

long long read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  // May return fewer bytes than asked, and 0 at the end of the file; the descriptor's own position
  // stays put.
  return pread(fd, buffer, size, static_cast<off_t>(offset));
}

long long write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  return pwrite(fd, data, size, static_cast<off_t>(offset));
}

bool truncate_to(int fd, std::uint64_t size) { return ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool flush_to_disk(int fd) { return fsync(fd) == 0; }

long long regular_file_size(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<long long>(st.st_size);
}

int is_link(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return -1;
  return S_ISLNK(st.st_mode) ? 1 : 0;
}

std::string link_target(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  // Some links, as under /proc, report size 0 and get 4097 bytes. readlink adds no terminator, so
  // its count sets the length: a 10-byte target fills 10 of 11 bytes and is cut to 10.
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return {};
  target.resize(static_cast<std::size_t>(n));
  if (target.empty()) errno = ENOENT;
  return target;
}

bool owned_by_user(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_uid == geteuid();
}

std::string file_identity(const std::string& path) {
  struct stat st {};
  // A missing file has an identity too, so its appearing later shows as a change.
  if (stat(path.c_str(), &st) != 0) return "-";
  std::string line;
  // The change time cannot be set through utimensat, so it betrays a rewrite whose modification
  // time was put back.
  for (long long n : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                      static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                      static_cast<long long>(st.st_ctim.tv_nsec)}) {
    line.append(std::to_string(n)).push_back(' ');
  }
  return line;
}

// Signal 0 only checks. pid must be positive, since kill takes 0 and below as groups of processes.
bool process_exists(long long pid) {
  // EPERM is a live process of another user: only a missing one counts.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

long long own_process_id() { return getpid(); }

const void* map_file(int fd, std::size_t size) {
  // A size of 0 makes mmap fail, giving null. The mapping outlives the closing of fd.
  void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  return at == MAP_FAILED ? nullptr : at;
}

void unmap_file(const void* at, std::size_t size) { munmap(const_cast<void*>(at), size); }

int inherited_output(const char* number) {
  if (!number || !*number) return -1;
  long n = 0;
  for (const char* p = number; *p; ++p) {
    // With a 64-bit long, 2147483648 still passes here (214748364 is not above INT_MAX / 10) and
    // is refused by the range check below.
    if (*p < '0' || *p > '9' || n > INT_MAX / 10) return -1;
    n = n * 10 + (*p - '0');
  }
  // The standard streams have work of their own.
  if (n <= STDERR_FILENO || n > INT_MAX) return -1;
  const int fd = static_cast<int>(n);
  // Fails for a number that is not an open descriptor.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  const int access = flags & O_ACCMODE;
  if (access != O_WRONLY && access != O_RDWR) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode))) return -1;
  const int fd_flags = fcntl(fd, F_GETFD);
  if (fd_flags < 0 || fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0) return -1;
  return fd;
}

void forget_variable(const char* name) { unsetenv(name); }

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

void set_up_process() {
  umask(077);
  // A core file would put the plain text this program holds on disk.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // Writing to a closed pipe then fails with EPIPE instead of ending the program; programs started
  // from here inherit the ignoring.
  std::signal(SIGPIPE, SIG_IGN);
}

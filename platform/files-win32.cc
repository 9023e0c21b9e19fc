// Windows file service: C runtime descriptors over handles that CreateFileW
// opened, so the flags Windows offers (CREATE_NEW, no reparse points, no
// inheritance by started programs) are the ones in force.
#include "platform/files.h"

using platform::done;
using platform::failed;
using platform::result;

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/win32.h"

namespace {

constexpr std::size_t read_size = 64 * 1024;

// The failure of the call that just failed, from its errno.
failed file_failure() { return ::file_failure(errno); }

// A descriptor just opened, or the reason it is not.
result<unique_fd> opened(unique_fd fd) {
  if (!fd) return file_failure();
  return fd;
}

// Descriptors of text files the system writes itself: a line end written to
// one becomes CR LF, the platform's own. The value says whether the last
// byte written was a CR, so a CR LF already there (a copied message) and a
// pair split across two writes stay one line end.
std::map<int, bool>& text_descriptors() {
  static std::map<int, bool> fds;
  return fds;
}

void close_keeping_errno(int fd) {
  int saved = errno;
  text_descriptors().erase(fd);
  ::_close(fd);
  errno = saved;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor for the handle; the handle is closed when that fails.
int descriptor_for(HANDLE h, int flags) {
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    int saved = errno;
    CloseHandle(h);
    errno = saved;
  }
  return fd;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool is_directory(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// After a failed open: a folder in the file's place answers "access denied",
// which would send the user looking at permissions.
void refine_open_error(const std::wstring& path) {
  if (errno == EACCES && is_directory(path)) errno = EISDIR;
}

bool file_info(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  if (GetFileInformationByHandle(h, &info)) return true;
  set_errno_from_last_error();
  return false;
}

// Opens path (following links) only to ask about it.
HANDLE open_to_query(const std::string& path) {
  return CreateFileW(to_wide(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Closes a query handle on every path out.
struct query_handle {
  HANDLE h;
  explicit query_handle(HANDLE handle) : h(handle) {}
  ~query_handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  query_handle(const query_handle&) = delete;
  query_handle& operator=(const query_handle&) = delete;
  bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

bool raw_write(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const unsigned int piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(size);
    int n = ::_write(fd, data, piece);
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int raw_read(int fd, char* data, std::size_t size) {
  return ::_read(fd, data, static_cast<unsigned int>(size > (1u << 30) ? (1u << 30) : size));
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
  text_descriptors().erase(fd);
  return ::_close(fd) == 0 ? done() : file_failure();
}

bool text_reader::fill() {
  if (eof_ || failed_) return false;
  buf_.resize(read_size);
  int n = raw_read(fd_, buf_.data(), buf_.size());
  if (n > 0) {
    buf_.resize(static_cast<std::size_t>(n));
    pos_ = 0;
    return true;
  }
  buf_.clear();
  pos_ = 0;
  if (n < 0)
    failed_ = true, error_ = errno;
  else
    eof_ = true;
  return false;
}

result<unique_fd> open_for_reading(const std::string& path) {
  const std::wstring wide = to_wide(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  unique_fd fd(descriptor_for(h, _O_RDONLY));
  if (!fd) refine_open_error(wide);
  return opened(std::move(fd));
}

result<unique_fd> open_for_append(const std::string& path, bool create) {
  const std::wstring wide = to_wide(path);
  // Write access, not only append, so that a failed append can be cut back.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  unique_fd fd(descriptor_for(h, _O_WRONLY | _O_APPEND));
  if (!fd) {
    refine_open_error(wide);
    return opened(std::move(fd));
  }
  text_descriptors()[fd.get()] = false;
  return opened(std::move(fd));
}

result<unique_fd> create_work_file(const std::string& name) {
  const std::wstring wide = to_wide(name);
  // DeleteFileW removes a link itself, never its target.
  if (!DeleteFileW(wide.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      errno = errno_for(error);
      refine_open_error(wide);
      return file_failure();
    }
  }
  // CREATE_NEW fails on any name that exists, a link included; opening the
  // reparse point itself means no link made in between is ever followed.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  unique_fd fd(descriptor_for(h, _O_RDWR));
  if (fd) text_descriptors()[fd.get()] = false;
  return opened(std::move(fd));
}

result<unique_fd> open_work_file_for_reading(const std::string& name) {
  HANDLE h = CreateFileW(to_wide(name).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return file_failure();
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!file_info(h, info)) {
    CloseHandle(h);
    return file_failure();
  }
  int refused = 0;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    refused = EINVAL;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    refused = EISDIR;
  else if (GetFileType(h) != FILE_TYPE_DISK)
    refused = EINVAL;
  if (refused) {
    CloseHandle(h);
    errno = refused;
    return file_failure();
  }
  return opened(unique_fd(descriptor_for(h, _O_RDONLY)));
}

bool same_file(int a, int b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return file_info(handle_of(a), ia) && file_info(handle_of(b), ib) && same_identity(ia, ib);
}

long long append_point(int fd) {
  HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

void undo_append(int fd, long long point) {
  if (point < 0) return;
  int saved = errno;
  (void)::_chsize_s(fd, point);
  errno = saved;
}

result<> write_fully(int fd, std::string_view data) {
  auto text = text_descriptors().find(fd);
  if (text == text_descriptors().end())
    return raw_write(fd, data.data(), data.size()) ? done() : file_failure();
  std::string out;
  out.reserve(data.size() + data.size() / 16 + 1);
  bool after_cr = text->second;
  for (char c : data) {
    if (c == '\n' && !after_cr) out += '\r';
    out += c;
    after_cr = c == '\r';
  }
  if (!raw_write(fd, out.data(), out.size())) return file_failure();
  text->second = after_cr;
  return done();
}

result<> rename_no_replace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name
  // exists, in one step.
  if (MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), 0)) return done();
  set_errno_from_last_error();
  return file_failure();
}

result<> remove_file(const std::string& path) {
  if (DeleteFileW(to_wide(path).c_str())) return done();
  set_errno_from_last_error();
  return file_failure();
}

bool path_exists(const std::string& path) {
  // The attributes of a link itself: a dangling one counts.
  return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

result<unique_fd> create_temp_beside(const std::string& target, std::string& temp_name) {
  std::string::size_type slash = target.find_last_of("/\\:");
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  static unsigned counter = 0;
  for (int tries = 0; tries < 100; ++tries) {
    const unsigned long long tag = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                                   GetTickCount64() ^ (++counter * 2654435761u);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06llx", tag & 0xFFFFFFull);
    std::string name = folder + "." + base + "." + suffix;
    HANDLE h = CreateFileW(to_wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, share_all,
                           nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = errno_for(error);
      return file_failure();
    }
    unique_fd fd(descriptor_for(h, _O_RDWR));
    if (fd) temp_name = name;
    return opened(std::move(fd));
  }
  errno = EEXIST;
  return file_failure();
}

result<> replace_file(const std::string& temp_name, const std::string& target, int wanted_mode) {
  // Windows has no permission bits; the nearest thing is the read-only
  // attribute, which follows the owner's write bit.
  const std::wstring wtemp = to_wide(temp_name), wtarget = to_wide(target);
  DWORD old = GetFileAttributesW(wtarget.c_str());
  bool read_only;
  if (wanted_mode >= 0)
    read_only = (wanted_mode & 0200) == 0;
  else
    read_only = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY);
  // A read-only target could not be replaced; POSIX rename does not ask.
  if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(wtarget.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
  if (!MoveFileExW(wtemp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    if (old != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(wtarget.c_str(), old);
    errno = errno_for(error);
    return file_failure();
  }
  if (read_only) {
    DWORD now = GetFileAttributesW(wtarget.c_str());
    if (now != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesW(wtarget.c_str(), now | FILE_ATTRIBUTE_READONLY);
  }
  return done();
}

result<> copy_content(int from, int to) {
  std::vector<char> buffer(read_size);
  for (;;) {
    int n = raw_read(from, buffer.data(), buffer.size());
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
  if (append_point(fa.get()) != append_point(fb.get())) return false;
  std::vector<char> ba(read_size), bb(read_size);
  for (;;) {
    int na = raw_read(fa.get(), ba.data(), ba.size());
    if (na < 0) return false;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(na)) {
      int nb = raw_read(fb.get(), bb.data() + got, static_cast<std::size_t>(na) - got);
      if (nb <= 0) return false;
      got += static_cast<std::size_t>(nb);
    }
    if (na == 0) {
      char extra;
      return raw_read(fb.get(), &extra, 1) == 0;
    }
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
  }
}

path_kind kind_of(const std::string& path) {
  query_handle q(open_to_query(path));
  if (!q.valid()) {
    const DWORD error = GetLastError();
    // A file that exists but cannot be opened now (another program holds
    // it) is still there.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME || error == ERROR_INVALID_DRIVE)
      return path_kind::missing;
    DWORD attrs = GetFileAttributesW(to_wide(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return path_kind::missing;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? path_kind::other : path_kind::regular;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!file_info(q.h, info)) return path_kind::missing;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(q.h) != FILE_TYPE_DISK)
    return path_kind::other;
  return path_kind::regular;
}

bool same_file(const std::string& a, const std::string& b) {
  query_handle qa(open_to_query(a)), qb(open_to_query(b));
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return qa.valid() && qb.valid() && file_info(qa.h, ia) && file_info(qb.h, ib) &&
         same_identity(ia, ib);
}

int file_mode(const std::string& path) {
  DWORD attrs = GetFileAttributesW(to_wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return -1;
  return (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
}

result<> read_all(int fd, std::string& content, std::size_t max_size) {
  content.clear();
  std::vector<char> buffer(read_size);
  for (;;) {
    int n = raw_read(fd, buffer.data(), buffer.size());
    if (n < 0) return file_failure();
    if (n == 0) return done();
    if (content.size() + static_cast<std::size_t>(n) > max_size) {
      errno = EFBIG;
      return file_failure();
    }
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::string_view text_line_end() { return "\r\n"; }

std::string error_text(int code) { return std::strerror(code); }

failed file_failure(int code) { return {error_text(code), code == ENOENT || code == ENOTDIR}; }

std::string own_program_path(const char* argv0) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      buf.resize(n);
      // With '/' between folders, as the rest of the system splits paths
      // (the configuration's folder); Windows takes either.
      std::string path = from_wide(buf);
      for (char& c : path)
        if (c == '\\') c = '/';
      return path;
    }
    buf.resize(buf.size() * 2);  // cut off: try a larger buffer
  }
  return argv0 == nullptr ? "" : argv0;
}

// Windows file service: C runtime descriptors over handles that CreateFileW
// opened, so the flags Windows offers (CREATE_NEW, no reparse points, no
// inheritance by started programs) are the ones in force.
#include "platform/files.h"

using platform::done;
using platform::failed;
using platform::result;

#include <fcntl.h>
#include <io.h>
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/win32.h"

namespace {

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

result<std::optional<unique_fd>> open_for_reading_if_there(const std::string& path) {
  result<unique_fd> opened = open_for_reading(path);
  if (opened) return std::optional<unique_fd>(std::move(*opened));
  if (opened.missing()) return std::optional<unique_fd>();
  return opened.failure();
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
  return create_new_file(name);
}

result<unique_fd> create_new_file(const std::string& name) {
  // CREATE_NEW fails on any name that exists, a link included; opening the
  // reparse point itself means no link made in between is ever followed.
  HANDLE h = CreateFileW(to_wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  unique_fd fd(descriptor_for(h, _O_RDWR));
  if (fd) text_descriptors()[fd.get()] = false;
  return opened(std::move(fd));
}

result<unique_fd> create_unnamed_file(const std::string& name, bool& named) {
  // Windows makes no file without a name.
  named = true;
  return create_new_file(name);
}

result<> name_new_file(int, const std::string&) {
  errno = ENOSYS;
  return file_failure();
}

result<> overwrite_and_remove(const std::string& path) {
  const std::wstring wide = to_wide(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER size{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && GetFileSizeEx(h, &size)) {
      const std::vector<char> zeros(64 * 1024, 0);
      for (long long left = size.QuadPart; left > 0;) {
        const DWORD n = static_cast<DWORD>(left < static_cast<long long>(zeros.size())
                                               ? left
                                               : static_cast<long long>(zeros.size()));
        DWORD written = 0;
        if (!WriteFile(h, zeros.data(), n, &written, nullptr) || written == 0) break;
        left -= written;
      }
      FlushFileBuffers(h);
    }
    CloseHandle(h);
  }
  return remove_file(path);
}

result<std::vector<std::string>> names_in_folder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const std::string pattern = (folder.empty() ? std::string(".") : folder) + "\\*";
  HANDLE h = FindFirstFileW(to_wide(pattern).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return ::file_failure(set_errno_from_last_error());
  do {
    const std::string name = from_wide(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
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

result<long long> append_point(int fd) {
  HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return ::file_failure(EBADF);
  if (GetFileType(h) != FILE_TYPE_DISK) return ::file_failure(ESPIPE);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return ::file_failure(set_errno_from_last_error());
  return static_cast<long long>(size.QuadPart);
}

result<> undo_append(int fd, long long point) {
  const int saved = errno;
  const errno_t cut = ::_chsize_s(fd, point);
  errno = saved;
  return cut == 0 ? done() : ::file_failure(cut);
}

result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  const int n = raw_read(fd, buffer, size);
  if (n < 0) return file_failure();
  return static_cast<std::size_t>(n);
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

void removal_at_signal::keep(const std::string& path) {
  name_[0] = L'\0';
  const std::wstring wide = to_wide(path);
  if (wide.size() < sizeof name_ / sizeof name_[0]) {
    std::memcpy(name_, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  }
}

void removal_at_signal::forget() { name_[0] = L'\0'; }

void removal_at_signal::remove() const {
  if (name_[0] != L'\0') DeleteFileW(name_);
}

// NTFS gives a folder no size of its own: every folder is swept as a small one.
std::uint64_t folder_entry_size(const std::string&) { return 0; }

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

result<int> file_mode(const std::string& path) {
  DWORD attrs = GetFileAttributesW(to_wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return ::file_failure(set_errno_from_last_error());
  return (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
}

std::string_view text_line_end() { return "\r\n"; }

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

// ---- Files that must be what they claim, through CreateFileW, so that
// what POSIX gets from open's flags is asked of Windows itself: no reparse
// point followed, CREATE_NEW, an access list in place of mode 0600, no
// handle inherited unless it is handed on.

namespace {

// Refuses a handle opened on a reparse point itself (ELOOP), as O_NOFOLLOW
// refuses a symbolic link.
HANDLE not_through_link(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

int open_handle(const std::string& path, DWORD access, bool follow) {
  HANDLE h = CreateFileW(to_wide(path).c_str(), access, share_all, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (!follow) {
    h = not_through_link(h);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_CANT_RESOLVE_FILENAME) {
      errno = ELOOP;
      return -1;
    }
  }
  if (h != INVALID_HANDLE_VALUE) {
    // Only regular files and folders are opened here: a device name (CON,
    // NUL) is refused as a FIFO or terminal would be by the callers.
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      errno = EINVAL;
      return -1;
    }
  }
  return descriptor_for(h, access == GENERIC_READ ? _O_RDONLY : _O_WRONLY);
}

// The user this program runs as, and the owner its new files get.
struct token_sids {
  std::unique_ptr<char[]> user, owner;
  PSID user_sid() const { return user ? reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid : nullptr; }
  PSID owner_sid() const { return owner ? reinterpret_cast<TOKEN_OWNER*>(owner.get())->Owner : nullptr; }
};

std::unique_ptr<char[]> token_part(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto data = std::make_unique<char[]>(size);
  if (!GetTokenInformation(token, what, data.get(), size, &size)) return nullptr;
  return data;
}

const token_sids& own_sids() {
  static const token_sids sids = [] {
    token_sids made;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      made.user = token_part(token, TokenUser);
      made.owner = token_part(token, TokenOwner);
      CloseHandle(token);
    }
    return made;
  }();
  return sids;
}

// Where a read or write at an offset starts (the handle's own position is
// not used), and how much of it one call takes.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

DWORD one_go(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)); }

failed last_error_failure() {
  set_errno_from_last_error();
  return file_failure();
}

}  // namespace

result<unique_fd> open_to_read(const std::string& path) {
  return opened(unique_fd(open_handle(path, GENERIC_READ, true)));
}

result<unique_fd> open_to_read_no_follow(const std::string& path) {
  return opened(unique_fd(open_handle(path, GENERIC_READ, false)));
}

result<unique_fd> open_to_write_no_follow(const std::string& path) {
  return opened(unique_fd(open_handle(path, GENERIC_WRITE, false)));
}

result<unique_fd> create_private_file(const std::string& path) {
  // Full access for the user alone, none inherited from the folder.
  PSID user = own_sids().user_sid();
  LPWSTR sid_text = nullptr;
  if (!user || !ConvertSidToStringSidW(user, &sid_text)) return last_error_failure();
  const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid_text + L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return last_error_failure();
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // CREATE_NEW fails on any existing name, a reparse point included.
  HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, share_all,
                         &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return opened(unique_fd(descriptor_for(h, _O_RDWR)));
}

result<> copy_permissions(const std::string& path, int fd) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = to_wide(path);
  if (const DWORD got = GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, &dacl, nullptr, &descriptor);
      got != ERROR_SUCCESS) {
    return file_failure(errno_for(got));
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // A list of its own stays its own; one the file took from its folder
  // goes on being taken from there.
  const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                      ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD set = SetSecurityInfo(handle_of(fd), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (set != ERROR_SUCCESS) return file_failure(errno_for(set));
  return done();
}

result<> rename_into_place(const std::string& from, const std::string& to) {
  if (!MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error_failure();
  }
  return done();
}

// MOVEFILE_WRITE_THROUGH has the rename on disk when it returns.
void flush_folder(const std::string&) {}

result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  OVERLAPPED where = at_offset(offset);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, one_go(size), &got, &where)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return last_error_failure();
  }
  return static_cast<std::size_t>(got);
}

result<std::size_t> write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  OVERLAPPED where = at_offset(offset);
  DWORD put = 0;
  if (!WriteFile(handle_of(fd), data, one_go(size), &put, &where)) return last_error_failure();
  return static_cast<std::size_t>(put);
}

result<> truncate_to(int fd, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end)) return last_error_failure();
  return done();
}

result<> flush_to_disk(int fd) {
  if (!FlushFileBuffers(handle_of(fd))) return last_error_failure();
  return done();
}

result<std::uint64_t> regular_file_size(int fd) {
  const HANDLE h = handle_of(fd);
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return file_failure(EINVAL);
  }
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

result<bool> is_link(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error_failure();
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A reparse point's target is not followed by name here: the callers then
// treat the path as unusable.
result<std::string> link_target(const std::string&) { return file_failure(EINVAL); }

bool owned_by_user(int fd) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle_of(fd), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const token_sids& sids = own_sids();
  const bool mine = owner && ((sids.user_sid() && EqualSid(owner, sids.user_sid())) ||
                              (sids.owner_sid() && EqualSid(owner, sids.owner_sid())));
  LocalFree(descriptor);
  return mine;
}

std::string file_identity(const std::string& path) {
  HANDLE h = CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "-";
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!known) return "-";
  std::string line;
  for (unsigned long n : {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.nFileSizeHigh,
                          info.nFileSizeLow, info.ftLastWriteTime.dwHighDateTime,
                          info.ftLastWriteTime.dwLowDateTime, info.ftCreationTime.dwHighDateTime,
                          info.ftCreationTime.dwLowDateTime}) {
    line.append(std::to_string(n)).push_back(' ');
  }
  return line;
}

// Files through CreateFileW, so that what POSIX gets from open's flags is
// asked of Windows itself: no reparse point followed, CREATE_NEW, an access
// list in place of mode 0600, no handle inherited unless it is handed on.
#include "output/file_calls.h"

#include <fcntl.h>
#include <io.h>
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/win32.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int descriptor_for(HANDLE h, int flags) {
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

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

}  // namespace

int open_to_read(const std::string& path) { return open_handle(path, GENERIC_READ, true); }

int open_to_read_no_follow(const std::string& path) { return open_handle(path, GENERIC_READ, false); }

int open_to_write_no_follow(const std::string& path) { return open_handle(path, GENERIC_WRITE, false); }

int create_private_file(const std::string& path) {
  // Full access for the user alone, none inherited from the folder.
  PSID user = own_sids().user_sid();
  LPWSTR sid_text = nullptr;
  if (!user || !ConvertSidToStringSidW(user, &sid_text)) {
    set_errno_from_last_error();
    return -1;
  }
  const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid_text + L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    set_errno_from_last_error();
    return -1;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // CREATE_NEW fails on any existing name, a reparse point included.
  HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, share_all,
                         &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  LocalFree(descriptor);
  return descriptor_for(h, _O_RDWR);
}

bool copy_permissions(const std::string& path, int fd) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = to_wide(path);
  if (GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // A list of its own stays its own; one the file took from its folder
  // goes on being taken from there.
  const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                      ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const bool done =
      SetSecurityInfo(handle_of(fd), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return done;
}

bool rename_into_place(const std::string& from, const std::string& to) {
  if (!MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

// MOVEFILE_WRITE_THROUGH has the rename on disk when it returns.
void flush_folder(const std::string&) {}

long long read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  OVERLAPPED where = at_offset(offset);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, one_go(size), &got, &where)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    set_errno_from_last_error();
    return -1;
  }
  return got;
}

long long write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  OVERLAPPED where = at_offset(offset);
  DWORD put = 0;
  if (!WriteFile(handle_of(fd), data, one_go(size), &put, &where)) {
    set_errno_from_last_error();
    return -1;
  }
  return put;
}

bool truncate_to(int fd, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end)) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

bool flush_to_disk(int fd) {
  if (!FlushFileBuffers(handle_of(fd))) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

long long regular_file_size(int fd) {
  const HANDLE h = handle_of(fd);
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EINVAL;
    return -1;
  }
  return (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

int is_link(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    set_errno_from_last_error();
    return -1;
  }
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? 1 : 0;
}

// A reparse point's target is not followed by name here: the callers then
// treat the path as unusable.
std::string link_target(const std::string&) {
  errno = EINVAL;
  return {};
}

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

bool process_exists(long long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

long long own_process_id() { return GetCurrentProcessId(); }

const void* map_file(int fd, std::size_t size) {
  const HANDLE mapping = CreateFileMappingW(handle_of(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return nullptr;
  const void* at = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  // The view keeps the mapping for as long as it lives.
  CloseHandle(mapping);
  return at;
}

void unmap_file(const void* at, std::size_t) { UnmapViewOfFile(at); }

int inherited_output(const char* number) {
  if (!number || !*number) return -1;
  unsigned long long n = 0;
  for (const char* p = number; *p; ++p) {
    if (*p < '0' || *p > '9' || n > (~0ull) / 10) return -1;
    n = n * 10 + static_cast<unsigned long long>(*p - '0');
  }
  const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(n));
  if (n == 0 || h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE) ||
      h == GetStdHandle(STD_ERROR_HANDLE)) {
    return -1;
  }
  DWORD flags = 0;
  if (!GetHandleInformation(h, &flags)) return -1;
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_PIPE && type != FILE_TYPE_DISK) return -1;
  // Only a handle that writes: a zero-byte write tells without writing.
  DWORD put = 0;
  if (!WriteFile(h, "", 0, &put, nullptr)) return -1;
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  return ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
}

// Both the C runtime's copy and the process's own, which CreateProcessW
// hands on.
void forget_variable(const char* name) {
  _putenv_s(name, "");
  SetEnvironmentVariableW(to_wide(name).c_str(), nullptr);
}

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

// New files get their access list from create_private_file; Windows has
// no SIGPIPE, a write to a closed pipe fails with EPIPE already.
void set_up_process() {}

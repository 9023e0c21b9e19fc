#include "platform/lock.h"

#include <cerrno>
#include <cstdlib>

#include "platform/win32.h"

struct file_lock::handle {
  HANDLE h = INVALID_HANDLE_VALUE;
};

std::string real_path_of(const std::string& path) {
  const std::wstring wide = to_wide(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  return from_wide(full);
}

std::string fallback_lock_path(const std::string&, std::string& why) {
  // Windows locks the file beside the message, which a folder the user may
  // not write refuses too: no second place is kept there.
  why = "no lock folder of the user's own is kept on Windows";
  return {};
}

file_lock::file_lock(const std::string& lock_path) : path_(lock_path) {
  // Deleted when the last handle on it closes; never through a reparse
  // point.
  HANDLE h = CreateFileW(to_wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                             FILE_FLAG_DELETE_ON_CLOSE,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = errno_for(GetLastError());
    return;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING)
      status_ = state::busy;
    else
      error_ = errno_for(e);
    return;
  }
  handle_ = std::make_unique<handle>();
  handle_->h = h;
  status_ = state::held;
}

file_lock::~file_lock() {
  if (!handle_) return;
  OVERLAPPED whole{};
  UnlockFileEx(handle_->h, 0, 1, 0, &whole);
  CloseHandle(handle_->h);
}

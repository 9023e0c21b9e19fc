/*
 * Does the same work with Win32 calls: a lock file that the system deletes on close, and a
 * fallback place for it in the temporary folder. fallback_lock_path names the file by the identity
 * of the message's folder, and file_lock opens it and locks one byte. handle_ is set only once
 * that lock is held, so the destructor does nothing otherwise.
 */
#include "platform/lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/win32.h"

struct file_lock::handle {
  HANDLE h = INVALID_HANDLE_VALUE;
};

std::string real_path_of(const std::string& path) {
  const std::wstring wide = to_wide(path);
  // The first call counts the terminator and the second does not: C:\a\msg.txt gives 13, then 12.
  // A second result of n or more means the path no longer fits, and the input is returned.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  return from_wide(full);
}

platform::result<std::string> fallback_lock_path(const std::string& message_path) {
  const std::string real = real_path_of(message_path);
  const std::size_t slash = real.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : real.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
  // The folder's volume and file index stand for its device and inode.
  HANDLE h = CreateFileW(to_wide(folder).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!known) return platform::failed{folder + " cannot be looked at"};
  // The temporary folder is the user's own on Windows (under the profile).
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // A result above MAX_PATH is the size needed, with no path delivered.
  if (n == 0 || n > MAX_PATH) return platform::failed{"no temporary folder"};
  const std::wstring locks = std::wstring(temp, n) + L"sealkit-locks";
  // The result is not checked, as the folder may already exist; the attributes below decide.
  CreateDirectoryW(locks.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesW(locks.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return platform::failed{from_wide(locks) + " is not a folder of the user's own"};
  }
  char ids[64];
  // The low half is padded to eight digits so the halves cannot run together: high 1 and low 0x2a
  // give 10000002a, while unpadded 12a could also be high 0x12 and low 0xa.
  std::snprintf(ids, sizeof ids, "%lx-%lx%08lx-", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return from_wide(locks) + "\\" + ids + name + ".sealkit-lock";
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
  // The zeroed offset and a length of one lock the first byte, which works on an empty file too.
  OVERLAPPED whole{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    // Read before CloseHandle, which may change the last error.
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
  // The range must match the one locked. Unlocking first matters because Windows may release a
  // lock left on a closed handle only later.
  UnlockFileEx(handle_->h, 0, 1, 0, &whole);
  CloseHandle(handle_->h);
}

// The keeper on Windows: this program started anew through CreateProcessW,
// handed NUL for its standard handles and the home's keeper mutex, nothing
// else of its caller's.
#include "listing/listing_keeper.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "listing/ring_keys.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/win32.h"

namespace {

// A handle closed when it goes.
struct handle_owner {
  HANDLE h = nullptr;
  explicit handle_owner(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~handle_owner() {
    if (h) CloseHandle(h);
  }
  handle_owner(const handle_owner&) = delete;
  handle_owner& operator=(const handle_owner&) = delete;
};

// The home's keeper mutex, by the home folder's volume serial and file
// index, so that every path to the home names the same one; in the
// session's own namespace, as the user's runs are.
std::optional<std::wstring> keeper_mutex_name(const std::string& home) {
  const handle_owner folder(CreateFileW(to_wide(home).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!folder.h || !GetFileInformationByHandle(folder.h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  char name[96];
  std::snprintf(name, sizeof name, "Local\\sealkit-pgp-keeper-%lx-%lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return to_wide(name);
}

bool is_absolute(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  return (path.size() >= 3 && path[1] == ':' && separator(path[2])) ||
         (path.size() >= 2 && separator(path[0]) && separator(path[1]));
}

}  // namespace

// The mutex came with the keeper's handles and is held until it ends.
void keep_home_listing() { make_kept_listing(); }

void leave_kept_listing() {
  if (!kept_listing_wanted()) return;
  const std::string home = gnupg_home();
  const auto name = keeper_mutex_name(home);
  if (!name) return;
  // Made here, so that once this run has ended a keeper either holds it
  // or is done: a mutex that is there is another run's keeper (or a run
  // about to start one).
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const handle_owner lock(CreateMutexW(&inherited, FALSE, name->c_str()));
  if (!lock.h || GetLastError() == ERROR_ALREADY_EXISTS) return;
  const handle_owner null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inherited, OPEN_EXISTING, 0, nullptr));
  if (!null_device.h) return;

  // This program's own file, whatever PATH or the working folder say.
  std::wstring self = to_wide(own_program_path(nullptr));
  std::replace(self.begin(), self.end(), L'/', L'\\');
  std::wstring line = L"\"" + self + L"\" " + to_wide(keeper_argument);
  // Not the caller's folder, which a running program's working folder
  // keeps from being removed; the home's, where the keeper works anyway.
  const std::wstring folder = to_wide(home);
  const wchar_t* working_folder = is_absolute(home) ? folder.c_str() : nullptr;

  // Only these are handed on: NUL as every standard handle, and the lock.
  HANDLE handed[] = {null_device.h, lock.h};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return;
  if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed, nullptr,
                                nullptr)) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.h;
    startup.StartupInfo.hStdOutput = null_device.h;
    startup.StartupInfo.hStdError = null_device.h;
    startup.lpAttributeList = attributes;
    // A console of its own that shows no window (so neither do the gpg
    // runs it makes, which take it on), and a process group of its own:
    // the caller's console and its Ctrl-C never reach it. Out of the
    // caller's job where the job allows it, so that it outlives a caller
    // whose job ends with it.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
    PROCESS_INFORMATION started{};
    bool made = CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, flags | CREATE_BREAKAWAY_FROM_JOB,
                               nullptr, working_folder, &startup.StartupInfo, &started);
    if (!made && GetLastError() == ERROR_ACCESS_DENIED) {
      made = CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, working_folder,
                            &startup.StartupInfo, &started);
    }
    if (made) {
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    }
  }
  DeleteProcThreadAttributeList(attributes);
}

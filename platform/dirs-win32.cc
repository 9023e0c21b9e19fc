// Windows folder service. Paths are given with '/' between folders, as the
// rest of the system splits them; Windows takes either separator.
#include "platform/dirs.h"
#include "platform/environment.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/win32.h"

namespace {

// "C:\..." or "C:/...", and "\\server\share\..." or "//server/share/...".
bool absolute(const char* path) {
  if (path == nullptr) return false;
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && sep(path[2]))
    return true;
  return sep(path[0]) && sep(path[1]);
}

std::string with_slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.size() > 3 && path.back() == '/') path.pop_back();
  return path;
}

// For comparing paths as Windows does: letters in one case (CharLowerW, for
// letters outside ASCII too), '/' between folders.
std::string lower_with_slashes(const std::string& path) {
  std::wstring wide = to_wide(path);
  if (!wide.empty()) CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return with_slashes(from_wide(wide));
}

std::string join(const std::string& base, const char* rest) {
  std::string out = with_slashes(base);
  if (out.back() != '/') out += '/';
  return out + rest;
}

// False with errno set (ENOTDIR for something that is not a folder).
bool is_folder(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(to_wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    set_errno_from_last_error();
    return false;
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return true;
  errno = ENOTDIR;
  return false;
}

}  // namespace

std::string user_config_folder_from(const char* xdg_config_home, const char* home) {
  if (absolute(xdg_config_home)) return join(xdg_config_home, "sealkit");
  if (absolute(home)) return join(join(home, ".config"), "sealkit");
  return {};
}

std::string user_config_folder() {
  // The roaming application data folder is Windows' place for a user's
  // settings; XDG_CONFIG_HOME still wins for those who set it (as under a
  // POSIX layer such as MSYS).
  const std::optional<std::string> xdg = environment_value("XDG_CONFIG_HOME");
  if (xdg && absolute(xdg->c_str())) return join(*xdg, "sealkit");
  const std::optional<std::string> appdata = environment_value("APPDATA");
  if (appdata && absolute(appdata->c_str())) return join(*appdata, "sealkit");
  return {};
}

bool folder_writable(const std::string& folder) {
  if (!is_folder(folder)) return false;
  // Access lists decide, and only trying tells: a file that is made and
  // goes again when closed.
  std::string probe = with_slashes(folder);
  if (probe.back() != '/') probe += '/';
  probe += ".sealkit-probe-" + std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileW(to_wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A probe left by this same process ID: the folder took it, so it takes files.
    if (error == ERROR_FILE_EXISTS) return true;
    errno = errno_for(error);
    return false;
  }
  CloseHandle(h);
  return true;
}

platform::result<> make_private_folder(const std::string& folder) {
  if (folder.empty()) return file_failure(ENOENT);
  const std::string path = with_slashes(folder);
  // Each prefix that ends before a '/', past the drive or the share.
  std::size_t start = 1;
  if (path.size() >= 3 && path[1] == ':') {
    start = 3;
  } else if (path.rfind("//", 0) == 0) {
    const std::size_t server = path.find('/', 2);
    const std::size_t share = server == std::string::npos ? server : path.find('/', server + 1);
    if (share == std::string::npos) return is_folder(path) ? platform::done() : file_failure(errno);
    start = share + 1;
  }
  std::vector<std::string> steps;
  for (std::size_t pos = path.find('/', start); pos != std::string::npos;
       pos = path.find('/', pos + 1))
    steps.push_back(path.substr(0, pos));
  steps.push_back(path);

  // A new folder takes the access list of the one it is made in; in the
  // user's own application data that keeps it the user's.
  for (const std::string& step : steps) {
    if (step.empty() || step.back() == '/') continue;
    if (CreateDirectoryW(to_wide(step).c_str(), nullptr)) continue;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return file_failure(errno_for(error));
    if (!is_folder(step)) return file_failure(errno);
  }
  return platform::done();
}

bool user_config_first() { return false; }

bool in_system_folder(const std::string& path) {
  const std::string wanted = lower_with_slashes(path);
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot"}) {
    const std::optional<std::string> value = environment_value(name);
    if (!value || !absolute(value->c_str())) continue;
    const std::string folder = lower_with_slashes(*value);
    if (wanted == folder || (wanted.size() > folder.size() && wanted.compare(0, folder.size(), folder) == 0 &&
                             (folder.back() == '/' || wanted[folder.size()] == '/')))
      return true;
  }
  return false;
}

// Access lists decide on Windows whether a folder takes new files; one of
// the system's takes them from an administrator (and under wine from
// anyone), yet is no user's own.
bool folder_is_users_own(const std::string& folder) {
  return !in_system_folder(folder) && folder_writable(folder);
}

std::optional<std::string> environment_value(const std::string& name) {
  const std::wstring wide_name = to_wide(name, CP_UTF8);
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (got == 0 || got >= needed) return std::nullopt;
  value.resize(got);
  return from_wide(value, CP_UTF8);
}

std::vector<std::string> gnupg_system_options_files(const std::string&) {
  // GnuPG asks for CSIDL_COMMON_APPDATA, which %ProgramData% names.
  const std::optional<std::string> common = environment_value("ProgramData");
  if (!common || common->empty()) return {};
  return {*common + "\\GNU\\etc\\gnupg\\gpg.conf"};
}

std::string home_folder() {
  const std::optional<std::string> profile = environment_value("USERPROFILE");
  return profile ? *profile : std::string();
}

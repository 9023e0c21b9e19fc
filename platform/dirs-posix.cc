// POSIX folder service.
#include "platform/dirs.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool absolute(const char* path) { return path && path[0] == '/'; }

// Joins without doubling the slash when base ends in one ("/" as home).
std::string join(std::string base, const char* rest) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += '/';
  return base + rest;
}

std::string home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return {};
  return found->pw_dir;
}

// False with errno set (ENOTDIR for something that is not a folder).
bool is_folder(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

}  // namespace

std::string user_config_folder_from(const char* xdg_config_home, const char* home) {
  // XDG base directories: a relative path in the variable is to be ignored.
  if (absolute(xdg_config_home)) return join(xdg_config_home, "sealkit");
  if (absolute(home)) return join(join(home, ".config"), "sealkit");
  return {};
}

std::string user_config_folder() {
  const std::string home = home_folder();
  return user_config_folder_from(std::getenv("XDG_CONFIG_HOME"), home.c_str());
}

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> gnupg_system_options_files(const std::string& gpg_program) {
  std::vector<std::string> files = {"/etc/gnupg/gpg.conf"};
  const auto bin = gpg_program.rfind("/bin/");
  if (bin != std::string::npos && bin > 0 && gpg_program.compare(0, bin, "/usr") != 0) {
    files.push_back(gpg_program.substr(0, bin) + "/etc/gnupg/gpg.conf");
  }
  return files;
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  return home_from_user_database();
}

bool folder_writable(const std::string& folder) {
  if (!is_folder(folder)) return false;
  // AT_EACCESS: the effective ids decide, as they do when the file is made.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool in_system_folder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  const std::string top = path.substr(1, path.find('/', 1) == std::string::npos
                                              ? std::string::npos
                                              : path.find('/', 1) - 1);
  // /lib64, /lib32 and /libx32 are the system's as /lib is.
  if (top.compare(0, 3, "lib") == 0) return true;
  for (const char* system : {"usr", "bin", "sbin", "opt", "etc", "var"})
    if (top == system) return true;
  return false;
}

bool folder_is_users_own(const std::string& folder) {
  if (in_system_folder(folder)) return false;
  // One look at the folder serves both its kind and its owner.
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return false;
  const bool system = in_system_folder(real);
  std::free(real);
  return !system;
}

platform::result<> make_private_folder(const std::string& folder) {
  if (folder.empty()) return file_failure(ENOENT);
  // Each prefix ending before a slash, then the whole path.
  std::vector<std::string> steps;
  for (std::size_t pos = folder.find('/', 1); pos != std::string::npos;
       pos = folder.find('/', pos + 1))
    steps.push_back(folder.substr(0, pos));
  steps.push_back(folder);

  for (const std::string& step : steps) {
    if (step.empty() || step.back() == '/') continue;  // a doubled slash
    if (::mkdir(step.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the folder is to be 0700 exactly.
      if (::chmod(step.c_str(), 0700) != 0) return file_failure(errno);
      continue;
    }
    if (errno != EEXIST || !is_folder(step)) return file_failure(errno);
  }
  return platform::done();
}

bool user_config_first() { return true; }

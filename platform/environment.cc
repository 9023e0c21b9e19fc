/*
 * Builds shown paths and the keyring path from the platform's folder_separator and gnupg_home.
 */
#include "platform/environment.h"

#include "platform/files.h"

std::string shown_path(std::string path) {
  for (char& c : path)
    if (c == '/') c = folder_separator();
  return path;
}

std::string default_keyring_path() {
  const std::string dir = gnupg_home();
  if (dir.empty()) return {};
  const std::string kbx = dir + folder_separator() + "pubring.kbx";
  const std::string gpg = dir + folder_separator() + "pubring.gpg";
  if (kind_of(kbx) == path_kind::missing && kind_of(gpg) != path_kind::missing) return gpg;
  // Also reached when neither file exists, so the path may name nothing.
  return kbx;
}

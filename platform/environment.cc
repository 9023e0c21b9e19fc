#include "platform/environment.h"

#include "platform/files.h"

std::string default_keyring_path() {
  const std::string dir = gnupg_home();
  if (dir.empty()) return {};
  const std::string kbx = dir + "/pubring.kbx";
  const std::string gpg = dir + "/pubring.gpg";
  if (kind_of(kbx) == path_kind::missing && kind_of(gpg) != path_kind::missing) return gpg;
  return kbx;
}

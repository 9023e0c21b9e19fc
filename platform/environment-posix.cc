/*
 * Copies argv and takes the GnuPG home from getenv, converting no text.
 */
#include "platform/environment.h"

#include <cstdlib>

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

char folder_separator() { return '/'; }

std::string gnupg_home() {
  const char* env = std::getenv("GNUPGHOME");
  if (env && *env) return env;
  const char* home = std::getenv("HOME");
  // An empty HOME would otherwise give "/.gnupg", directly under the root.
  return home && *home ? std::string(home) + "/.gnupg" : std::string();
}

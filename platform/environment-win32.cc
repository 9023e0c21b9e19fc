// The wide command line and environment: the narrow argv and getenv of the
// C runtime are in the ANSI code page, where a user ID such as "Ødegård"
// or a file named "Ωmega.MSG" turns into other characters.
#include "platform/environment.h"

#include "platform/win32.h"

// After windows.h, which it needs.
#include <shellapi.h>

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(from_wide(words[i]));
  LocalFree(words);
  return out;
}

char folder_separator() { return '\\'; }

std::string gnupg_home() {
  const std::string env = environment_value("GNUPGHOME").value_or("");
  if (!env.empty()) return env;
  const std::string appdata = environment_value("APPDATA").value_or("");
  return appdata.empty() ? std::string() : appdata + folder_separator() + "gnupg";
}

// The POSIX calls that the shared unit-test support uses and MinGW lacks,
// made from their Windows equivalents. Included before every unit test
// source of the Windows build.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

// mkdtemp: the template's trailing XXXXXX replaced until a new folder can
// be made. "/tmp" is made first when it is missing, as it is on Windows.
inline char* mkdtemp(char* pattern) {
  const size_t n = strlen(pattern);
  if (n < 6 || strcmp(pattern + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (strncmp(pattern, "/tmp/", 5) == 0) _mkdir("/tmp");
  static unsigned counter = 0;
  for (int tries = 0; tries < 100; ++tries) {
    unsigned long long tag = (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                             GetTickCount64() ^ (++counter * 2654435761u);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 6; ++i) {
      pattern[n - 6 + i] = digits[tag % 36];
      tag /= 36;
    }
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
#endif

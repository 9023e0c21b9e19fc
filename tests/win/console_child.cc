// A Windows program that the wine screen tests start through sealkit.exe,
// in place of the editor or PGP, to see what such a program gets:
//
//   console_child colours FILE    writes the colours its console has for it
//                                 (the attribute word, 4 hex digits) to FILE
//   console_child interrupt FILE  writes "started" to FILE, then presses
//                                 Ctrl-C on its console as a user would
//                                 (every program on the console gets it) and
//                                 waits; a Ctrl-C ends it before the wait
//                                 does, with the console's Ctrl-C status
//   console_child ANYTHING ELSE   writes a key listing in code page 437 to
//                                 standard output, as DOS-era PGP did
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

bool write_text(const char* path, const char* text) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "colours") == 0) {
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) {
      write_text(argv[2], "no console");
      return 1;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%04x", info.wAttributes);
    return write_text(argv[2], text) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "interrupt") == 0) {
    if (!write_text(argv[2], "started")) return 1;
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 2;
    Sleep(30000);
    return 0;
  }
  // "José Müller" in code page 437.
  static const char listing[] =
      "Key ring: 'pubring.pgp'\r\n"
      "Type bits/keyID    Date       User ID\r\n"
      "pub  1024/0DDBA11F 1996/01/01 Jos\x82 M\x81ller <jm@example.org>\r\n"
      "1 matching key found.\r\n";
  DWORD written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), listing, sizeof listing - 1, &written,
                   nullptr) && written == sizeof listing - 1
             ? 0
             : 1;
}

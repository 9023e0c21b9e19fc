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
//   console_child wait FILE       writes "started" to FILE and waits 30 s,
//                                 for a Ctrl-C typed at the terminal
//   named waiter.exe              writes "started" to started.txt, whatever
//                                 its arguments (an editor is given the
//                                 message's path), and reads the console's
//                                 keys for 30 s, as an editor waits
//   named liner.exe               the same, reading a line with echo off,
//                                 as a pass phrase is read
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
  const std::size_t name_length = std::strlen(argv[0]);
  const auto named = [&](const char* name) {
    const std::size_t n = std::strlen(name);
    return name_length >= n && _stricmp(argv[0] + name_length - n, name) == 0;
  };
  if (named("waiter.exe") || named("liner.exe")) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    if (named("liner.exe")) SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~ENABLE_ECHO_INPUT);
    if (!write_text("started.txt", "started")) return 1;
    const ULONGLONG end = GetTickCount64() + 30000;
    while (GetTickCount64() < end) {
      INPUT_RECORD record;
      wchar_t line[256];
      DWORD got = 0;
      // The console's Ctrl-C ends the program from a thread of its own.
      if (named("liner.exe") ? !ReadConsoleW(in, line, 256, &got, nullptr)
                             : !ReadConsoleInputW(in, &record, 1, &got))
        Sleep(10);
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "wait") == 0) {
    if (!write_text(argv[2], "started")) return 1;
    Sleep(30000);
    return 0;
  }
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

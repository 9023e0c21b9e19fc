// The console through CONIN$ and CONOUT$, as /dev/tty on POSIX: questions
// reach the user even when standard input and output are files or pipes.
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/win32.h"

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int console_descriptor(const wchar_t* name, int flags) {
  const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

bool is_console(HANDLE h, DWORD& mode) { return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode); }

// What the handler needs to show typing again.
volatile LONG echo_is_off = 0;
HANDLE echo_handle = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

void (*interrupt_handler)(int) = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  if (!interrupt_handler) return FALSE;
  // The handler ends the program; Windows runs this on a thread of its own.
  interrupt_handler(event == CTRL_C_EVENT ? 2 : 15);
  return TRUE;
}

}  // namespace

const console_ends& user_console() {
  static const console_ends c = [] {
    console_ends made;
    const int in = console_descriptor(L"CONIN$", _O_RDWR);
    const int out = console_descriptor(L"CONOUT$", _O_RDWR);
    if (in >= 0 && out >= 0) {
      made.in = in;
      made.out = out;
    } else {
      if (in >= 0) ::_close(in);
      if (out >= 0) ::_close(out);
    }
    return made;
  }();
  return c;
}

bool read_console_line(int fd, char* buffer, std::size_t capacity, std::size_t& length) {
  length = 0;
  const HANDLE h = handle_of(fd);
  DWORD mode = 0;
  std::string line;
  bool any = false;
  if (is_console(h, mode)) {
    // The console's own line editing, in UTF-16, made UTF-8.
    std::wstring typed;
    for (;;) {
      wchar_t piece[256];
      DWORD got = 0;
      if (!ReadConsoleW(h, piece, 256, &got, nullptr) || got == 0) break;
      any = true;
      typed.append(piece, got);
      if (typed.find(L'\n') != std::wstring::npos) break;
    }
    typed.erase(std::min(typed.find(L'\n'), typed.size()));
    line = from_wide(typed, CP_UTF8);
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
  } else {
    for (;;) {
      char c;
      DWORD got = 0;
      if (!ReadFile(h, &c, 1, &got, nullptr) || got == 0) break;
      any = true;
      if (c == '\n') break;
      line.push_back(c);
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The part beyond the buffer is dropped with its line.
  length = std::min(line.size(), capacity > 0 ? capacity - 1 : 0);
  line.copy(buffer, length);
  if (capacity > 0) buffer[length] = '\0';
  SecureZeroMemory(line.data(), line.size());
  return any;
}

echo_off::echo_off(int fd) : fd_(fd) {
  const HANDLE h = handle_of(fd);
  DWORD mode = 0;
  if (!is_console(h, mode)) return;
  saved_mode = mode;
  echo_handle = h;
  InterlockedExchange(&echo_is_off, 1);
  FlushConsoleInputBuffer(h);
  if (!SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
    InterlockedExchange(&echo_is_off, 0);
    return;
  }
  active_ = true;
}

echo_off::~echo_off() {
  if (!active_) return;
  SetConsoleMode(handle_of(fd_), saved_mode);
  InterlockedExchange(&echo_is_off, 0);
}

void restore_echo() {
  if (echo_is_off) SetConsoleMode(echo_handle, saved_mode);
}

void on_interrupts(void (*on_interrupt)(int)) {
  interrupt_handler = on_interrupt;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

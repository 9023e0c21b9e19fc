// Windows terminal service.
//
// Keys: console key events become the bytes an xterm sends for them, so the
// one key decoder serves both platforms (an arrow is ESC [ A, F1 ESC O P,
// Alt+x ESC x) and gives the same codes, 224 and 0 among them.
//
// Screen: the consoles this must run on (wine's among them) accept but do
// not apply virtual-terminal processing, so on a console the few sequences
// the system writes are carried out with console calls and the glyphs go
// out as UTF-16. SEALKIT_VT=1 writes the sequences instead. Anything that is
// not a console (a pipe, a file) gets the bytes unchanged but for CR LF
// line ends.
#include "platform/terminal.h"
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/win32.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

HANDLE input_handle() { return GetStdHandle(STD_INPUT_HANDLE); }

bool console_mode(HANDLE h, DWORD& mode) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// Recorded by terminal_init; read by the console control handler, which
// Windows runs on a thread of its own.
DWORD init_input_mode = 0;
volatile LONG have_init_input_mode = 0;
DWORD init_output_mode = 0;
volatile LONG have_init_output_mode = 0;
bool handler_installed = false;
bool utf8_output = true;
bool vt_output = false;
// Set while single-key mode is on; read by the console control handler.
volatile LONG raw_keyboard_on = 0;
// Set when a started program has ended, cleared by the next key read.
volatile LONG program_ended = 0;
// Set, and the event with it, when the console goes away (its window
// closed, the user logging off, the system shutting down): the run ends as
// after SIGHUP on POSIX, whose number it is kept as.
volatile LONG console_gone = 0;
HANDLE console_gone_event = nullptr;
constexpr int console_gone_signal = 1;
// Set when a started program has ended, cleared when the next single-key
// read has put its stand-in keystroke into the console's input.
volatile LONG stand_in_due = 0;

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && _stricmp(v, value) == 0;
}

// In single-key mode a console gives Ctrl-C as key 3. Under wine in a
// terminal the terminal's own interrupt key stays on, so the same Ctrl-C
// comes as a console event instead: it goes back into the input as the
// keystroke the console would have given, and ends nothing.
bool ctrl_c_as_key(DWORD event) {
  if (event != CTRL_C_EVENT || !raw_keyboard_on) return false;
  INPUT_RECORD r[2]{};
  for (int i = 0; i < 2; ++i) {
    r[i].EventType = KEY_EVENT;
    r[i].Event.KeyEvent.bKeyDown = i == 0;
    r[i].Event.KeyEvent.wRepeatCount = 1;
    r[i].Event.KeyEvent.wVirtualKeyCode = 'C';
    r[i].Event.KeyEvent.uChar.UnicodeChar = 3;
    r[i].Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  }
  DWORD written = 0;
  WriteConsoleInputW(input_handle(), r, 2, &written);
  return true;
}

// Console events. A Ctrl-C or Ctrl-Break reaches every program on the
// console, each on a thread of its own, and ours may run only after the
// started program it was meant for has ended and its wait is over: until a
// key has been read since then, such an event is the program's and ends
// nothing. Otherwise Ctrl-C and Ctrl-Break end the program as SIGINT and
// SIGBREAK would, with the keyboard put back and 128 plus the number as
// status (never 0, which wine's own handling gives). When the console
// goes away the keyboard is put back and the main thread ends the run: a
// key read ends, a started program ends with the console, and the message
// is put back on the way out. Windows ends the process once this returns,
// so it waits the few seconds Windows gives a closing console's programs.
BOOL WINAPI on_console_event(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && program_ended) return TRUE;
  if (ctrl_c_as_key(event)) return TRUE;
  if (event == CTRL_C_EVENT) end_with_signal(SIGINT);
  if (event == CTRL_BREAK_EVENT) end_with_signal(SIGBREAK);
  terminal_restore();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    InterlockedExchange(&console_gone, 1);
    if (console_gone_event != nullptr) SetEvent(console_gone_event);
    Sleep(10000);
  }
  return FALSE;
}

// ---- keys -----------------------------------------------------------------

// Bytes of keystrokes read but not yet delivered.
std::deque<unsigned char>& queued_bytes() {
  static std::deque<unsigned char> bytes;
  return bytes;
}

// A high surrogate waiting for its pair.
wchar_t pending_high_surrogate = 0;

void queue(std::string_view bytes) {
  for (char c : bytes) queued_bytes().push_back(static_cast<unsigned char>(c));
}

// A character as the keyboard's bytes: UTF-8 when the screen is UTF-8, else
// its code page 437 byte, so that the decoder sees what a POSIX terminal in
// the same character set would send.
std::string character_bytes(std::wstring_view ch) {
  if (utf8_output) return from_wide(ch, CP_UTF8);
  std::string out = from_wide(ch, 437);
  return out.empty() ? std::string("?") : out;
}

// The xterm sequence of a key without a character, with Alt given as the
// modifier parameter 3 so that it decodes as 0; empty for keys that send
// nothing (Shift alone, Caps Lock).
std::string key_sequence(WORD vk, bool alt) {
  auto cursor = [&](char final) {
    return alt ? std::string("\x1b[1;3") + final : std::string("\x1b[") + final;
  };
  auto tilde = [&](int n) {
    return "\x1b[" + std::to_string(n) + (alt ? ";3~" : "~");
  };
  switch (vk) {
    case VK_UP: return cursor('A');
    case VK_DOWN: return cursor('B');
    case VK_RIGHT: return cursor('C');
    case VK_LEFT: return cursor('D');
    case VK_HOME: return cursor('H');
    case VK_END: return cursor('F');
    case VK_INSERT: return tilde(2);
    case VK_DELETE: return tilde(3);
    case VK_PRIOR: return tilde(5);
    case VK_NEXT: return tilde(6);
    case VK_F1: return "\x1bOP";
    case VK_F2: return "\x1bOQ";
    case VK_F3: return "\x1bOR";
    case VK_F4: return "\x1bOS";
    case VK_F5: return tilde(15);
    case VK_F6: return tilde(17);
    case VK_F7: return tilde(18);
    case VK_F8: return tilde(19);
    case VK_F9: return tilde(20);
    case VK_F10: return tilde(21);
    case VK_F11: return tilde(23);
    case VK_F12: return tilde(24);
    default:
      if (vk >= VK_F13 && vk <= VK_F24) return tilde(25 + (vk - VK_F13));
      return {};
  }
}

// The keystroke put into the console's input for a read that an ended
// program left behind: a character no keyboard types (a noncharacter) on a
// key no keyboard has, which ours never deliver.
constexpr wchar_t stand_in_character = 0xFFFF;
INPUT_RECORD stand_in_key() {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = TRUE;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = VK_NONAME;
  r.Event.KeyEvent.uChar.UnicodeChar = stand_in_character;
  return r;
}

// Queues the bytes of one key event.
void queue_key_event(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return;
  if (key.wVirtualKeyCode == VK_NONAME && key.uChar.UnicodeChar == stand_in_character) return;
  const wchar_t ch = key.uChar.UnicodeChar;
  const DWORD state = key.dwControlKeyState;
  const bool ctrl = state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
  // AltGr is reported as right Alt with left Ctrl; what it types is a
  // character, not an Alt key.
  const bool alt_gr = (state & RIGHT_ALT_PRESSED) && (state & LEFT_CTRL_PRESSED) && ch != 0;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) && !alt_gr;

  std::string bytes;
  if (ch >= 0xD800 && ch <= 0xDBFF) {
    pending_high_surrogate = ch;
    return;
  }
  if (ch != 0) {
    if (ch >= 0xDC00 && ch <= 0xDFFF) {
      if (pending_high_surrogate == 0) return;
      const wchar_t pair[2] = {pending_high_surrogate, ch};
      bytes = character_bytes(std::wstring_view(pair, 2));
    } else {
      bytes = character_bytes(std::wstring_view(&ch, 1));
    }
    pending_high_surrogate = 0;
    if (alt) bytes.insert(0, 1, '\x1b');
  } else if (ctrl && (key.wVirtualKeyCode == '2' || key.wVirtualKeyCode == VK_SPACE)) {
    bytes.assign(1, '\0');  // Ctrl-@
  } else {
    bytes = key_sequence(key.wVirtualKeyCode, alt);
  }
  if (bytes.empty()) return;
  const WORD repeat = key.wRepeatCount > 0 ? key.wRepeatCount : 1;
  for (WORD i = 0; i < repeat; ++i) queue(bytes);
}

// Milliseconds left of a wait that began at start; INFINITE for ever.
DWORD time_left(int timeout_ms, ULONGLONG start) {
  if (timeout_ms < 0) return INFINITE;
  const ULONGLONG spent = GetTickCount64() - start;
  return spent >= static_cast<ULONGLONG>(timeout_ms) ? 0 : static_cast<DWORD>(timeout_ms - spent);
}

// Key events from the console in the keyboard's raw mode.
//
// A program that Ctrl-C ended while it waited for the keyboard leaves its
// read behind, and wine's console hands the next keystroke to it once the
// console is in single-key mode: the user's first key after it was lost. A
// stand-in keystroke goes first, then, for such a read to end on; with
// none left behind, it is passed over here. (Put in at the program's end,
// while the console is still in line mode, a line read left behind keeps
// it and waits on.)
int read_console_keys(HANDLE in, int timeout_ms) {
  if (InterlockedExchange(&stand_in_due, 0)) {
    const INPUT_RECORD r = stand_in_key();
    DWORD written = 0;
    WriteConsoleInputW(in, &r, 1, &written);
  }
  const ULONGLONG start = GetTickCount64();
  while (queued_bytes().empty()) {
    const HANDLE waited[] = {in, console_gone_event};
    const DWORD wait = WaitForMultipleObjects(console_gone_event != nullptr ? 2 : 1, waited, FALSE,
                                              time_left(timeout_ms, start));
    if (wait == WAIT_TIMEOUT) return 0;
    if (wait != WAIT_OBJECT_0) return -1;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &record, 1, &got)) return -1;
    if (got == 1 && record.EventType == KEY_EVENT) queue_key_event(record.Event.KeyEvent);
  }
  return 1;
}

// One line from the console in its own line mode (echo and editing as the
// user has them), with CR LF as the one line end. The text is UTF-8, as
// everything inside the system is: a typed path or user ID then reaches the
// file and process calls, and gpg's UTF-8 user IDs, as the same characters.
// Ctrl-Z at the start of a line is the console's end of input.
int read_console_line(HANDLE in) {
  wchar_t buffer[512];
  DWORD got = 0;
  if (!ReadConsoleW(in, buffer, 512, &got, nullptr)) return -1;
  if (got == 0 || buffer[0] == 0x1A) return -1;
  std::wstring text;
  for (DWORD i = 0; i < got; ++i) {
    if (buffer[i] == stand_in_character) continue;
    if (buffer[i] == L'\r' && i + 1 < got && buffer[i + 1] == L'\n') continue;
    text += buffer[i] == L'\r' ? L'\n' : buffer[i];
  }
  queue(from_wide(text));
  return queued_bytes().empty() ? -1 : 1;
}

// A read of one byte on a thread of its own, for input that cannot be
// waited on with a time limit (wine's stand-in for a POSIX pipe answers
// neither PeekNamedPipe nor a wait). A read that outlives its time limit is
// collected by the next call, so no byte is lost.
struct background_read {
  HANDLE done = nullptr;  // set when the read has ended
  HANDLE thread = nullptr;
  HANDLE from = nullptr;
  unsigned char byte = 0;
  bool ok = false;
};

background_read& pending_read() {
  static background_read r;
  return r;
}

DWORD WINAPI read_one_byte(void* arg) {
  auto* r = static_cast<background_read*>(arg);
  DWORD got = 0;
  r->ok = ReadFile(r->from, &r->byte, 1, &got, nullptr) && got == 1;
  SetEvent(r->done);
  return 0;
}

int read_in_background(HANDLE in, unsigned char& byte, int timeout_ms) {
  background_read& r = pending_read();
  if (r.thread == nullptr) {
    if (r.done == nullptr) r.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (r.done == nullptr) return -1;
    ResetEvent(r.done);
    r.from = in;
    r.thread = CreateThread(nullptr, 0, read_one_byte, &r, 0, nullptr);
    if (r.thread == nullptr) return -1;
  }
  if (WaitForSingleObject(r.done, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) ==
      WAIT_TIMEOUT)
    return 0;
  WaitForSingleObject(r.thread, INFINITE);
  CloseHandle(r.thread);
  r.thread = nullptr;
  if (!r.ok) return -1;
  byte = r.byte;
  return 1;
}

// One byte from a pipe or a file, as on POSIX: one at a time, so what
// follows a keystroke stays for an outside program.
int read_plain_byte(HANDLE in, unsigned char& byte, int timeout_ms) {
  if (pending_read().thread != nullptr) return read_in_background(in, byte, timeout_ms);
  if (GetFileType(in) == FILE_TYPE_PIPE && timeout_ms >= 0) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
        // The far end is closed: the read below reports the end.
        if (GetLastError() == ERROR_BROKEN_PIPE) break;
        return read_in_background(in, byte, static_cast<int>(time_left(timeout_ms, start)));
      }
      if (available > 0) break;
      if (time_left(timeout_ms, start) == 0) return 0;
      Sleep(5);
    }
  }
  DWORD got = 0;
  if (!ReadFile(in, &byte, 1, &got, nullptr) || got != 1) return -1;
  return 1;
}

// ---- screen ---------------------------------------------------------------

// The console state the sequences act on.
struct console_screen {
  WORD found_attributes = 7;
  WORD attributes = 7;
  std::string partial;  // an escape sequence cut off at the end of a write
  bool initialised = false;
};

console_screen& screen_of(int fd) {
  static console_screen screens[3];
  return screens[fd == 2 ? 2 : 1];
}

// ANSI colour numbers count red, green, blue upwards; the console's bits
// are blue, green, red.
WORD console_colour(int ansi) {
  return static_cast<WORD>(((ansi & 1) ? 4 : 0) | (ansi & 2) | ((ansi & 4) ? 1 : 0));
}

void apply_sgr(console_screen& s, const std::vector<int>& params) {
  if (params.empty()) {
    s.attributes = s.found_attributes;
    return;
  }
  for (int p : params) {
    if (p == 0)
      s.attributes = s.found_attributes;
    else if (p == 1)
      s.attributes |= FOREGROUND_INTENSITY;
    else if (p == 5)
      s.attributes |= BACKGROUND_INTENSITY;  // the PC's bright background in place of blinking
    else if (p >= 30 && p <= 37)
      s.attributes = static_cast<WORD>((s.attributes & ~0x07) | console_colour(p - 30));
    else if (p >= 40 && p <= 47)
      s.attributes = static_cast<WORD>((s.attributes & ~0x70) | (console_colour(p - 40) << 4));
  }
}

void carry_out(HANDLE h, console_screen& s, char final, const std::vector<int>& params) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(h, &info)) return;
  const SHORT top = info.srWindow.Top;
  const SHORT width = info.dwSize.X;
  const SHORT height = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  auto param = [&](std::size_t i, int fallback) {
    return i < params.size() && params[i] > 0 ? params[i] : fallback;
  };
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
  COORD at = info.dwCursorPosition;
  switch (final) {
    case 'H':
    case 'f':
      at.Y = static_cast<SHORT>(top + clamp(param(0, 1) - 1, 0, height - 1));
      at.X = static_cast<SHORT>(clamp(param(1, 1) - 1, 0, width - 1));
      SetConsoleCursorPosition(h, at);
      break;
    case 'C':
      at.X = static_cast<SHORT>(clamp(at.X + param(0, 1), 0, width - 1));
      SetConsoleCursorPosition(h, at);
      break;
    case 'D':
      at.X = static_cast<SHORT>(clamp(at.X - param(0, 1), 0, width - 1));
      SetConsoleCursorPosition(h, at);
      break;
    case 'J': {
      // The whole window, in the colours in force, as a terminal erases.
      const COORD origin{0, top};
      const DWORD cells = static_cast<DWORD>(width) * static_cast<DWORD>(height);
      DWORD done = 0;
      FillConsoleOutputCharacterW(h, L' ', cells, origin, &done);
      FillConsoleOutputAttribute(h, s.attributes, cells, origin, &done);
      break;
    }
    case 'm':
      // At once, not only with the next glyph: a program started after
      // ESC [ 0 m must write in the colours it finds, not the menu's.
      apply_sgr(s, params);
      SetConsoleTextAttribute(h, s.attributes);
      break;
    default:
      break;  // nothing else is ever written
  }
}

bool write_glyphs(HANDLE h, const console_screen& s, std::string_view bytes) {
  if (bytes.empty()) return true;
  const std::wstring text = to_wide(bytes, utf8_output ? CP_UTF8 : 437);
  SetConsoleTextAttribute(h, s.attributes);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteConsoleW(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                       nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

// Records the colours a console screen has before the system writes to it.
void note_found_colours(HANDLE h, console_screen& s) {
  if (s.initialised) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(h, &info)) s.found_attributes = s.attributes = info.wAttributes;
  s.initialised = true;
}

// Writes to a console: glyph runs with WriteConsoleW, escape sequences
// carried out.
bool write_console(HANDLE h, int fd, std::string_view data) {
  console_screen& s = screen_of(fd);
  note_found_colours(h, s);
  std::string text = s.partial + std::string(data);
  s.partial.clear();
  std::size_t i = 0, run = 0;
  while (i < text.size()) {
    if (text[i] != '\x1b') {
      ++i;
      continue;
    }
    if (!write_glyphs(h, s, std::string_view(text).substr(run, i - run))) return false;
    if (i + 1 >= text.size()) {
      s.partial = text.substr(i);
      return true;
    }
    if (text[i + 1] != '[') {
      i += 2;  // a lone Escape pair: not ours to show
      run = i;
      continue;
    }
    std::size_t j = i + 2;
    std::vector<int> params;
    int value = -1;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) {
      if (text[j] == ';') {
        params.push_back(value < 0 ? 0 : value);
        value = -1;
      } else {
        value = (value < 0 ? 0 : value) * 10 + (text[j] - '0');
        if (value > 9999) value = 9999;
      }
      ++j;
    }
    if (j >= text.size()) {
      s.partial = text.substr(i);
      return true;
    }
    if (value >= 0 || !params.empty()) params.push_back(value < 0 ? 0 : value);
    carry_out(h, s, text[j], params);
    i = j + 1;
    run = i;
  }
  return write_glyphs(h, s, std::string_view(text).substr(run));
}

bool write_bytes(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD piece = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    if (!WriteFile(h, data.data(), piece, &n, nullptr)) return false;
    data.remove_prefix(n);
  }
  return true;
}

}  // namespace

void terminal_init() {
  terminal_init_mode();
  terminal_init_signals();
}

// The console handler comes with the modes: it puts back what they change.
void terminal_init_signals() {}

void terminal_init_mode() {
  DWORD mode = 0;
  if (!have_init_input_mode && console_mode(input_handle(), mode)) {
    init_input_mode = mode;
    InterlockedExchange(&have_init_input_mode, 1);
  }
  utf8_output = !env_is("SEALKIT_CHARSET", "cp437");
  vt_output = env_is("SEALKIT_VT", "1");
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!have_init_output_mode && console_mode(out, mode)) {
    init_output_mode = mode;
    InterlockedExchange(&have_init_output_mode, 1);
  }
  if (vt_output && have_init_output_mode)
    SetConsoleMode(out, init_output_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  if (have_init_output_mode) note_found_colours(out, screen_of(1));
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (console_mode(err, mode)) note_found_colours(err, screen_of(2));
  if (console_gone_event == nullptr) console_gone_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Called again after a failed start of the editor: one handler is enough.
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

// The console's Ctrl-C reaches the handler on a thread of its own; the
// line read does not yet wake on it, so it keeps its ending meaning.
interrupt_cancels::interrupt_cancels() = default;
interrupt_cancels::~interrupt_cancels() = default;
bool interrupt_cancels::interrupted() const { return false; }

void terminal_restore() {
  const int saved_errno = errno;
  if (have_init_input_mode) SetConsoleMode(input_handle(), init_input_mode);
  if (have_init_output_mode) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), init_output_mode);
  errno = saved_errno;
}

void restore_default_signals() {
  // Windows has no signal dispositions to hand on: a started program gets
  // Ctrl-C as the console gives it. Nothing of ours is inherited.
}

struct raw_keyboard::saved_mode {
  DWORD mode;
};

raw_keyboard::raw_keyboard() {
  DWORD found = 0;
  if (!console_mode(input_handle(), found)) return;
  // No line editing, no echo, and Ctrl-C as key 3 rather than an event.
  DWORD raw = found & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                          ENABLE_PROCESSED_INPUT);
  if (SetConsoleMode(input_handle(), raw)) {
    saved_ = std::make_unique<saved_mode>(saved_mode{found});
    InterlockedIncrement(&raw_keyboard_on);
  }
}

raw_keyboard::~raw_keyboard() {
  if (!saved_) return;
  InterlockedDecrement(&raw_keyboard_on);
  SetConsoleMode(input_handle(), saved_->mode);
}

int read_input_byte(unsigned char& byte, int timeout_ms) {
  if (console_gone) return -1;
  if (queued_bytes().empty()) {
    HANDLE in = input_handle();
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return -1;
    if (!console_mode(in, mode)) return read_plain_byte(in, byte, timeout_ms);
    const int got =
        (mode & ENABLE_LINE_INPUT) ? read_console_line(in) : read_console_keys(in, timeout_ms);
    if (got <= 0) return got;
    InterlockedExchange(&program_ended, 0);
  }
  byte = queued_bytes().front();
  queued_bytes().pop_front();
  return 1;
}

// Nothing to pass on: Ctrl-C and Ctrl-Break reach the started program and
// our handler only ignores them, and a console that goes away takes every
// program on it along. Its going is kept, as a kept SIGHUP is on POSIX.
void pass_ending_signals_to(long) {}

int pending_ending_signal() { return console_gone ? console_gone_signal : 0; }

void end_with_signal(int sig) {
  terminal_restore();
  ExitProcess(static_cast<UINT>(128 + sig));
}

void console_program_ended() {
  InterlockedExchange(&program_ended, 1);
  InterlockedExchange(&stand_in_due, 1);
}

void console_colours_as_found() {
  const DWORD which[] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 2; ++i) {
    console_screen& s = screen_of(i + 1);
    HANDLE h = GetStdHandle(which[i]);
    DWORD mode = 0;
    if (!s.initialised || !console_mode(h, mode)) continue;
    s.attributes = s.found_attributes;
    SetConsoleTextAttribute(h, s.attributes);
  }
}

bool locale_is_utf8() { return utf8_output; }

bool c1_bytes_are_controls() { return false; }

// The console takes UTF-16, so the system's glyphs are always shown;
// written to a pipe they go out as UTF-8 unless SEALKIT_CHARSET says.
std::string locale_codeset() { return utf8_output ? "UTF-8" : "IBM437"; }

// No stop and continue on this platform.
int read_input_byte_or_continue(unsigned char& byte, int timeout_ms) {
  return read_input_byte(byte, timeout_ms);
}

namespace {

bool write_whole(int fd, std::string_view data) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD mode = 0;
  if ((fd == 1 || fd == 2) && !vt_output && console_mode(h, mode))
    return write_console(h, fd, data);
  if (vt_output && console_mode(h, mode)) {
    const std::wstring text = to_wide(data, utf8_output ? CP_UTF8 : 437);
    DWORD n = 0;
    return WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) != 0;
  }
  if (fd != 1 && fd != 2) return write_bytes(h, data);
  // A pipe or a file in the console's place gets a text stream's CR LF, as
  // a POSIX terminal turns each line feed into both: what reads it (a
  // terminal emulator, a log) then shows the same screen.
  static bool after_cr[3] = {false, false, false};
  std::string out;
  out.reserve(data.size() + data.size() / 8 + 1);
  bool cr = after_cr[fd];
  for (char c : data) {
    if (c == '\n' && !cr) out += '\r';
    out += c;
    cr = c == '\r';
  }
  if (!write_bytes(h, out)) return false;
  after_cr[fd] = cr;
  return true;
}

}  // namespace

platform::result<> write_all(int fd, std::string_view data) {
  if (write_whole(fd, data)) return platform::done();
  return file_failure(set_errno_from_last_error());
}

// The console's size is not asked yet: every screen is drawn as for 80x25.
window_size terminal_window_size() { return {}; }

bool is_windows_console(int fd) {
  DWORD mode = 0;
  return console_mode(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), mode);
}

bool write_to_console(int fd, std::string_view text) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (!console_mode(h, mode)) return false;
  const std::wstring wide = to_wide(text);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD n = 0;
    if (!WriteConsoleW(h, wide.data() + done, static_cast<DWORD>(wide.size() - done), &n, nullptr) ||
        n == 0)
      break;
    done += n;
  }
  return true;
}

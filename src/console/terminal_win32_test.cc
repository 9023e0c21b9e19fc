// Windows console: key events in as the key codes the POSIX terminal
// gives, and the screen's escape sequences carried out as console calls.
// The tests write to a console of their own (made when the process has
// none, as under wine without a terminal).
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/win32.h"  // console_program_ended

namespace {

// The console's input and output as this process's standard input and
// output for one test.
class test_console {
 public:
  test_console() {
    AllocConsole();  // fails harmlessly when there already is one
    in_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    out_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    old_in_ = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, in_);
    FlushConsoleInputBuffer(in_);
  }
  ~test_console() {
    SetStdHandle(STD_INPUT_HANDLE, old_in_);
    CloseHandle(in_);
    CloseHandle(out_);
  }
  test_console(const test_console&) = delete;
  test_console& operator=(const test_console&) = delete;

  bool ready() const {
    DWORD mode;
    return GetConsoleMode(in_, &mode) && GetConsoleMode(out_, &mode);
  }
  HANDLE in() const { return in_; }
  HANDLE out() const { return out_; }

  void press(WORD vk, wchar_t ch, DWORD state = 0) {
    INPUT_RECORD r[2]{};
    for (int i = 0; i < 2; ++i) {
      r[i].EventType = KEY_EVENT;
      r[i].Event.KeyEvent.bKeyDown = i == 0;
      r[i].Event.KeyEvent.wRepeatCount = 1;
      r[i].Event.KeyEvent.wVirtualKeyCode = vk;
      r[i].Event.KeyEvent.uChar.UnicodeChar = ch;
      r[i].Event.KeyEvent.dwControlKeyState = state;
    }
    DWORD written = 0;
    WriteConsoleInputW(in_, r, 2, &written);
  }

  // Writes through descriptor 1 pointed at the console for the call.
  bool write_to_screen(std::string_view bytes) {
    const int console = _open_osfhandle(reinterpret_cast<intptr_t>(dup_out()), _O_WRONLY);
    const int saved = _dup(1);
    _dup2(console, 1);
    const bool ok = write_all(1, bytes).ok();
    _dup2(saved, 1);
    _close(saved);
    _close(console);
    return ok;
  }

  // The character and attributes at a cell, counted from 1 in the window.
  std::pair<wchar_t, WORD> at(int row, int col) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(out_, &info);
    COORD where{static_cast<SHORT>(col - 1), static_cast<SHORT>(info.srWindow.Top + row - 1)};
    wchar_t ch = 0;
    WORD attr = 0;
    DWORD n = 0;
    ReadConsoleOutputCharacterW(out_, &ch, 1, where, &n);
    ReadConsoleOutputAttribute(out_, &attr, 1, where, &n);
    return {ch, attr};
  }

  COORD cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(out_, &info);
    return {info.dwCursorPosition.X,
            static_cast<SHORT>(info.dwCursorPosition.Y - info.srWindow.Top)};
  }

 private:
  HANDLE dup_out() {
    HANDLE h = nullptr;
    DuplicateHandle(GetCurrentProcess(), out_, GetCurrentProcess(), &h, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return h;
  }
  HANDLE in_, out_, old_in_;
};

TEST(WindowsConsole, KeyEventsGiveThePosixKeyCodes) {
  test_console console;
  ASSERT_TRUE(console.ready());
  terminal_init();
  struct {
    WORD vk;
    wchar_t ch;
    DWORD state;
    int code;
  } cases[] = {
      {'A', L'a', 0, 'a'},
      {'A', L'A', SHIFT_PRESSED, 'A'},
      {VK_RETURN, L'\r', 0, 13},
      {'C', 3, LEFT_CTRL_PRESSED, 3},  // Ctrl-C is a key, not an interrupt
      {VK_UP, 0, ENHANCED_KEY, 224},
      {VK_HOME, 0, ENHANCED_KEY, 224},
      {VK_END, 0, ENHANCED_KEY, 224},
      {VK_DELETE, 0, ENHANCED_KEY, 224},
      {VK_NEXT, 0, ENHANCED_KEY, 224},
      {VK_LEFT, 0, ENHANCED_KEY | LEFT_CTRL_PRESSED, 224},
      {VK_F1, 0, 0, 0},
      {VK_F5, 0, 0, 0},
      {VK_F12, 0, 0, 0},
      {'X', L'x', LEFT_ALT_PRESSED, 0},
      {VK_UP, 0, ENHANCED_KEY | LEFT_ALT_PRESSED, 0},
      // AltGr types its character.
      {'Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED, '@'},
      // A character beyond ASCII: its code page 437 byte.
      {'E', L'\u00e9', 0, 0x82},
      {VK_ESCAPE, 27, 0, 27},
  };
  // Raw already while the events are queued: the console would otherwise
  // turn the Ctrl-C event into an interrupt as it arrives.
  raw_keyboard raw;
  for (const auto& c : cases) {
    // Shift alone sends nothing.
    console.press(VK_SHIFT, 0, SHIFT_PRESSED);
    console.press(c.vk, c.ch, c.state);
    EXPECT_EQ(read_key(), c.code) << "virtual key " << c.vk;
  }
}

// After a started program has ended, the key read puts a stand-in keystroke
// into the console's input for a read the program may have left behind;
// with none left, it is passed over and the user's key is the one read.
TEST(WindowsConsole, FirstKeyAfterAStartedProgramIsTheUsers) {
  test_console console;
  ASSERT_TRUE(console.ready());
  terminal_init();
  raw_keyboard raw;
  console_program_ended();
  console.press('Q', L'q');
  EXPECT_EQ(read_key(), 'q');
  console.press('Y', L'y');
  EXPECT_EQ(read_key(), 'y');
}

TEST(WindowsConsole, KeyboardModeIsPutBack) {
  test_console console;
  ASSERT_TRUE(console.ready());
  DWORD before = 0, during = 0, after = 0;
  GetConsoleMode(console.in(), &before);
  {
    raw_keyboard raw;
    GetConsoleMode(console.in(), &during);
  }
  GetConsoleMode(console.in(), &after);
  EXPECT_EQ(during & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), 0u);
  EXPECT_EQ(after, before);
}

TEST(WindowsConsole, SequencesBecomeConsoleCalls) {
  test_console console;
  ASSERT_TRUE(console.ready());
  CONSOLE_SCREEN_BUFFER_INFO found;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console.out(), &found));
  // Erase, then place, colour and move as the screens do.
  ASSERT_TRUE(console.write_to_screen(
      "\033[40m\033[2J\033[5;10H\033[0;1;33;44mX\033[0m\033[3CY\033[255DZ\033[7H"
      "\033[0;1;5;31m\xE2\x95\x94"));
  const WORD blue_bg = BACKGROUND_BLUE;
  const WORD yellow = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
  EXPECT_EQ(console.at(5, 10).first, L'X');
  EXPECT_EQ(console.at(5, 10).second & 0xFF, yellow | blue_bg);
  EXPECT_EQ(console.at(5, 14).first, L'Y');
  EXPECT_EQ(console.at(5, 1).first, L'Z');
  // UTF-8 glyphs as UTF-16; blinking as a bright background.
  EXPECT_EQ(console.at(7, 1).first, L'\u2554');
  EXPECT_EQ(console.at(7, 1).second & 0xFF,
            FOREGROUND_RED | FOREGROUND_INTENSITY | BACKGROUND_INTENSITY);
  EXPECT_EQ(console.at(1, 1).first, L' ');
  EXPECT_EQ(console.cursor().X, 1);
  EXPECT_EQ(console.cursor().Y, 6);
  // A sequence cut across two writes is carried out, not shown.
  ASSERT_TRUE(console.write_to_screen("\033[2"));
  ASSERT_TRUE(console.write_to_screen("0HW"));
  EXPECT_EQ(console.at(20, 1).first, L'W');
  // ESC [ 0 m gives the console its own colours at once, before any glyph:
  // a program started next writes in them.
  ASSERT_TRUE(console.write_to_screen("\033[0;1;33;44mV\033[0m"));
  CONSOLE_SCREEN_BUFFER_INFO now;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console.out(), &now));
  EXPECT_EQ(now.wAttributes, found.wAttributes);
}

// Outside the raw keyboard the console's own line mode reads (echo and
// editing as the user has them); the line end is one '\n' and Escape
// sequences never land in the answer.
TEST(WindowsConsole, LinesInTheConsolesLineMode) {
  test_console console;
  ASSERT_TRUE(console.ready());
  terminal_init();
  DWORD mode = 0;
  GetConsoleMode(console.in(), &mode);
  SetConsoleMode(console.in(), mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  for (wchar_t ch : std::wstring(L"pgp -kv")) console.press(0, ch);
  console.press(VK_RETURN, L'\r');
  console.press('N', L'n');
  console.press(VK_RETURN, L'\r');
  // A user ID outside ASCII arrives in UTF-8, as gpg's user IDs are.
  for (wchar_t ch : std::wstring(L"\u00d8deg\u00e5rd \u03a9")) console.press(0, ch);
  console.press(VK_RETURN, L'\r');
  std::string line;
  ASSERT_TRUE(read_line(line, 80));
  EXPECT_EQ(line, "pgp -kv");
  ASSERT_TRUE(read_line(line, 80));
  EXPECT_EQ(line, "n");
  ASSERT_TRUE(read_line(line, 80));
  EXPECT_EQ(line, "\u00d8deg\u00e5rd \u03a9");
  // Ctrl-Z Enter: the end of input, as Ctrl-D is on POSIX.
  console.press('Z', 0x1A, LEFT_CTRL_PRESSED);
  console.press(VK_RETURN, L'\r');
  EXPECT_FALSE(read_line(line, 80));
  SetConsoleMode(console.in(), mode);
}

// SEALKIT_VT=1: the console is asked to apply the sequences itself, and
// is given its mode back at the end.
TEST(WindowsConsole, VirtualTerminalModeOnRequestAndPutBack) {
  test_console console;
  ASSERT_TRUE(console.ready());
  DWORD before = 0, during = 0, after = 0;
  GetConsoleMode(console.out(), &before);
  _putenv_s("SEALKIT_VT", "1");
  terminal_init();
  GetConsoleMode(console.out(), &during);
  EXPECT_NE(during & 0x0004, 0u);  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  EXPECT_TRUE(console.write_to_screen("\033[3;5HX"));
  terminal_restore();
  GetConsoleMode(console.out(), &after);
  EXPECT_EQ(after, before);
  _putenv_s("SEALKIT_VT", "");
  terminal_init();
}

// Keys piped in (no console): bytes as on POSIX, the Escape key told from
// a sequence by the time the next byte takes, and the end of the pipe as 0.
TEST(WindowsPipeInput, BytesSequencesEscapeAndEnd) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const HANDLE old_in = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, read_end);
  auto send = [&](std::string_view bytes) {
    DWORD n = 0;
    WriteFile(write_end, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  };
  send("q");
  EXPECT_EQ(read_key(), 'q');
  send("\x1b");
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(read_key(), 27);
  EXPECT_LT(GetTickCount64() - start, 2000u);
  send("\x1b[A");
  EXPECT_EQ(read_key(), 224);
  send("\x1bOP");
  EXPECT_EQ(read_key(), 0);
  send("\r");
  EXPECT_EQ(read_key(), 13);
  CloseHandle(write_end);
  EXPECT_EQ(read_key(), 0);
  SetStdHandle(STD_INPUT_HANDLE, old_in);
  CloseHandle(read_end);
}

}  // namespace

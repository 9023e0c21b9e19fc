// Terminal service: the keyboard's mode, the ends of the program, and raw
// writes to the standard descriptors.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

// Records the terminal mode in force now as the one every end of the program
// restores, sets the locale from the environment, and installs handlers for
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE that only restore that mode
// and re-raise the signal, so the program ends with the signal's own status.
// A signal ignored at start is left ignored. While a raw_keyboard lives,
// SIGTSTP puts the mode it found back before the program stops (and its
// own mode again when the kernel drops the stop); SIGCONT is noted for
// read_input_byte_or_continue. Call before anything is drawn;
// calling it again with the terminal in its original mode (after a failed
// replace) puts the handlers back. It is terminal_init_mode and then
// terminal_init_signals.
void terminal_init();

// terminal_init's first half: the mode every end restores, and the locale
// (on Windows all of it, since it changes the console's modes). Enough to
// draw: a start calls it before anything is drawn, and the second half once
// its first screen is out, before a key is read or a program started; until
// then a signal ends the program as it would without handlers, with the
// terminal in the mode it was found in.
void terminal_init_mode();

// terminal_init's second half: the signal handlers (on Windows nothing).
void terminal_init_signals();

// Puts the terminal back in the mode that terminal_init recorded.
// Async-signal-safe; harmless when called more than once or before init.
void terminal_restore();

// Sets every signal disposition the program changes back to its default and
// unblocks all signals; used just before the process image is replaced. A
// signal that was already ignored when terminal_init ran (as under nohup)
// stays ignored, as it would across an exec. Async-signal-safe, so a forked
// child may call it.
void restore_default_signals();

// While a program that the system started runs, SIGTERM and SIGHUP are
// passed on to it and kept instead of ending the system at once, so that it
// can remove its work files and put the message back first, then end with
// the signal. child is that program's process ID, 0 when none runs. A kept
// signal also ends a wait in read_input_byte (result -1).
void pass_ending_signals_to(long child);
// The SIGTERM or SIGHUP kept while a program ran; 0 when none was.
int pending_ending_signal();
// Restores the terminal and ends the process with the signal itself.
[[noreturn]] void end_with_signal(int sig);

// Thrown where the system notices a kept signal (after the program ended,
// or at a key), so that every step on the way out cleans up.
struct ending_signal {
  int number;
};

// While an object lives, an interrupt (Ctrl-C in line mode, SIGINT) does
// not end the program: it is kept, and it ends a wait in
// read_input_byte_or_continue (result -1). For the system's own prompts,
// where Ctrl-C means "not this". Where the platform cannot tell, no
// interrupt is ever kept.
class interrupt_cancels {
 public:
  interrupt_cancels();
  ~interrupt_cancels();
  interrupt_cancels(const interrupt_cancels&) = delete;
  interrupt_cancels& operator=(const interrupt_cancels&) = delete;
  // True once an interrupt came while the object lived.
  bool interrupted() const;
};

// While an object lives, the keyboard delivers single bytes with echo, line
// editing and signal keys off (Ctrl-C is byte 3, Ctrl-Z byte 26). Output
// processing is left as it is. The destructor puts back the mode that the
// constructor found. Does nothing when standard input is no terminal.
class raw_keyboard {
 public:
  raw_keyboard();
  ~raw_keyboard();
  raw_keyboard(const raw_keyboard&) = delete;
  raw_keyboard& operator=(const raw_keyboard&) = delete;

 private:
  struct saved_mode;  // the mode found, put back as it was
  std::unique_ptr<saved_mode> saved_;
};

// Reads one byte from standard input, waiting at most timeout_ms
// milliseconds (for ever when negative). Returns 1 when a byte was read, 0 on
// time-out, -1 at end of input or on a read error.
int read_input_byte(unsigned char& byte, int timeout_ms);

// True when terminal_init found a UTF-8 locale character set.
bool locale_is_utf8();

// True when an 8-bit terminal here takes the bytes 0x80 to 0x9F as C1
// controls (POSIX: the Linux console takes 0x9B as CSI); false where they
// are glyphs of the code page (the Windows console).
bool c1_bytes_are_controls();

// The name of the locale's character set as terminal_init found it (on
// POSIX nl_langinfo(CODESET), such as "UTF-8", "ANSI_X3.4-1968" for the C
// locale, "IBM437"); empty before terminal_init.
std::string locale_codeset();

// What read_input_byte_or_continue returns when the program was stopped
// and has been continued (SIGCONT) since the last look: the terminal may
// have been set to another mode and the screen written over meanwhile.
inline constexpr int input_continued = 2;

// What read_input_byte_or_continue returns when the terminal's window has
// changed size since the last look (and the program was not continued).
inline constexpr int input_resized = 3;

// As read_input_byte, but returns input_continued, without reading a byte,
// when the program was continued after a stop since this was last asked,
// or input_resized when the window changed size: at once when that
// happened before the call, else as soon as it happens. Each is reported
// once. Windows reports no change of size.
int read_input_byte_or_continue(unsigned char& byte, int timeout_ms);

// The size of the terminal on standard output; both 0 when it cannot be
// told (no terminal there). Windows does not tell it yet.
struct window_size {
  int rows = 0;
  int cols = 0;
};
window_size terminal_window_size();

// Writes all of data to the descriptor, across short writes and EINTR;
// the system's reason when a write fails.
platform::result<> write_all(int fd, std::string_view data);

// Writes UTF-8 text to fd when fd is a Windows console, as UTF-16 (the
// console would take UTF-8 bytes in its own code page and garble every
// letter outside ASCII). False, with nothing written, when fd is no
// console (always on POSIX, whose terminals take the bytes): the caller
// writes the bytes itself, so a pipe or a file holds UTF-8.
bool write_to_console(int fd, std::string_view text);

// True when fd is a Windows console, which write_to_console serves; never
// on POSIX.
bool is_windows_console(int fd);

// The user's console, for questions and pass phrases: the controlling
// terminal (/dev/tty; on Windows CONIN$ and CONOUT$), so that questions
// stay off standard output, which may be a file. Without one, standard
// input and standard error.
#pragma once

#include <cstddef>

struct console_ends {
  int in = 0;
  int out = 2;
};

// Opened once, on first use.
const console_ends& user_console();

// Reads one line from fd up to its line end (which is not kept, nor a CR
// before it) into buffer (capacity bytes, terminated); the part beyond
// the buffer is read and dropped with its line. False when the input
// ended before anything was read. Text typed at a Windows console arrives
// as UTF-8, as gpg takes pass phrases made elsewhere.
bool read_console_line(int fd, char* buffer, std::size_t capacity, std::size_t& length);

// While alive, what is typed at fd is not shown (what was typed before
// is dropped). Nothing happens when fd is no terminal.
class echo_off {
 public:
  explicit echo_off(int fd);
  ~echo_off();
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  int fd_;
  bool active_ = false;
};

// Calls on_interrupt when the user interrupts or the program is asked to
// end (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows Ctrl-C, Ctrl-Break and
// the console's closing). The handler may only restore_echo, remove files
// and end the program.
void on_interrupts(void (*on_interrupt)(int));

// Shows typing again if an echo_off is alive; safe in on_interrupt.
void restore_echo();

#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What the signal handler needs to put the terminal back.
volatile sig_atomic_t echo_is_off = 0;
int echo_fd = -1;
struct termios saved_mode;

}  // namespace

const console_ends& user_console() {
  static const console_ends c = [] {
    console_ends made;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      made.in = fd;
      made.out = fd;
    }
    return made;
  }();
  return c;
}

bool read_console_line(int fd, char* buffer, std::size_t capacity, std::size_t& length) {
  length = 0;
  bool any = false;
  for (;;) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    // A CR is Enter typed ahead while the front end read single keys (no
    // line feed made of it): the line ends, and what follows stays for the
    // next question.
    if (c == '\n' || c == '\r') break;
    // The part beyond the buffer is read and dropped with its line.
    if (length + 1 < capacity) buffer[length++] = c;
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;
  buffer[length] = '\0';
  return any;
}

echo_off::echo_off(int fd) : fd_(fd) {
  if (!isatty(fd) || tcgetattr(fd, &saved_mode) != 0) return;
  struct termios quiet = saved_mode;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  echo_fd = fd;
  echo_is_off = 1;
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
    echo_is_off = 0;
    return;
  }
  active_ = true;
}

echo_off::~echo_off() {
  if (!active_) return;
  // TCSANOW: what was typed after the phrase is the next question's.
  tcsetattr(fd_, TCSANOW, &saved_mode);
  echo_is_off = 0;
}

void restore_echo() {
  if (echo_is_off) tcsetattr(echo_fd, TCSAFLUSH, &saved_mode);
}

void on_interrupts(void (*on_interrupt)(int)) {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
}

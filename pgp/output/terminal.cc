#include "output/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "cli/exit_codes.h"
#include "output/printable.h"
#include "output/safe_output.h"
#include "platform/files.h"

namespace {

struct console {
  int in = 0;
  int out = 2;
  bool batch = false;
};

console& the_console() {
  static console c = [] {
    console made;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      made.in = fd;
      made.out = fd;
    }
    return made;
  }();
  return c;
}

// What the signal handler needs to put the terminal back.
volatile sig_atomic_t echo_is_off = 0;
int echo_fd = -1;
struct termios saved_mode;

// Reads up to a line feed; false when the input ended before anything.
bool read_raw_line(int fd, char* buffer, std::size_t capacity, std::size_t& length) {
  length = 0;
  bool any = false;
  for (;;) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    // The part beyond the buffer is read and dropped with its line.
    if (length + 1 < capacity) buffer[length++] = c;
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;
  buffer[length] = '\0';
  return any;
}

class echo_off {
 public:
  explicit echo_off(int fd) : fd_(fd) {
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
  ~echo_off() {
    if (!active_) return;
    tcsetattr(fd_, TCSAFLUSH, &saved_mode);
    echo_is_off = 0;
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  int fd_;
  bool active_ = false;
};

void on_interrupt(int) {
  if (echo_is_off) tcsetattr(echo_fd, TCSAFLUSH, &saved_mode);
  remove_pending_output();
  _exit(exit_interrupted);
}

}  // namespace

void tell_user(std::string_view text) {
  std::fflush(stdout);
  write_fully(the_console().out, printable_text(text));
}

void set_batch_mode(bool on) { the_console().batch = on; }

std::optional<std::string> ask_line(std::string_view prompt) {
  console& c = the_console();
  if (c.batch) return std::nullopt;
  tell_user(prompt);
  char buffer[1024];
  std::size_t length = 0;
  if (!read_raw_line(c.in, buffer, sizeof buffer, length)) {
    write_fully(c.out, "\n");
    return std::nullopt;
  }
  return std::string(buffer, length);
}

bool ask_yes_no(std::string_view question) {
  auto answer = ask_line(question);
  return answer && !answer->empty() && (answer->front() == 'y' || answer->front() == 'Y');
}

long read_secret(std::string_view prompt, char* buffer, std::size_t capacity) {
  console& c = the_console();
  if (c.batch || capacity == 0) return -1;
  std::size_t length = 0;
  bool got = false;
  {
    // Echo goes off (dropping what was typed before) ahead of the prompt:
    // what is typed once the prompt shows must not be lost.
    echo_off quiet(c.in);
    tell_user(prompt);
    got = read_raw_line(c.in, buffer, capacity, length);
  }
  // The line feed the user typed was not echoed.
  write_fully(c.out, "\n");
  return got ? static_cast<long>(length) : -1;
}

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
}

#include "platform/terminal.h"
#include "platform/files.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Written once by terminal_init before any handler exists, then only read,
// so a handler may use them.
termios init_mode;
volatile sig_atomic_t have_init_mode = 0;
bool utf8_locale = false;
std::string codeset_name;

// Which signals were ignored when the program started: exec keeps those
// ignored, so the programs that replace or follow the system must see them so.
bool ignored_at_start[NSIG];
bool dispositions_recorded = false;

// SIGPIPE too: a screen written into a closed pipe must still leave the
// keyboard as it was found.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Every signal the program ever gives a disposition of its own (its
// handlers, and what it ignores or defaults around a child). Any other
// keeps the one found at the start, as an exec keeps it, so only these
// are recorded and put back: a query of every signal was a tenth of the
// start's own system calls.
constexpr int own_signals[] = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT, SIGPIPE,
                               SIGTSTP, SIGCONT, SIGWINCH, SIGCHLD};

// The program the system waits for, and the SIGTERM or SIGHUP kept while it
// ran: the system ends after it has cleaned up, not in the middle of a step.
volatile sig_atomic_t running_child = 0;
volatile sig_atomic_t kept_signal = 0;

[[noreturn]] void die_of(int sig);

// Set while a prompt of the system's own takes Ctrl-C as "cancel".
volatile sig_atomic_t interrupt_armed = 0;
volatile sig_atomic_t interrupt_kept = 0;

void on_ending_signal(int sig) {
  if (sig == SIGINT && interrupt_armed) {
    interrupt_kept = 1;
    return;
  }
  if ((sig == SIGTERM || sig == SIGHUP) && running_child > 0) {
    if (!kept_signal) kept_signal = sig;
    kill(running_child, sig);
    return;
  }
  die_of(sig);
}

void die_of(int sig) {
  terminal_restore();
  // Die of the signal itself, so the parent sees what ended the program; the
  // signal is blocked while this runs, so it arrives once unblocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  _exit(128 + sig);
}

// ---- Stop and continue ----------------------------------------------------
// A stop (Ctrl-Z in line mode, kill -TSTP) leaves the terminal to the shell
// in the mode the program found it; a continue is written into a pipe, so
// that a wait for a key wakes on it without a race between looking at a
// flag and going to sleep.

int continue_pipe[2] = {-1, -1};

// Set while a raw_keyboard holds the terminal in single-key mode, with the
// mode it found: only then is the mode the program's to put back. While a
// child runs, the mode is the child's (an editor's, or echo off for a pass
// phrase) and stays as it is.
volatile sig_atomic_t raw_mode_held = 0;
termios raw_found_mode;
termios raw_set_mode;

// Counts continues, so that the stop handler can tell whether it stopped.
volatile sig_atomic_t continue_count = 0;

void on_stop_signal(int sig) {
  const int saved_errno = errno;
  const bool held = raw_mode_held;
  if (held) tcsetattr(STDIN_FILENO, TCSANOW, &raw_found_mode);
  const sig_atomic_t continues_before = continue_count;
  // Stop by the default action, then put this handler back for the next
  // stop. The signal is blocked while this runs, so raise leaves it pending
  // and the stop comes when it is unblocked.
  struct sigaction dfl {}, mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &mine);
  raise(sig);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // Continued here, or never stopped: the kernel drops a stop for a process
  // group that no shell controls. Then the key wait goes on undisturbed and
  // needs its single-key mode back now, since no continue will say so.
  if (held && continue_count == continues_before)
    tcsetattr(STDIN_FILENO, TCSANOW, &raw_set_mode);
  sigaction(sig, &mine, nullptr);
  errno = saved_errno;
}

void on_continue_signal(int) {
  const int saved_errno = errno;
  continue_count = continue_count + 1;
  if (continue_pipe[1] >= 0) {
    const char note = 'c';
    // A full pipe already holds a note: one is enough.
    ssize_t ignored = write(continue_pipe[1], &note, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

// A new window size is noted in the same pipe, so that a wait for a key
// wakes on it and the screen can be painted for the new size.
void on_window_change_signal(int) {
  const int saved_errno = errno;
  if (continue_pipe[1] >= 0) {
    const char note = 'w';
    ssize_t ignored = write(continue_pipe[1], &note, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

// Gives sig the disposition mine and records whether it was ignored, in
// one call where a query and a change were two: one that was ignored (e.g.
// SIGHUP under nohup) is ignored again at once. The caller holds every
// signal blocked meanwhile, so none that came is handled: ignoring it again
// drops it. Returns whether sig was recorded.
bool take_signal(int sig, const struct sigaction& mine) {
  struct sigaction found {};
  if (sigaction(sig, &mine, &found) != 0) return false;
  ignored_at_start[sig] = found.sa_handler == SIG_IGN;
  if (ignored_at_start[sig]) sigaction(sig, &found, nullptr);
  return true;
}

// Marks in recorded the signals it recorded.
void install_stop_and_continue_handlers(bool (&recorded)[NSIG]) {
  if (continue_pipe[0] < 0 && pipe2(continue_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    continue_pipe[0] = continue_pipe[1] = -1;
    return;  // without the pipe a continue cannot be reported: leave both alone
  }
  // SA_RESTART: the runner's waitpid and the line reads go on across a stop.
  const struct {
    int sig;
    void (*handler)(int);
  } handlers[] = {{SIGTSTP, on_stop_signal},
                  {SIGCONT, on_continue_signal},
                  {SIGWINCH, on_window_change_signal}};
  for (const auto& h : handlers) {
    struct sigaction sa {};
    sa.sa_handler = h.handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    recorded[h.sig] = take_signal(h.sig, sa);
  }
}

// Tells the stop handler which mode a raw_keyboard found and which it set,
// or (nullptr) that none holds the terminal any more.
void note_raw_mode(const termios* found, const termios* set) {
  raw_mode_held = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (found == nullptr) return;
  raw_found_mode = *found;
  raw_set_mode = *set;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  raw_mode_held = 1;
}

// Takes every note out of the pipe: input_continued when a continue was
// among them (the screen is painted again in any case then), else
// input_resized when the window changed, else 0.
int take_continue_notes() {
  if (continue_pipe[0] < 0) return 0;
  int what = 0;
  char notes[64];
  for (;;) {
    ssize_t n = read(continue_pipe[0], notes, sizeof notes);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i)
        if (notes[i] == 'c') what = input_continued;
        else if (what == 0) what = input_resized;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return what;
  }
}

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for fd to become ready for events, across EINTR, at most timeout_ms
// (for ever when negative). Returns poll's answer: >0 ready, 0 time-out, <0
// failure.
int wait_for(int fd, short events, int timeout_ms, short& revents) {
  const long long deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
  int left = timeout_ms;
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, left);
    if (n >= 0) {
      revents = p.revents;
      return n;
    }
    // A kept signal ends the wait, so that the caller can end the run.
    if (errno != EINTR || kept_signal) return -1;
    if (timeout_ms >= 0) {
      long long rest = deadline - now_ms();
      left = rest > 0 ? static_cast<int>(rest) : 0;
    }
  }
}

// Whether the locale the environment names for characters (LC_ALL, else
// LC_CTYPE, else LANG) has the codeset UTF-8 in its name ("C.UTF-8",
// "en_GB.utf8", "de_DE.UTF-8@euro").
bool locale_named_utf8() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  if (name == nullptr) return false;
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  // ASCII's case alone: the C library's case tables would be one more page
  // to fault in before the first screen.
  std::string codeset;
  for (const char* c = dot + 1; *c != '\0' && *c != '@'; ++c) {
    if (*c != '-') codeset += *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
  }
  return codeset == "utf8";
}

}  // namespace

void terminal_init() {
  terminal_init_mode();
  terminal_init_signals();
}

void terminal_init_mode() {
  // tcgetattr fails on anything but a terminal: no isatty (the same query) first.
  if (tcgetattr(STDIN_FILENO, &init_mode) == 0) have_init_mode = 1;

  if (locale_named_utf8()) {
    // Loading the locale costs more than the rest of the start before the
    // first screen, and a locale named so is UTF-8 (one that is not there
    // would leave the C locale, which is drawn in UTF-8 all the same).
    codeset_name = "UTF-8";
    utf8_locale = true;
  } else {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    codeset_name = codeset != nullptr ? codeset : "";
    utf8_locale = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 ||
                                         strcasecmp(codeset, "UTF8") == 0);
  }
}

void terminal_init_signals() {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  bool recorded[NSIG] = {};
  for (int sig : ending_signals) {
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    // Block the other ending signals too, so two at once restore once and
    // end with the first.
    sigfillset(&sa.sa_mask);
    recorded[sig] = take_signal(sig, sa);
  }
  install_stop_and_continue_handlers(recorded);
  // The rest (SIGCHLD; the stop signals without the pipe) only looked at.
  for (int sig : own_signals) {
    struct sigaction old {};
    if (!recorded[sig])
      ignored_at_start[sig] = sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
  }
  dispositions_recorded = true;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void terminal_restore() {
  if (!have_init_mode) return;
  int saved_errno = errno;
  // TCSANOW: a drain could block for ever behind a stopped output (Ctrl-S),
  // and this runs inside signal handlers.
  tcsetattr(STDIN_FILENO, TCSANOW, &init_mode);
  errno = saved_errno;
}

void restore_default_signals() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  for (int sig : own_signals) {
    sa.sa_handler =
        dispositions_recorded && ignored_at_start[sig] ? SIG_IGN : SIG_DFL;
    sigaction(sig, &sa, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

struct raw_keyboard::saved_mode {
  termios mode;
};

raw_keyboard::raw_keyboard() {
  termios found{};
  if (tcgetattr(STDIN_FILENO, &found) != 0) return;
  termios raw = found;
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  // Enter arrives as 13 and Ctrl-S, Ctrl-Q as keys; whole bytes for UTF-8
  // and code page characters.
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed ahead must not be thrown away.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    saved_ = std::make_unique<saved_mode>(saved_mode{found});
    note_raw_mode(&found, &raw);
  }
}

raw_keyboard::~raw_keyboard() {
  if (!saved_) return;
  note_raw_mode(nullptr, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

int read_input_byte(unsigned char& byte, int timeout_ms) {
  const long long deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      long long rest = deadline - now_ms();
      left = rest > 0 ? static_cast<int>(rest) : 0;
    }
    short revents = 0;
    int ready = wait_for(STDIN_FILENO, POLLIN, left, revents);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    if (revents & POLLNVAL) return -1;
    // One byte at a time: what follows the keystroke stays in the terminal
    // for read_line's line mode or for an outside program.
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return 1;
    if (n == 0) return -1;
    // EAGAIN: an inherited non-blocking descriptor; poll again.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (kept_signal) return -1;
  }
}

interrupt_cancels::interrupt_cancels() {
  interrupt_kept = 0;
  interrupt_armed = 1;
}

interrupt_cancels::~interrupt_cancels() {
  interrupt_armed = 0;
  interrupt_kept = 0;
}

bool interrupt_cancels::interrupted() const { return interrupt_kept != 0; }

void pass_ending_signals_to(long child) { running_child = static_cast<sig_atomic_t>(child); }

int pending_ending_signal() { return kept_signal; }

void end_with_signal(int sig) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  die_of(sig);
}

bool locale_is_utf8() { return utf8_locale; }

bool c1_bytes_are_controls() { return true; }

std::string locale_codeset() { return codeset_name; }

int read_input_byte_or_continue(unsigned char& byte, int timeout_ms) {
  const long long deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
  for (;;) {
    if (interrupt_kept) return -1;
    if (int note = take_continue_notes()) return note;
    int left = -1;
    if (timeout_ms >= 0) {
      long long rest = deadline - now_ms();
      left = rest > 0 ? static_cast<int>(rest) : 0;
    }
    // A negative descriptor (no pipe) is skipped by poll.
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {continue_pipe[0], POLLIN, 0}};
    int ready = poll(p, 2, left);
    if (ready < 0) {
      if (errno == EINTR && !interrupt_kept) continue;  // the note, if any, is in the pipe
      return -1;
    }
    if (ready == 0) return 0;
    if (p[1].revents & POLLIN) continue;
    if (p[0].revents & POLLNVAL) return -1;
    // As read_input_byte: one byte, and only when it is there.
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return 1;
    if (n == 0) return -1;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
}

window_size terminal_window_size() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

platform::result<> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      short revents = 0;
      if (wait_for(fd, POLLOUT, -1, revents) < 0) return file_failure(errno);
      continue;
    }
    // A write of nothing would be tried for ever.
    return file_failure(n == 0 ? EIO : errno);
  }
  return platform::done();
}

bool write_to_console(int, std::string_view) { return false; }

bool is_windows_console(int) { return false; }

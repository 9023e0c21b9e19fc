#include "platform/terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Puts fd in the place of standard input while it lives.
class stdin_from {
 public:
  explicit stdin_from(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~stdin_from() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  stdin_from(const stdin_from&) = delete;
  stdin_from& operator=(const stdin_from&) = delete;

 private:
  int saved_;
};

struct pty_pair {
  int master = -1, slave = -1;
  pty_pair() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~pty_pair() {
    close(master);
    close(slave);
  }
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Runs body in a child process, so that handlers and the locale stay out of
// the test program; returns the raw wait status.
int in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(Terminal, RawKeyboardDeliversSignalKeysAndPutsBackTheModeItFound) {
  pty_pair pty;
  stdin_from in(pty.slave);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);  // a fresh pty is cooked
  // Typed before the key is asked for: must survive the switch.
  ASSERT_EQ(write(pty.master, "q", 1), 1);
  {
    raw_keyboard raw;
    termios inside{};
    ASSERT_EQ(tcgetattr(pty.slave, &inside), 0);
    EXPECT_EQ(inside.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(inside.c_iflag & (IXON | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(inside.c_oflag, before.c_oflag);
    EXPECT_EQ(inside.c_cc[VMIN], 1);
    EXPECT_EQ(inside.c_cc[VTIME], 0);

    ASSERT_EQ(write(pty.master, "\x03\r\x1a\x13\x11", 5), 5);
    for (int expected : {int{'q'}, 3, 13, 26, 19, 17}) {
      unsigned char byte = 0;
      ASSERT_EQ(read_input_byte(byte, 5000), 1);
      EXPECT_EQ(byte, expected);
    }
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(same_mode(after, before));
}

TEST(Terminal, ReadInputByteTakesOneByteAndReportsTheEnd) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  stdin_from in(p[0]);
  unsigned char byte = 0;
  EXPECT_EQ(read_input_byte(byte, 0), 0);  // nothing there: time-out
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  ASSERT_EQ(read_input_byte(byte, -1), 1);
  EXPECT_EQ(byte, 'a');
  close(p[1]);
  // Nothing was read ahead: the rest is still in the pipe for others.
  char rest[4] = {};
  EXPECT_EQ(read(p[0], rest, sizeof rest), 2);
  EXPECT_STREQ(rest, "bc");
  EXPECT_EQ(read_input_byte(byte, -1), -1);
  close(p[0]);
}

TEST(Terminal, EndingSignalRestoresTheModeAndEndsWithTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    pty_pair pty;
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    int status = in_child([&] {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      dup2(pty.slave, STDIN_FILENO);
      terminal_init();
      raw_keyboard raw;  // caught in the middle of a key read
      kill(getpid(), sig);
      return 99;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(same_mode(after, before)) << sig;
  }
}

TEST(Terminal, DefaultSignalsKeepWhatWasIgnoredAtStart) {
  int status = in_child([] {
    signal(SIGHUP, SIG_IGN);  // as nohup starts a program
    terminal_init();
    struct sigaction sa {};
    sigaction(SIGHUP, nullptr, &sa);
    if (sa.sa_handler != SIG_IGN) return 1;
    sigaction(SIGINT, nullptr, &sa);
    if (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN) return 2;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    signal(SIGPIPE, SIG_IGN);  // ignored later by the program itself

    restore_default_signals();
    sigaction(SIGINT, nullptr, &sa);
    if (sa.sa_handler != SIG_DFL) return 3;
    sigaction(SIGPIPE, nullptr, &sa);
    if (sa.sa_handler != SIG_DFL) return 4;
    sigaction(SIGHUP, nullptr, &sa);
    if (sa.sa_handler != SIG_IGN) return 5;
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, SIGUSR1)) return 6;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Terminal, LocaleCharacterSet) {
  for (auto [locale, utf8] : {std::pair{"C.UTF-8", true}, std::pair{"C", false}}) {
    int status = in_child([&, locale = locale] {
      setenv("LC_ALL", locale, 1);
      terminal_init();
      return locale_is_utf8() ? 1 : 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), utf8 ? 1 : 0) << locale;
  }
}

// A locale named UTF-8 is taken as UTF-8 without being loaded, installed
// or not (the C locale it would fall back to is drawn in UTF-8 too).
TEST(Terminal, LocaleCodesetName) {
  for (auto [locale, name] : {std::pair{"C.UTF-8", "UTF-8"}, std::pair{"C", "ANSI_X3.4-1968"},
                              std::pair{"xx_YY.utf8@euro", "UTF-8"}}) {
    int status = in_child([&, locale = locale, name = name] {
      setenv("LC_ALL", locale, 1);
      terminal_init();
      return locale_codeset() == name ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << locale;
  }
}

TEST(Terminal, ContinueWakesTheKeyWaitOnceAndKeysFollow) {
  int status = in_child([] {
    int p[2];
    if (pipe(p) != 0) return 1;
    dup2(p[0], STDIN_FILENO);
    terminal_init();
    unsigned char byte = 0;
    // A continue before the wait is reported at once, and only once.
    raise(SIGCONT);
    raise(SIGCONT);
    if (read_input_byte_or_continue(byte, 0) != input_continued) return 2;
    if (read_input_byte_or_continue(byte, 0) != 0) return 3;
    // One during the wait ends it (else this waits the whole 10 s and
    // times out).
    pid_t parent = getpid();
    pid_t poker = fork();
    if (poker == 0) {
      usleep(100 * 1000);
      kill(parent, SIGCONT);
      _exit(0);
    }
    int got = read_input_byte_or_continue(byte, 10000);
    waitpid(poker, nullptr, 0);
    if (got != input_continued) return 4;
    if (write(p[1], "k", 1) != 1) return 5;
    if (read_input_byte_or_continue(byte, 0) != 1 || byte != 'k') return 6;
    close(p[1]);
    if (read_input_byte_or_continue(byte, -1) != -1) return 7;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Terminal, StopInSingleKeyModeLeavesTheFoundModeUntilContinued) {
  pty_pair pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  // The program in a process group of its own below this one, so that a
  // stop is not dropped as it is for a group that no shell controls.
  int status = in_child([&] {
    pid_t program = fork();
    if (program == 0) {
      setpgid(0, 0);
      dup2(pty.slave, STDIN_FILENO);
      terminal_init();
      raw_keyboard raw;
      raise(SIGTSTP);
      // Continued: the continue is reported, so read_key sets its mode.
      unsigned char byte = 0;
      _exit(read_input_byte_or_continue(byte, 0) == input_continued ? 0 : 1);
    }
    int st = 0;
    if (waitpid(program, &st, WUNTRACED) != program || !WIFSTOPPED(st)) return 10;
    termios stopped{};
    tcgetattr(pty.slave, &stopped);
    const bool found_mode = same_mode(stopped, before);
    kill(program, SIGCONT);
    if (waitpid(program, &st, 0) != program || !WIFEXITED(st)) return 11;
    if (!found_mode) return 12;
    return WEXITSTATUS(st);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(same_mode(after, before));
}

TEST(Terminal, StopThatIsDroppedKeepsSingleKeyMode) {
  pty_pair pty;
  int status = in_child([&] {
    setsid();  // a group no shell controls: the kernel drops SIGTSTP
    dup2(pty.slave, STDIN_FILENO);
    terminal_init();
    raw_keyboard raw;
    raise(SIGTSTP);
    termios now{};
    tcgetattr(STDIN_FILENO, &now);
    return (now.c_lflag & ICANON) ? 1 : 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

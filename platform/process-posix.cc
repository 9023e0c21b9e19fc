// POSIX process service: a PATH search of our own, posix_spawn and execv.
//
// The search is done here rather than by posix_spawnp or execvp because
// those run a file through /bin/sh when the kernel answers ENOEXEC, would
// go on past a "Permission denied" directory, and fall back to a default
// PATH when none is set.

#include "platform/process.h"

using platform::done;
using platform::failed;
using platform::result;

#include "sealkit_common.h"

#include "platform/terminal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int search_program(std::string_view name, const char* path_env,
                   const std::function<int(const std::string&)>& attempt) {
  if (name.empty()) return ENOENT;
  // A name with a directory part means exactly that file; searching it
  // would let a PATH directory stand in for what the user configured. Its
  // length is the kernel's to judge (ENAMETOOLONG).
  if (name.find('/') != std::string_view::npos) return attempt(std::string(name));
  if (path_env == nullptr) return ENOENT;

  std::string_view rest(path_env);
  int result = ENOENT;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    std::string candidate;
    if (dir.empty()) {
      candidate = "./";  // an empty entry is the current directory, as for execvp
    } else {
      candidate = dir;
      if (dir.back() != '/') candidate += '/';
    }
    candidate += name;
    if (candidate.size() > PATH_MAX) return E2BIG;
    result = attempt(candidate);
    if (result != ENOENT && result != ENOTDIR) return result;
    if (colon == std::string_view::npos) return result;
    rest.remove_prefix(colon + 1);
  }
}

platform::result<std::string> find_program(std::string_view name) {
  std::string found;
  const int error = search_program(name, getenv("PATH"), [&](const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return errno;
    // What exec would refuse: a folder, a file without execute permission.
    if (S_ISDIR(st.st_mode)) return EACCES;
    if (::access(path.c_str(), X_OK) != 0) return errno;
    found = path;
    return 0;
  });
  if (error != 0) return platform::failed{spawn_error_text(error)};
  return found;
}

namespace {

// The argv array the platform calls want, pointing into strings that outlive
// the call.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Sets one signal's disposition for the life of the object and puts the old
// one back afterwards, on every path out of spawn_and_wait.
class signal_disposition {
 public:
  signal_disposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    active_ = sigaction(signal_, &action, &saved_) == 0;
  }
  ~signal_disposition() {
    if (active_) sigaction(signal_, &saved_, nullptr);
  }
  // True when the signal was ignored before: exec keeps such a signal
  // ignored, so the started program must find it so too.
  bool was_ignored() const { return active_ && saved_.sa_handler == SIG_IGN; }
  signal_disposition(const signal_disposition&) = delete;
  signal_disposition& operator=(const signal_disposition&) = delete;

 private:
  int signal_;
  bool active_ = false;
  struct sigaction saved_ {};
};

class spawn_attributes {
 public:
  spawn_attributes() { error_ = posix_spawnattr_init(&attr_); }
  ~spawn_attributes() {
    if (error_ == 0) posix_spawnattr_destroy(&attr_);
  }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;
  int error() const { return error_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int error_;
};

class spawn_file_actions {
 public:
  spawn_file_actions() { error_ = posix_spawn_file_actions_init(&actions_); }
  ~spawn_file_actions() {
    if (error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  spawn_file_actions(const spawn_file_actions&) = delete;
  spawn_file_actions& operator=(const spawn_file_actions&) = delete;
  int error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

// The child starts with SIGINT and SIGQUIT at their defaults (the parent
// ignores them only while it waits), except one that was ignored before, as
// system(3) does; and with nothing blocked.
int prepare_attributes(spawn_attributes& attr, const signal_disposition& interrupt,
                       const signal_disposition& quit) {
  if (attr.error() != 0) return attr.error();
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!interrupt.was_ignored()) sigaddset(&defaults, SIGINT);
  if (!quit.was_ignored()) sigaddset(&defaults, SIGQUIT);
  sigset_t none;
  sigemptyset(&none);
  if (int e = posix_spawnattr_setsigdefault(attr.get(), &defaults)) return e;
  if (int e = posix_spawnattr_setsigmask(attr.get(), &none)) return e;
  return posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace

namespace {

// Holds SIGTERM and SIGHUP back in this thread for the life of the object.
class ending_signals_held {
 public:
  ending_signals_held() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    held_ = pthread_sigmask(SIG_BLOCK, &ending, &saved_) == 0;
  }
  ~ending_signals_held() {
    if (held_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  ending_signals_held(const ending_signals_held&) = delete;
  ending_signals_held& operator=(const ending_signals_held&) = delete;

 private:
  sigset_t saved_;
  bool held_ = false;
};

// Starts name with argv: SIGINT and SIGQUIT as prepare_attributes sets
// them, standard output to stdout_fd unless that is -1, and, after the
// start, close_after closed in the child (the pipe's read end). Returns 0
// with pid set, or the reason.
int spawn_child(std::string_view name, const std::vector<std::string>& argv, int stdout_fd,
                int close_after, const signal_disposition& interrupt,
                const signal_disposition& quit, pid_t& pid, char* const* env = nullptr,
                bool errors_too = false) {
  spawn_attributes attr;
  if (int e = prepare_attributes(attr, interrupt, quit)) return e;
  spawn_file_actions actions;
  if (actions.error() != 0) return actions.error();
  if (stdout_fd != -1) {
    if (int e = posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO)) return e;
    if (errors_too) {
      if (int e = posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDERR_FILENO))
        return e;
    }
  }
  if (close_after != -1) {
    if (int e = posix_spawn_file_actions_addclose(actions.get(), close_after)) return e;
  }
  std::vector<char*> args = c_argv(argv);
  // A SIGTERM or SIGHUP from the program's start on is the program's to
  // end, and ours only after the cleanup: one that came before the handler
  // knew the program would end us on the spot, work files and all. So both
  // wait, pending, until it knows; the child starts with nothing blocked.
  const ending_signals_held held;
  // glibc's posix_spawn reports a failed exec as its own result, so each
  // candidate's reason reaches the search.
  const int e = search_program(name, getenv("PATH"), [&](const std::string& path) {
    return posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), args.data(),
                       env ? env : environ);
  });
  if (e == 0) pass_ending_signals_to(pid);
  return e;
}

// Waits for the child across EINTR; its exit code, 128 plus the signal of a
// killed one, or -1 with error set.
int wait_for_child(pid_t pid, int& error) {
  int status = 0;
  pass_ending_signals_to(pid);
  // Waited for unreaped first: until the handler has forgotten the pid, the
  // ended child keeps it, so a signal passed on meanwhile cannot reach
  // another process that was given the same number.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1) {
    if (errno != EINTR) {
      error = errno;
      pass_ending_signals_to(0);
      return -1;
    }
  }
  pass_ending_signals_to(0);
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;  // not reached: waitpid without WUNTRACED reports only ends
}

failed spawn_failure(int error) { return failed{spawn_error_text(error)}; }

// The child's exit code as wait_for_child gives it, or why it could not be
// waited for.
result<int> waited(pid_t pid) {
  int error = 0;
  const int code = wait_for_child(pid, error);
  if (code == -1) return spawn_failure(error);
  return code;
}

}  // namespace

result<int> spawn_and_wait(std::string_view name, const std::vector<std::string>& argv,
                           int stdout_fd) {
  // As system(3): a Ctrl-C meant for the program must not end us. SIGCHLD
  // goes to its default too, since an ignored SIGCHLD (which a parent can
  // hand down across exec) would make waitpid lose the child's status.
  signal_disposition no_interrupt(SIGINT, SIG_IGN);
  signal_disposition no_quit(SIGQUIT, SIG_IGN);
  signal_disposition child_status(SIGCHLD, SIG_DFL);

  pid_t pid = -1;
  if (int e = spawn_child(name, argv, stdout_fd, -1, no_interrupt, no_quit, pid)) {
    return spawn_failure(e);
  }
  return waited(pid);
}

namespace {

// More than any PGP run reports; beyond it the channel is read and dropped.
constexpr std::size_t report_limit = 64 * 1024;

// Reads what is there without waiting; false once the pipe has ended.
bool drain(int fd, std::string& report) {
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      const std::size_t room = report.size() < report_limit ? report_limit - report.size() : 0;
      report.append(buf, std::min(static_cast<std::size_t>(got), room));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// The environment with the report variable set to fd, and the vector of
// pointers into it that posix_spawn takes.
struct report_environment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;
  explicit report_environment(int fd) {
    const std::string prefix = std::string(report_channel::variable) + "=";
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) entries.emplace_back(*e);
    entries.push_back(prefix + std::to_string(fd));
    for (std::string& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
};

}  // namespace

result<int> spawn_and_wait_reporting(std::string_view name,
                                     const std::vector<std::string>& argv, std::string& report) {
  report.clear();
  signal_disposition no_interrupt(SIGINT, SIG_IGN);
  signal_disposition no_quit(SIGQUIT, SIG_IGN);
  signal_disposition child_status(SIGCHLD, SIG_DFL);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return spawn_failure(errno);
  }
  // Only the write end crosses into the child, as a blocking descriptor;
  // nothing else runs meanwhile that could start a program and inherit it.
  fcntl(ends[1], F_SETFL, 0);
  fcntl(ends[1], F_SETFD, 0);
  report_environment env(ends[1]);
  pid_t pid = -1;
  const int e = spawn_child(name, argv, -1, ends[0], no_interrupt, no_quit, pid,
                            env.pointers.data());
  ::close(ends[1]);
  if (e) {
    ::close(ends[0]);
    return spawn_failure(e);
  }
  // The report is read while the child runs, so that it never waits on a
  // full pipe, and the reading stops when the child ends, even when a
  // program it started still holds the write end.
  const int child = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool open = true;
  while (open && child >= 0) {
    pollfd watched[2] = {{ends[0], POLLIN, 0}, {child, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents) open = drain(ends[0], report);
    if (watched[1].revents) break;
  }
  if (child < 0) {
    // Without a process descriptor the pipe's end is the end of the report.
    fcntl(ends[0], F_SETFL, 0);
    while (open) open = drain(ends[0], report);
  } else {
    if (open) drain(ends[0], report);
    ::close(child);
  }
  ::close(ends[0]);
  return waited(pid);
}

void disable_core_dumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

struct running_program::state {
  signal_disposition no_interrupt{SIGINT, SIG_IGN};
  signal_disposition no_quit{SIGQUIT, SIG_IGN};
  signal_disposition child_status{SIGCHLD, SIG_DFL};
  pid_t pid = -1;
  int output = -1;

  void close_output() {
    if (output >= 0) ::close(output);
    output = -1;
  }
};

running_program::running_program() = default;
running_program::running_program(running_program&&) noexcept = default;
running_program& running_program::operator=(running_program&& other) noexcept {
  if (this != &other) {
    stop();
    s_ = std::move(other.s_);
  }
  return *this;
}
running_program::~running_program() { stop(); }

result<> running_program::start(std::string_view name, const std::vector<std::string>& argv,
                                bool errors_too) {
  stop();
  s_ = std::make_unique<state>();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    const failed why = spawn_failure(errno);
    s_.reset();
    return why;
  }
  if (int e = spawn_child(name, argv, ends[1], ends[0], s_->no_interrupt, s_->no_quit, s_->pid,
                          nullptr, errors_too)) {
    ::close(ends[0]);
    ::close(ends[1]);
    const failed why = spawn_failure(e);
    s_.reset();
    return why;
  }
  ::close(ends[1]);  // the program's end: the pipe ends when the program does
  s_->output = ends[0];
  return done();
}

int running_program::output() const { return s_ ? s_->output : -1; }

bool running_program::running() const { return s_ && s_->pid > 0; }

int running_program::wait() {
  if (!running()) return -1;
  s_->close_output();
  int error = 0;
  const int code = wait_for_child(s_->pid, error);
  s_.reset();
  return code;
}

void running_program::stop() {
  if (!running()) {
    s_.reset();
    return;
  }
  s_->close_output();
  kill(s_->pid, SIGTERM);
  int error = 0;
  wait_for_child(s_->pid, error);
  s_.reset();
}

failed exec_in_place(std::string_view name, const std::vector<std::string>& argv) {
  std::vector<char*> args = c_argv(argv);
  return spawn_failure(search_program(name, getenv("PATH"), [&](const std::string& path) {
    execv(path.c_str(), args.data());
    return errno;
  }));
}

void set_up_process() {
  umask(077);
  disable_core_dumps();
  std::signal(SIGPIPE, SIG_IGN);
}

bool process_exists(long long pid) {
  // EPERM is a live process of another user: only a missing one counts.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

long long own_process_id() { return getpid(); }

result<int> inherited_output(const char* number) {
  if (!number || !*number) return failed{"no descriptor named"};
  long n = 0;
  for (const char* p = number; *p; ++p) {
    if (*p < '0' || *p > '9' || n > INT_MAX / 10) return failed{"not a descriptor number"};
    n = n * 10 + (*p - '0');
  }
  // The standard streams have work of their own.
  if (n <= STDERR_FILENO || n > INT_MAX) return failed{"not a descriptor of its own"};
  const int fd = static_cast<int>(n);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return failed{"not open"};
  const int access = flags & O_ACCMODE;
  if (access != O_WRONLY && access != O_RDWR) return failed{"not open for writing"};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode))) {
    return failed{"neither a pipe nor a file"};
  }
  const int fd_flags = fcntl(fd, F_GETFD);
  if (fd_flags < 0 || fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0) return failed{std::strerror(errno)};
  return fd;
}

void forget_variable(const char* name) { unsetenv(name); }

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

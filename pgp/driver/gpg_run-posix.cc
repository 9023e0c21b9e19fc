// gpg as a child process: started as vfork starts one (on Linux, clone
// sharing this program's memory, on a stack of its own) and execv'd with
// its descriptors placed at fixed numbers; poll over its pipes, waitpid
// for its end.
#include "driver/gpg_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#ifdef __linux__
#include <sched.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include "base/exit_codes.h"
#include "base/names.h"
#include "driver/child_signals.h"
#include "driver/gpg_session.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// The descriptors gpg is given for its status lines and its answers.
constexpr int child_status_fd = 3;
constexpr int child_command_fd = 4;

}  // namespace

std::string program_along_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string found;
  search_program(name, path && *path ? path : "/usr/local/bin:/usr/bin:/bin",
                 [&](const std::string& candidate) {
                   struct stat st {};
                   if (access(candidate.c_str(), X_OK) != 0 || stat(candidate.c_str(), &st) != 0 ||
                       !S_ISREG(st.st_mode)) {
                     return ENOENT;
                   }
                   found = candidate.front() == '/' ? candidate : absolute_path(candidate);
                   return 0;
                 });
  return found;
}

namespace {

struct pipe_pair {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  ~pipe_pair() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

void close_end(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// What the child needs, all made before it starts.
struct child_start {
  const char* program;
  char* const* argv;
  int sources[5];  // gpg's standard input, output, status, command, log
  pid_t parent;
};

// In the child: puts each source at its fixed descriptor, which stays open
// across exec. Every source is first moved above the fixed numbers, so that
// no dup2 overwrites a source still to be placed. The child may share this
// program's memory until execv: only system calls here, no allocation;
// nothing of the address checker either, which knows no such stack.
[[noreturn, gnu::no_sanitize_address]] void exec_gpg(child_start& start) {
#ifdef __linux__
  // gpg must not go on for nobody when this program is gone.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != start.parent) _exit(127);
#endif
  int* sources = start.sources;
  for (int i = 0; i < 5; ++i) {
    if (sources[i] >= 0 && sources[i] <= child_command_fd) sources[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 10);
  }
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  // gpg's log goes to this program, which names its last line in a
  // failure: the report to the user is this program's.
  const int targets[5] = {0, 1, child_status_fd, child_command_fd, 2};
  for (int i = 0; i < 5; ++i) {
    const int from = sources[i] >= 0 ? sources[i] : null_fd;
    if (from < 0 || dup2(from, targets[i]) < 0) _exit(127);
  }
  // Signals stay blocked (blocked before the start) until the
  // dispositions are gpg's own.
  child_signals_to_default();
  execv(start.program, start.argv);
  _exit(127);
}

#ifdef __linux__
[[gnu::no_sanitize_address]] int child_main(void* start) { exec_gpg(*static_cast<child_start*>(start)); }
#endif

// Starts the child; its pid, or -1 with errno. On Linux nothing of this
// program is copied for a child that only execs: a fork's page tables and
// the copies on write after it cost more than a small gpg run's own work.
pid_t start_child(child_start& start) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
#ifdef __linux__
  constexpr std::size_t stack_size = 64 * 1024;
  const std::unique_ptr<char[]> stack(new char[stack_size]);
  // This thread waits until the child has exec'd (CLONE_VFORK).
  const pid_t child = clone(child_main, stack.get() + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
#else
  const pid_t child = fork();
  if (child == 0) exec_gpg(start);
#endif
  const int start_error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = start_error;
  return child;
}

}  // namespace

std::string gpg_not_found_text() { return "gpg was not found along PATH"; }

const std::string& gpg_program() {
  static const std::string found = program_along_path("gpg");
  return found;
}

std::string abnormal_end_text(int value) { return "gpg was killed by signal " + std::to_string(value); }

struct gpg_process::state {
  pipe_pair status, command, output, input, errors;
  bool feeding = false;  // gpg's input is fed from job.on_input
  pid_t child = -1;
};

gpg_process::gpg_process() : s_(std::make_unique<state>()) {}
gpg_process::~gpg_process() = default;

step gpg_process::start(const std::string& program, const gpg_job& job) {
  state& s = *s_;
  s.feeding = job.input_fd < 0 && job.on_input;
  if (!s.status.open() || !s.command.open() || (job.output_fd < 0 && !s.output.open()) ||
      (s.feeding && !s.input.open()) || !s.errors.open()) {
    return failure{exit_other, std::string("cannot make a pipe: ") + std::strerror(errno)};
  }
  std::vector<std::string> args =
      gpg_arguments(job, std::to_string(child_status_fd), std::to_string(child_command_fd));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  child_start start{program.c_str(),
                    argv.data(),
                    {s.feeding ? s.input.read : job.input_fd, job.output_fd >= 0 ? job.output_fd : s.output.write,
                     s.status.write, s.command.read, s.errors.write},
                    getpid()};
  s.child = start_child(start);
  if (s.child < 0) return failure{exit_other, std::string("cannot start gpg: ") + std::strerror(errno)};
  close_end(s.status.write);
  close_end(s.command.read);
  close_end(s.output.write);
  close_end(s.input.read);
  close_end(s.errors.write);
  if (s.feeding) fcntl(s.input.write, F_SETFL, fcntl(s.input.write, F_GETFL) | O_NONBLOCK);
  return std::nullopt;
}

bool gpg_process::answer(std::string_view line) {
  return s_->command.write >= 0 && write_fully(s_->command.write, line);
}

void gpg_process::give_up() { close_end(s_->command.write); }

void gpg_process::pump(const gpg_job& job, gpg_session& session) {
  state& s = *s_;
  std::string_view pending;  // fed to gpg, not yet taken
  bool input_done = !s.feeding;
  char buffer[65536];
  while (s.status.read >= 0 || s.output.read >= 0 || s.errors.read >= 0) {
    if (!input_done && pending.empty()) {
      pending = job.on_input();
      if (pending.empty()) {
        input_done = true;
        close_end(s.input.write);
      }
    }
    pollfd fds[4];
    nfds_t n = 0;
    if (s.status.read >= 0) fds[n++] = {s.status.read, POLLIN, 0};
    if (s.errors.read >= 0) fds[n++] = {s.errors.read, POLLIN, 0};
    if (s.output.read >= 0) fds[n++] = {s.output.read, POLLIN, 0};
    if (s.input.write >= 0) fds[n++] = {s.input.write, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd == s.input.write) {
        if (!(fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
        const ssize_t put = write(s.input.write, pending.data(), pending.size());
        if (put > 0) {
          pending.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
          // gpg stopped reading: what it has is all it gets.
          input_done = true;
          pending = {};
          close_end(s.input.write);
        }
        continue;
      }
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      int& source = fds[i].fd == s.status.read ? s.status.read
                    : fds[i].fd == s.errors.read ? s.errors.read
                                                 : s.output.read;
      if (got <= 0) {
        close_end(source);
        continue;
      }
      const std::string_view piece(buffer, static_cast<std::size_t>(got));
      if (&source == &s.status.read) session.status(piece);
      else if (&source == &s.errors.read) session.log(piece);
      else session.output(piece);
    }
  }
}

gpg_end gpg_process::finish(gpg_session& session) {
  state& s = *s_;
  session.finish();
  close_end(s.command.write);
  close_end(s.input.write);
  gpg_end end;
  int wait_status = 0;
  while (waitpid(s.child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      end.error = "gpg's end could not be learned";
      return end;
    }
  }
  end.started = true;
  end.last_message = session.last_message();
  end.exited = WIFEXITED(wait_status);
  end.value = end.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  return end;
}

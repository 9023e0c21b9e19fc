#include "driver/gpg_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>

#include "cli/names.h"
#include "output/printable.h"
#include "output/support.h"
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

// In the child: puts from at descriptor to, which stays open across exec.
// Every source is first moved above the fixed numbers, so that no dup2
// overwrites a source still to be placed.
[[noreturn]] void exec_gpg(const std::string& program, std::vector<char*>& argv, int in, int out,
                           int status, int command, int log, pid_t parent) {
#ifdef __linux__
  // gpg must not go on for nobody when this program is gone.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
#else
  (void)parent;
#endif
  int sources[5] = {in, out, status, command, log};
  for (int& fd : sources) {
    if (fd >= 0 && fd <= child_command_fd) fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  }
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  // gpg's log goes to this program, which names its last line in a
  // failure: the report to the user is this program's.
  const int targets[5] = {0, 1, child_status_fd, child_command_fd, 2};
  for (int i = 0; i < 5; ++i) {
    const int from = sources[i] >= 0 ? sources[i] : null_fd;
    if (from < 0 || dup2(from, targets[i]) < 0) _exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(sig, SIG_DFL);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

const std::string& gpg_program() {
  static const std::string found = program_along_path("gpg");
  return found;
}

std::string gnupg_home() {
  const char* env = std::getenv("GNUPGHOME");
  if (env && *env) return env;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.gnupg";
}

std::string default_keyring_path() {
  const std::string dir = gnupg_home();
  struct stat st {};
  const std::string kbx = dir + "/pubring.kbx";
  const std::string gpg = dir + "/pubring.gpg";
  if (stat(kbx.c_str(), &st) != 0 && stat(gpg.c_str(), &st) == 0) return gpg;
  return kbx;
}

gpg_engine gpg2_engine(std::vector<std::string> options, std::string label) {
  gpg_engine engine;
  engine.program = gpg_program();
  engine.options = std::move(options);
  engine.label = label.empty() ? default_keyring_path() : std::move(label);
  return engine;
}

std::string gpg_end::failure(bool any_exit) const {
  if (!started) return error.empty() ? "gpg could not be started" : error;
  if (!exited) return "gpg was killed by signal " + std::to_string(value);
  if (value == 127) return "gpg could not be started";
  if (!any_exit && value != 0) {
    std::string why = "gpg ended with exit code " + std::to_string(value);
    if (!last_message.empty()) why += ": " + printable_name(last_message);
    return why;
  }
  return {};
}

std::string_view input_feed::operator()() {
  if (fd_ < 0) return at_++ == 0 ? text_ : std::string_view();
  const std::uint64_t from = begin_ + at_;
  if (from >= end_) return {};
  auto bytes = bytes_at(fd_, from, std::min<std::uint64_t>(end_, from + (1 << 18)));
  if (!bytes) return {};  // gpg then finds its input cut short
  chunk_ = std::move(*bytes);
  at_ += chunk_.size();
  return chunk_;
}

void line_splitter::feed(std::string_view piece) {
  for (;;) {
    const auto end = piece.find('\n');
    if (end == std::string_view::npos) break;
    if (partial_.empty()) {
      each_(piece.substr(0, end));
    } else {
      partial_.append(piece.substr(0, end));
      each_(partial_);
      partial_.clear();
    }
    piece.remove_prefix(end + 1);
  }
  partial_.append(piece);
}

void line_splitter::finish() {
  if (!partial_.empty()) each_(partial_);
  partial_.clear();
}

bool parse_status_line(std::string_view line, gpg_status& status) {
  constexpr std::string_view prefix = "[GNUPG:] ";
  if (!line.starts_with(prefix)) return false;
  line.remove_prefix(prefix.size());
  const auto blank = line.find(' ');
  status = {line.substr(0, blank),
            blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1)};
  return true;
}

gpg_end run_gpg(const gpg_engine& engine, const gpg_job& job) {
  if (engine.program.empty() && !engine.missing.empty()) {
    gpg_end end;
    end.error = engine.missing;
    return end;
  }
  gpg_job full = job;
  full.args = engine.options;
  full.args.insert(full.args.end(), job.args.begin(), job.args.end());
  return run_gpg(engine.program, full);
}

gpg_end run_gpg(const std::string& program, const gpg_job& job) {
  gpg_end end;
  if (program.empty()) {
    end.error = "gpg was not found along PATH";
    return end;
  }
  pipe_pair status, command, output, input, errors;
  const bool feeding = job.input_fd < 0 && job.on_input;
  if (!status.open() || !command.open() || (job.output_fd < 0 && !output.open()) ||
      (feeding && !input.open()) || !errors.open()) {
    end.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return end;
  }
  std::vector<std::string> args = {
      "gpg", "--status-fd", std::to_string(child_status_fd), "--command-fd",
      std::to_string(child_command_fd), "--no-tty", "--charset", "utf8",
      "--exit-on-status-write-error"};
  args.insert(args.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    end.error = std::string("cannot start gpg: ") + std::strerror(errno);
    return end;
  }
  if (child == 0) {
    exec_gpg(program, argv, feeding ? input.read : job.input_fd, job.output_fd >= 0 ? job.output_fd : output.write,
             status.write, command.read, errors.write, parent);
  }
  end.started = true;
  close_end(status.write);
  close_end(command.read);
  close_end(output.write);
  close_end(input.read);
  close_end(errors.write);
  std::string last_message;
  line_splitter log_lines([&](std::string_view line) {
    if (line.starts_with("gpg: ")) line.remove_prefix(5);
    if (job.on_log) job.on_log(line);
    while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line.empty()) return;
    last_message.assign(line.substr(0, 512));
  });
  if (feeding) fcntl(input.write, F_SETFL, fcntl(input.write, F_GETFL) | O_NONBLOCK);
  std::string_view pending;  // fed to gpg, not yet taken
  bool input_done = !feeding;

  line_splitter status_lines([&](std::string_view line) {
    gpg_status st;
    if (!parse_status_line(line, st)) return;
    if (job.on_status) job.on_status(st);
    if (!st.keyword.starts_with("GET_")) return;
    std::optional<secret_buffer> answer = job.on_question ? job.on_question(st) : std::nullopt;
    if (!answer || command.write < 0) {
      close_end(command.write);
      return;
    }
    // gpg may have ended meanwhile: it then takes no answer at all.
    if (!write_fully(command.write, answer->line())) close_end(command.write);
  });

  char buffer[65536];
  while (status.read >= 0 || output.read >= 0 || errors.read >= 0) {
    if (!input_done && pending.empty()) {
      pending = job.on_input();
      if (pending.empty()) {
        input_done = true;
        close_end(input.write);
      }
    }
    pollfd fds[4];
    nfds_t n = 0;
    if (status.read >= 0) fds[n++] = {status.read, POLLIN, 0};
    if (errors.read >= 0) fds[n++] = {errors.read, POLLIN, 0};
    if (output.read >= 0) fds[n++] = {output.read, POLLIN, 0};
    if (input.write >= 0) fds[n++] = {input.write, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd == input.write) {
        if (!(fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
        const ssize_t put = write(input.write, pending.data(), pending.size());
        if (put > 0) {
          pending.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
          // gpg stopped reading: what it has is all it gets.
          input_done = true;
          pending = {};
          close_end(input.write);
        }
        continue;
      }
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      int& source = fds[i].fd == status.read ? status.read
                    : fds[i].fd == errors.read ? errors.read
                                               : output.read;
      if (got <= 0) {
        close_end(source);
        continue;
      }
      const std::string_view piece(buffer, static_cast<std::size_t>(got));
      if (&source == &status.read) status_lines.feed(piece);
      else if (&source == &errors.read) log_lines.feed(piece);
      else if (job.on_output) job.on_output(piece);
    }
  }
  status_lines.finish();
  log_lines.finish();
  close_end(command.write);
  close_end(input.write);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      end.exited = false;
      end.value = 0;
      end.error = "gpg's end could not be learned";
      end.started = false;
      return end;
    }
  }
  end.last_message = std::move(last_message);
  end.exited = WIFEXITED(wait_status);
  end.value = end.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  return end;
}

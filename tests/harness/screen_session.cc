/*
 * Runs a program on a pseudo-terminal and lets a test type to it, wait for it and look at its
 * screen. start() forks the child on the slave side; after that the waits call pump(), which polls
 * the master, reaps the child, appends the raw bytes to output_ and feeds them to vterm, whose
 * cells the screen getters read. Nothing is read in the background, so the screen moves on only
 * while a wait runs. master_ at -1 means no open terminal, and reaped_ marks the point after which
 * pid_ must not be signalled.
 */
#include "harness/screen_session.h"

#include "console/glyphs.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef SEALKIT_BINARY
#error "SEALKIT_BINARY must name the sealkit executable under test"
#endif

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

// The lead byte's high bits give the sequence's length and each later byte carries six bits.
// U+250C takes the three-byte branch: 0xE0|2, 0x80|0x14, 0x80|0x0C, which is E2 94 8C.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The default test comes first because vterm marks a default colour with a flag beside its indexed
// or RGB form. RGB values start at 1000, so they cannot collide with palette indices 0 to 255 or
// with colour_default.
int colour_index(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
    return colour_default;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  // Only 24-bit colour arrives as RGB; the system never sets one.
  return 1000 + ((c.rgb.red << 16) | (c.rgb.green << 8) | c.rgb.blue);
}

std::string quote_bytes(std::string_view bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    // Doubling the backslash keeps a literal \x1B in the output distinct from an escaped byte 27.
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch >= 32 && ch < 127) {
      out += static_cast<char>(ch);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", ch);
      out += buf;
    }
  }
  return out;
}

// Returns an empty string exactly when the flag words and control characters compared here are
// equal; terminal_as_found() takes that as success. A change of a listed flag shows twice, by name
// and in the octal word, while an unlisted flag shows in the octal word alone.
std::string flag_differences(const termios& a, const termios& b) {
  std::ostringstream out;
  struct flag {
    const char* name;
    tcflag_t termios::*field;
    tcflag_t bit;
  };
  static const flag flags[] = {
      {"ICANON", &termios::c_lflag, ICANON}, {"ECHO", &termios::c_lflag, ECHO},
      {"ISIG", &termios::c_lflag, ISIG},     {"IEXTEN", &termios::c_lflag, IEXTEN},
      {"ECHOE", &termios::c_lflag, ECHOE},   {"ECHOK", &termios::c_lflag, ECHOK},
      {"ECHONL", &termios::c_lflag, ECHONL}, {"ICRNL", &termios::c_iflag, ICRNL},
      {"IXON", &termios::c_iflag, IXON},     {"INLCR", &termios::c_iflag, INLCR},
      {"IGNCR", &termios::c_iflag, IGNCR},   {"ISTRIP", &termios::c_iflag, ISTRIP},
      {"OPOST", &termios::c_oflag, OPOST},   {"ONLCR", &termios::c_oflag, ONLCR},
  };
  for (const flag& f : flags) {
    bool was = a.*f.field & f.bit, now = b.*f.field & f.bit;
    if (was != now) out << " " << f.name << (was ? " was on, now off;" : " was off, now on;");
  }
  if (a.c_iflag != b.c_iflag) out << " c_iflag " << std::oct << a.c_iflag << "->" << b.c_iflag;
  if (a.c_oflag != b.c_oflag) out << " c_oflag " << std::oct << a.c_oflag << "->" << b.c_oflag;
  if (a.c_cflag != b.c_cflag) out << " c_cflag " << std::oct << a.c_cflag << "->" << b.c_cflag;
  if (a.c_lflag != b.c_lflag) out << " c_lflag " << std::oct << a.c_lflag << "->" << b.c_lflag;
  // std::oct sticks to the stream, so without this the control characters below would be printed
  // in octal.
  out << std::dec;
  for (int i = 0; i < NCCS; ++i)
    if (a.c_cc[i] != b.c_cc[i])
      out << " c_cc[" << i << "] " << int(a.c_cc[i]) << "->" << int(b.c_cc[i]);
  return out.str();
}

// Ignores case and accepts both spellings: "C.UTF-8" and "en_US.utf8" match, plain "C" does not.
bool locale_says_utf8(std::string_view locale) {
  std::string lower;
  for (char ch : locale) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

void vterm_reply(const char* bytes, size_t len, void* user) {
  // The terminal's answers to queries go back to the program, as a real
  // terminal's would.
  int fd = *static_cast<int*>(user);
  // user points at master_ itself, so the descriptor is looked up at each reply: after hang_up()
  // it is -1 and the reply is dropped. A failed write drops the rest of the reply.
  if (fd >= 0) {
    while (len > 0) {
      ssize_t n = ::write(fd, bytes, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes += n;
      len -= static_cast<size_t>(n);
    }
  }
}

}  // namespace

program_end exited_with(int code) { return {program_end::how::exited, code}; }
program_end killed_by(int signal) { return {program_end::how::signalled, signal}; }

bool ended_by_signal(const program_end& status, int signal) {
  // For SIGINT, number 2, this accepts both a death by signal 2 and exit code 130.
  return status == killed_by(signal) || status == exited_with(128 + signal);
}

std::ostream& operator<<(std::ostream& out, const program_end& status) {
  switch (status.kind) {
    case program_end::how::not_ended: return out << "not ended";
    case program_end::how::exited: return out << "exit code " << status.value;
    case program_end::how::signalled:
      return out << "killed by signal " << status.value << " (" << strsignal(status.value) << ")";
  }
  return out;
}

namespace {
// The unprivileged user and group that run_unprivileged runs the program as.
constexpr uid_t nobody = 65534;
}  // namespace

screen_session::screen_session() : screen_session(SEALKIT_BINARY) {}

screen_session::screen_session(const std::string& program) {
  // mkdtemp writes the chosen name over the six X characters, so the templates must be writable
  // arrays and not string literals.
  char dir_template[] = "/tmp/sealkit-test-XXXXXX";
  char report_template[] = "/tmp/sealkit-reports-XXXXXX";
  if (!mkdtemp(dir_template) || !mkdtemp(report_template)) {
    // On this early return dir_ and report_dir_ stay empty and vt_ stays null, which is why the
    // destructor tests each of them.
    ADD_FAILURE() << "cannot make a temporary folder: " << std::strerror(errno);
    return;
  }
  dir_ = dir_template;
  report_dir_ = report_template;
  std::error_code ec;
  fs::create_directory(dir_ + "/doubles", ec);
  fs::copy_file(program, dir_ + "/sealkit", ec);
  if (ec) ADD_FAILURE() << "cannot copy " << program << ": " << ec.message();
  ::chmod((dir_ + "/sealkit").c_str(), 0755);

  env_["PATH"] = dir_ + "/doubles:/usr/local/bin:/usr/bin:/bin";
  env_["HOME"] = dir_;
  env_["TERM"] = "xterm";
  env_["LANG"] = "C.UTF-8";
  env_["LC_ALL"] = "C.UTF-8";
  // Reports go outside the test folder, where the destructor looks for them.
  env_["ASAN_OPTIONS"] = "log_path=" + report_dir_ + "/asan:halt_on_error=1:abort_on_error=0";
  env_["UBSAN_OPTIONS"] =
      "log_path=" + report_dir_ + "/ubsan:halt_on_error=1:print_stacktrace=1:print_summary=1";

  vt_ = vterm_new(rows, cols);
  // Always UTF-8: a code page 437 terminal is emulated by translating the
  // bytes before they reach vterm (see feed).
  vterm_set_utf8(vt_, 1);
  // Passes the address of master_, not its value, because the terminal is opened only in start().
  // The address stays valid since a session cannot be copied.
  vterm_output_set_callback(vt_, vterm_reply, &master_);
  VTermState* state = vterm_obtain_state(vt_);
  // Keeps vterm from moving bold text in colours 0 to 7 up to 8 to 15, so that bold red still
  // reads as fg 1.
  vterm_state_set_bold_highbright(state, 0);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

// The child is killed and reaped before the report folder is read, so no report is still being
// written by it. The folders go last, after their contents have been turned into test failures.
screen_session::~screen_session() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Waits without a time limit, which is short after SIGKILL, and leaves no zombie behind.
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  if (vt_) vterm_free(vt_);

  std::error_code ec;
  if (!report_dir_.empty()) {
    for (const auto& entry : fs::directory_iterator(report_dir_, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      ADD_FAILURE() << "sanitizer report " << entry.path().filename() << ":\n" << text.str();
    }
    fs::remove_all(report_dir_, ec);
  }
  // With ASan and UBSan together, UBSan ignores log_path and reports on
  // standard error, which is the terminal.
  for (std::string_view mark : {"runtime error: ", "Sanitizer: ", "==ERROR: "}) {
    if (auto at = output_.find(mark); at != std::string::npos) {
      // Backs up from the mark to the start of its line, so that the source position printed
      // before "runtime error: " is shown too. If no line end comes before it, the text starts at
      // byte 0; at most 2000 bytes are quoted.
      std::size_t from = output_.rfind('\n', at);
      from = from == std::string::npos ? 0 : from + 1;
      ADD_FAILURE() << "sanitizer report on the terminal:\n" << output_.substr(from, 2000);
      break;
    }
  }
  const char* keep = std::getenv("SEALKIT_KEEP_TEST_DIRS");
  // The folder is removed when the variable is unset, empty or "0"; any other value keeps it.
  if (!dir_.empty() && !(keep && *keep && std::string_view(keep) != "0"))
    fs::remove_all(dir_, ec);
}

std::string screen_session::path(std::string_view name) const {
  if (!name.empty() && name.front() == '/') return std::string(name);
  return dir_ + "/" + std::string(name);
}

void screen_session::write_config(std::string_view editor, std::string_view speller,
                                  std::string_view pgp, std::string_view keyring) {
  std::string text;
  for (std::string_view line : {editor, speller, pgp, keyring}) {
    text += line;
    text += '\n';
  }
  write_file("sealkit.cfg", text);
}

void screen_session::write_file(std::string_view name, std::string_view bytes, mode_t mode) {
  std::string p = path(name);
  // open() uses mode only for a file it creates, and cuts it by the umask. The fchmod below sets
  // the exact bits in both cases, so a double really gets 0755.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    ADD_FAILURE() << "cannot write " << p << ": " << std::strerror(errno);
    return;
  }
  ::fchmod(fd, mode);
  std::size_t done = 0;
  // write() may take only part of the bytes, so done counts what has gone out and the loop sends
  // the rest.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot write " << p << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string screen_session::read_file(std::string_view name) const {
  std::string p = path(name);
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << p;
    return {};
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool screen_session::file_exists(std::string_view name) const {
  struct stat st;
  return ::lstat(path(name).c_str(), &st) == 0;
}

std::string screen_session::make_double(std::string_view name, std::string_view body) {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + path(std::string(name) + ".args") +
                       "'\n" + std::string(body) + "\n";
  std::string p = path("doubles/" + std::string(name));
  write_file(p, script, 0755);
  return p;
}

calls screen_session::double_calls(std::string_view name) const {
  calls result;
  std::string args_file = path(std::string(name) + ".args");
  std::ifstream in(args_file, std::ios::binary);
  // The script creates the file on its first run, so a missing file means no calls and is not a
  // failure.
  if (!in) return result;
  std::string line;
  while (std::getline(in, line)) {
    char* end = nullptr;
    long count = std::strtol(line.c_str(), &end, 10);
    // The whole line must be a number that is not negative. Anything else means the reader has
    // lost its place between records, for instance after an argument with a line end, so it stops
    // there.
    if (line.empty() || *end != '\0' || count < 0) {
      ADD_FAILURE() << args_file << ": expected an argument count, got \"" << line << "\"";
      break;
    }
    std::vector<std::string> args;
    for (long i = 0; i < count && std::getline(in, line); ++i) args.push_back(line);
    if (static_cast<long>(args.size()) != count) ADD_FAILURE() << args_file << " is cut short";
    result.push_back(std::move(args));
  }
  return result;
}

void screen_session::set_env(std::string_view name, std::string_view value) {
  env_[std::string(name)] = std::string(value);
}

void screen_session::unset_env(std::string_view name) { env_.erase(std::string(name)); }

void screen_session::set_locale(std::string_view locale) {
  set_env("LANG", locale);
  set_env("LC_ALL", locale);
  // feed() looks at this flag for each piece of output, to choose between raw bytes and code page
  // 437.
  cp437_terminal_ = !locale_says_utf8(locale);
}

void screen_session::set_stdin_file(std::string_view name) { stdin_file_ = path(name); }

void screen_session::start(const std::vector<std::string>& args) {
  if (pid_ > 0) {
    ADD_FAILURE() << "start() called twice";
    return;
  }
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::string program = program_.empty() ? path("sealkit") : program_;
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers, and those in envp, point into the strings' own storage. They are taken only
  // once the string vectors are complete, because growing a vector may move its strings.
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env_) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Decided in the parent, so the folders are handed over before the child needs them: mkdtemp
  // makes them with mode 0700, and user 65534 could not enter them otherwise. The files inside
  // keep their owner.
  const bool drop = unprivileged_ && ::geteuid() == 0;
  if (drop) {
    for (const std::string& folder : {dir_, report_dir_}) {
      if (::chown(folder.c_str(), nobody, nobody) != 0)
        ADD_FAILURE() << "cannot hand " << folder << " over: " << std::strerror(errno);
    }
  }

  int slave = -1;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(window_rows_);
  size.ws_col = static_cast<unsigned short>(window_cols_);
  // Opened before fork so that both sides share it. The mode saved below is read before the child
  // exists, so the program cannot have changed it yet.
  if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::tcgetattr(slave, &start_mode_);

  // The parent closes its copy of the slave after the fork. While it held one, reading the master
  // would not end with EIO and pump() would never see the output's end.
  pid_ = ::fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(slave);
    return;
  }
  if (pid_ == 0) {
    ::close(master_);
    // login_tty, spelt out: <utmp.h> would bring a struct of the same name
    // as ours.
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
    if (::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0) _exit(126);
    // A slave that already is 0, 1 or 2 must stay open, as it is one of the standard descriptors.
    if (slave > 2) ::close(slave);
    // Comes after the dup2 calls, so the file replaces only descriptor 0, and before the change of
    // user, so it is opened with the test's own rights.
    if (!stdin_file_.empty()) {
      int in = ::open(stdin_file_.c_str(), O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0) _exit(126);
      if (in != 0) ::close(in);
    }
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. If any step fails the child exits with 126 and does not go on as root.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 ||
                 ::setuid(nobody) != 0))
      _exit(126);
    if (::chdir(dir_.c_str()) != 0) _exit(126);
    // Blocked and ignored signals outlive execve. Without this reset the program would inherit
    // whatever the test runner had set, and signals sent by a test might do nothing.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTSTP})
      ::signal(sig, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the destructors and stdio buffers copied from
    // the parent, which would otherwise remove the folders or print text twice. 127 tells this
    // apart from the 126 of a failed set-up.
    _exit(127);
  }
  ::close(slave);
}

// The one place where output is read. False means that no bytes came: a timeout, an interruption
// or the output's end; output_ended_ and running() tell these apart.
bool screen_session::pump(int wait_ms) {
  if (master_ < 0 || output_ended_) {
    if (wait_ms > 0 && running()) {
      // Nothing to read any more; just give the program time to end.
      pollfd none{};
      ::poll(&none, 0, wait_ms);
    }
    reap(false);
    return false;
  }
  pollfd p{master_, POLLIN, 0};
  int r = ::poll(&p, 1, wait_ms);
  // Done on each call, also when nothing came, so that an exit is noticed while output is still
  // left to read.
  reap(false);
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return false;
  if (n <= 0) {
    // EIO: every slave descriptor is closed, so the program and all it
    // started have gone.
    output_ended_ = true;
    return false;
  }
  // The raw bytes are kept before any translation, so offsets from output_size() count what the
  // program really wrote, whatever the locale.
  output_.append(buf, static_cast<std::size_t>(n));
  feed(buf, static_cast<std::size_t>(n));
  return true;
}

void screen_session::feed(const char* bytes, std::size_t n) {
  if (!cp437_terminal_) {
    // A piece may end inside a UTF-8 character or an escape sequence; vterm keeps the unfinished
    // part until the next piece.
    vterm_input_write(vt_, bytes, n);
    return;
  }
  // A terminal that shows the raw bytes the way the system's own console
  // does: code page 437.
  const std::string shown = cp437_to_utf8(std::string_view(bytes, n));
  vterm_input_write(vt_, shown.data(), shown.size());
}

void screen_session::reap(bool wait) {
  // After a successful wait the kernel may give the number to another process, so the child is
  // waited for only once. running() turns false with reaped_, which guards the kill calls.
  if (pid_ <= 0 || reaped_) return;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, 0 means that the child is still running; status_ then stays not_ended.
  if (r != pid_) return;
  reaped_ = true;
  if (WIFEXITED(st))
    status_ = exited_with(WEXITSTATUS(st));
  else if (WIFSIGNALED(st))
    status_ = killed_by(WTERMSIG(st));
}

testing::AssertionResult screen_session::wait_until(const std::function<bool()>& condition,
                                                    std::string_view what, int timeout_ms) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // Tested before the deadline, so even a timeout of 0 gets one look.
    if (condition()) return testing::AssertionSuccess();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
                    .count();
    if (left <= 0) break;
    bool ended = output_ended_ || master_ < 0;
    // Both are needed: an ended program may have left output unread, and closed output does not
    // mean that the program has ended.
    if (ended && !running()) {
      // Nothing more can come.
      if (condition()) return testing::AssertionSuccess();
      return missed(std::string(what) + " (the program has ended)");
    }
    // The cap of 50 ms lets a condition that does not depend on output, such as a file appearing,
    // be checked again soon.
    pump(static_cast<int>(std::min<long long>(left, 50)));
  }
  return missed(std::string(what) + " (after " + std::to_string(timeout_ms) + " ms)");
}

testing::AssertionResult screen_session::wait_for_text(std::string_view text, int timeout_ms,
                                                       int settle_ms) {
  auto start = clock_type::now();
  auto found = wait_until([&] { return screen_contains(text); },
                          "text \"" + std::string(text) + "\" on the screen", timeout_ms);
  if (!found) return found;
  int spent = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
  // The pause gets what is left of the timeout, but at least twice settle_ms. With 10000 ms
  // allowed, the text found after 9980 and a settle_ms of 50, that is max(20, 100) = 100 ms.
  if (settle_ms > 0) return wait_quiet(settle_ms, std::max(timeout_ms - spent, settle_ms * 2));
  return found;
}

testing::AssertionResult screen_session::wait_for_output(std::string_view bytes, std::size_t from,
                                                         int timeout_ms) {
  return wait_until(
      [&] { return from <= output_.size() && output_.find(bytes, from) != std::string::npos; },
      "output \"" + quote_bytes(bytes) + "\" from byte " + std::to_string(from), timeout_ms);
}

testing::AssertionResult screen_session::wait_quiet(int quiet_ms, int timeout_ms) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  // Quiet counts from the call, not from the last output before it, so success takes at least
  // quiet_ms unless the program has ended.
  auto last = clock_type::now();
  while (true) {
    auto now = clock_type::now();
    if (now - last >= std::chrono::milliseconds(quiet_ms)) return testing::AssertionSuccess();
    if ((output_ended_ || master_ < 0) && !running()) return testing::AssertionSuccess();
    if (now >= deadline) break;
    auto until_quiet = last + std::chrono::milliseconds(quiet_ms) - now;
    auto wait = std::min(until_quiet, deadline - now);
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
    // Rounding down to whole milliseconds can give 0, which would make the loop spin; 1 ms is the
    // least wait. Only a pump() that read something restarts the pause.
    if (pump(std::max(ms, 1))) last = clock_type::now();
  }
  return missed("a pause of " + std::to_string(quiet_ms) + " ms in the output");
}

// Goes through the conditions of a key wait one by one and returns an empty string at the first
// that fails. It takes a single look; wait_for_key_read() compares two of them.
std::string screen_session::key_wait_state() const {
  if (!running() || master_ < 0) return {};
  if (terminal_mode().c_lflag & ICANON) return {};
  // What is typed but not yet read lies in the slave side's input queue.
  const char* slave_name = ::ptsname(master_);
  if (!slave_name) return {};
  // O_NOCTTY keeps the test process from taking this as its controlling terminal. The slave is
  // opened only for the query and closed at once, since a descriptor left open would hide the
  // output's end from pump().
  int slave = ::open(slave_name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return {};
  int unread = 0;
  bool queried = ::ioctl(slave, FIONREAD, &unread) == 0;
  ::close(slave);
  if (!queried || unread != 0) return {};
  // The program itself, not a program it started, must be blocked reading.
  const std::string proc = "/proc/" + std::to_string(pid_);
  std::ifstream syscall_file(proc + "/syscall");
  // The file holds the system call's number in decimal and then its arguments in hexadecimal; a
  // running process shows a word instead, on which the extraction fails.
  long nr = -1;
  if (!(syscall_file >> nr)) return {};  // "running", or unreadable
  static const long reading[] = {
      SYS_read, SYS_pselect6, SYS_ppoll,
#ifdef SYS_poll
      SYS_poll,
#endif
#ifdef SYS_select
      SYS_select,
#endif
  };
  if (std::find(std::begin(reading), std::end(reading), nr) == std::end(reading)) return {};
  // A wait with a time limit is no wait for a key: the program is deciding
  // (an Escape alone or a sequence) or throwing away keys typed ahead of a
  // question; it reads the key with a wait that has none.
  std::string arg1, arg2, arg3;
  syscall_file >> arg1 >> arg2 >> arg3;
  // The third argument is poll's timeout in milliseconds, but for ppoll it is a pointer to the
  // time limit.
  const unsigned long long limit = std::strtoull(arg3.c_str(), nullptr, 16);
#ifdef SYS_poll
  // The cast brings back the sign: 0xffffffff becomes -1, a wait without limit, while 0x32 is 50
  // ms and is turned away.
  if (nr == SYS_poll && static_cast<int>(limit) >= 0) return {};
#endif
  // A null pointer means no limit.
  if (nr == SYS_ppoll && limit != 0) return {};
  // Its count of bytes read tells a later sample whether it moved on.
  std::ifstream io(proc + "/io");
  std::string line, rchar;
  while (std::getline(io, line))
    if (line.rfind("rchar:", 0) == 0) rchar = line;
  // A blocked read on x86-64 gives, say, "0 rchar: 5120". If the io file cannot be read, the
  // call's number alone is compared.
  return std::to_string(nr) + " " + rchar;
}

testing::AssertionResult screen_session::wait_for_key_read(int timeout_ms) {
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // Read what has come first, so that a program blocked on a full
    // terminal cannot look idle.
    while (pump(0)) {
    }
    // Typed bytes reach the input queue a moment after the write, so one
    // look may see an empty queue before they land: the same waiting state
    // twice, 20 ms apart, with nothing read in between, is the answer.
    if (std::string first = key_wait_state(); !first.empty()) {
      pump(20);
      // If the two looks differ, the loop starts afresh, until the program ends or the deadline
      // passes.
      if (key_wait_state() == first) return testing::AssertionSuccess();
    }
    if (!running()) return missed("the program to wait for a key (it has ended)");
    if (clock_type::now() >= deadline) break;
    pump(5);
  }
  return missed("the program to wait for a key (after " + std::to_string(timeout_ms) + " ms)");
}

program_end screen_session::wait_exit(int timeout_ms) {
  if (pid_ <= 0) {
    ADD_FAILURE() << "wait_exit() before start()";
    return {};
  }
  // Waits for the output's end as well as the program's, so that the last screen is complete when
  // the test looks at it.
  auto found = wait_until([&] { return !running() && (output_ended_ || master_ < 0); },
                          "the program's end", timeout_ms);
  if (!found && !running()) {
    // It ended, but something it started still holds the terminal: the
    // program's own end is what counts; read what is there.
    while (pump(100)) {
    }
    return status_;
  }
  if (!found) {
    ADD_FAILURE() << found.message();
    ::kill(pid_, SIGKILL);
    reap(true);
    // Returns an empty status although status_ now says killed by SIGKILL, so a test that expects
    // that signal cannot pass because of the harness's own kill.
    return {};
  }
  return status_;
}

void screen_session::type(std::string_view bytes) {
  if (master_ < 0) {
    ADD_FAILURE() << "typing on a terminal that is not open";
    return;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Reading here empties the output side, so a program blocked on writing can go on and take
      // its input.
      pump(10);  // the program's output may be what blocks it
      continue;
    }
    if (n <= 0) {
      ADD_FAILURE() << "cannot type: " << std::strerror(errno);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void screen_session::type_line(std::string_view text) {
  type(std::string(text) + "\r");
}

void screen_session::send_signal(int signal) {
  // Guards more than the message: before start() pid_ is -1, and kill(-1) would signal every
  // process the test may reach.
  if (!running()) {
    ADD_FAILURE() << "no running program to signal";
    return;
  }
  ::kill(pid_, signal);
}

void screen_session::set_window_size(int window_rows, int window_cols) {
  // Kept even with no terminal open, because start() hands these values to openpty.
  window_rows_ = window_rows;
  window_cols_ = window_cols;
  if (master_ < 0) return;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(window_rows);
  size.ws_col = static_cast<unsigned short>(window_cols);
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0)
    ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
}

void screen_session::hang_up() {
  if (master_ >= 0) ::close(master_);
  // pump(), type() and vterm_reply() all look at this value, so none of them touches the closed
  // descriptor or another file that has since got its number.
  master_ = -1;
}

std::string screen_session::row_text(int row) const {
  std::string text;
  // Glyphs are UTF-8 strings, so a byte offset in the result is not a column: a box-drawing
  // character takes three bytes.
  for (int c = 1; c <= cols; ++c) text += glyph(row, c);
  return text;
}

bool screen_session::screen_contains(std::string_view text) const {
  // Rows are searched one at a time, so text that wraps on to the next row is not found.
  for (int r = 1; r <= rows; ++r)
    if (row_text(r).find(text) != std::string::npos) return true;
  return false;
}

cell_state screen_session::cell(int row, int col) const {
  cell_state result;
  if (row < 1 || row > rows || col < 1 || col > cols) {
    ADD_FAILURE() << "no cell at row " << row << ", column " << col;
    return result;
  }
  VTermScreenCell c;
  // vterm counts from 0, so cell(10, 26) reads its row 9, column 25.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  if (c.chars[0] == 0) {
    result.glyph = " ";
  } else {
    // A cell holds a base character and any combining marks after it; the list ends at a zero or
    // when the array is full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i)
      append_utf8(result.glyph, c.chars[i]);
  }
  result.fg = colour_index(c.fg, true);
  result.bg = colour_index(c.bg, false);
  result.bold = c.attrs.bold;
  result.blink = c.attrs.blink;
  result.reverse = c.attrs.reverse;
  // vterm keeps a style of underline here, not a plain flag, so any style counts.
  result.underline = c.attrs.underline != 0;
  return result;
}

int screen_session::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  // vterm counts from 0, the tests from 1.
  return pos.row + 1;
}

int screen_session::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

std::string screen_session::describe_state() const {
  std::ostringstream out;
  if (pid_ <= 0)
    out << "not started";
  else if (running())
    out << "running (pid " << pid_ << ")";
  else
    out << status_;
  return out.str();
}

std::string screen_session::dump() const {
  std::ostringstream out;
  out << "screen (cursor at row " << cursor_row() << ", column " << cursor_col() << "; program "
      << describe_state() << ")\n";
  // Four blanks match the width of the "%2d |" before each row and nine more reach column 10, so
  // each digit stands over its tens column: 1 over 10, 8 over 80.
  out << "    " << std::string(9, ' ');
  for (int c = 10; c <= cols; c += 10) out << (c / 10) % 10 << std::string(9, ' ');
  out << "\n";
  for (int r = 1; r <= rows; ++r) {
    char num[8];
    std::snprintf(num, sizeof num, "%2d |", r);
    out << num << row_text(r) << "|\n";
  }
  // Shows the last 400 bytes: of 1000, those from offset 600 on.
  std::size_t tail_from = output_.size() > 400 ? output_.size() - 400 : 0;
  out << "last output: \"" << quote_bytes(std::string_view(output_).substr(tail_from)) << "\"\n";
  return out.str();
}

testing::AssertionResult screen_session::missed(std::string_view what) const {
  // The dump is taken at the moment of failure, so it shows the screen the wait gave up on.
  return testing::AssertionFailure() << "waited in vain for " << what << "\n" << dump();
}

std::string screen_session::output_since(std::size_t mark) const {
  // substr would throw for an offset past the end; a mark equal to the size gives an empty string
  // anyway.
  if (mark > output_.size()) return {};
  return output_.substr(mark);
}

termios screen_session::terminal_mode() const {
  termios mode{};
  // With no terminal open the result is all zeros, which looks like ICANON off. key_wait_state()
  // therefore checks master_ first.
  if (master_ >= 0) ::tcgetattr(master_, &mode);
  return mode;
}

testing::AssertionResult screen_session::terminal_as_found() const {
  if (master_ < 0) return testing::AssertionFailure() << "the terminal is not open";
  termios now{};
  // On Linux the master side reports the slave's mode, so this can be compared with start_mode_
  // and works after the program has closed its side.
  if (::tcgetattr(master_, &now) != 0)
    return testing::AssertionFailure() << "tcgetattr: " << std::strerror(errno);
  std::string diff = flag_differences(start_mode_, now);
  if (diff.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the terminal's mode changed:" << diff;
}

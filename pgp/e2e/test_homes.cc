/*
 * Builds a set of GnuPG homes once under a file lock, hands tests private copies of them, and runs
 * programs on those copies while collecting output and exit codes. Constructing a gnupg_home or
 * calling public_key_file triggers the preparation, which generates keys, lets owners certify each
 * other and writes a stamp last. The run functions without a terminal go through run_process,
 * which uses pipes and poll; pty_session instead forks onto a pseudo-terminal and keeps a growing
 * transcript that expect searches. Exit codes follow one scheme in both: 126 for failed set-up in
 * the child, 127 for a failed exec, 128 plus the signal number for a killed program.
 */
#include "e2e/test_homes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string cache_dir = SEALKIT_PGP_KEY_CACHE;
// Bump when the prepared homes change, so old caches are rebuilt.
const std::string cache_stamp = "homes-v2";

// Every program a test starts (gpg, gpg1, sealkit-pgp) finds the UTF-8
// locale users have, whatever the caller's: in it gpg takes a user ID's
// bytes as they are (without a locale it reads them as Latin-1), and it
// speaks English (LANGUAGE would choose a translation). Set for the test
// process, before main, so that every way of starting a program inherits it.
[[maybe_unused]] const bool test_locale_set = [] {
  setenv("LC_ALL", "C.UTF-8", 1);
  unsetenv("LANGUAGE");
  return true;
}();

// mkdtemp fills in the X's in place, so the template must be a writable array. The short path
// leaves room for the agent's sockets, as Unix socket names are limited to about 108 bytes. The
// caller removes the folder.
std::string make_short_dir() {
  char tmpl[] = "/tmp/g.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}


// What a run may do beside running: a limit on the size of the files the
// program writes (its writes beyond fail as on a full disk), and a check
// called while it runs, every few milliseconds until it returns true.
struct run_extras {
  // 0 sets no limit.
  rlim_t file_size_limit = 0;
  std::function<bool()> watch;
};

// Runs argv with extra environment, input on stdin, without a terminal.
run_result run_process(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::string& input, const run_extras& extras = {}) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the child from holding spare pipe ends: with its own copy of in_pipe[1] it
  // would never see the end of its input. The copies dup2 makes on 0, 1 and 2 do not carry the
  // flag and survive the exec.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: questions cannot reach a real one
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // Overwrites inherited values, and a later entry for the same name wins over an earlier one.
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (extras.file_size_limit > 0) {
      // Writes beyond the limit then fail with EFBIG, in gpg too.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{extras.file_size_limit, extras.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path; it returns only on failure.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends, or the reads below would never reach end
  // of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A program that exits without reading its input then makes write fail, which ends the loop
  // below, instead of killing the test. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  // Ends the program's standard input; with empty input it sees end of file at once.
  close(in_pipe[1]);
  run_result result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  bool watching = static_cast<bool>(extras.watch);
  while (open_count > 0) {
    // While watching, poll wakes after at most 2 ms so that the check runs again; once the check
    // returns true, poll blocks until there is output.
    if (watching && extras.watch()) watching = false;
    if (poll(fds, 2, watching ? 2 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A finished stream has fd -1, which poll skips. POLLHUP counts as readable because a closed
      // pipe with nothing left in it may report that alone, and the read that returns 0 is what
      // closes our end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  // Reached once both streams have ended, so a descendant that keeps them open prolongs the run
  // even after the program itself is gone.
  waitpid(pid, &status, 0);
  // Death by SIGKILL (9), for example, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void stop_agent(const std::string& home) {
  run_process({"/usr/bin/gpgconf", "--homedir", home, "--kill", "all"}, "", {}, "");
}

void must(const run_result& r, const char* what) {
  if (r.exit_code != 0) throw std::runtime_error(std::string(what) + ": " + r.err);
}

// Copies a home without the agent's sockets.
void copy_home(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  // gpg warns about a home that others can access.
  fs::permissions(to, fs::perms::owner_all);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    // Sockets are neither directories nor regular files and so fall through. copy_file throws when
    // the target exists, so the destination must be fresh.
    if (entry.is_directory()) copy_home(entry.path(), target);
    else if (entry.is_regular_file()) fs::copy_file(entry.path(), target);
  }
}

struct person {
  const char* name;
  const char* user_id;
  bool with_phrase;
};

// The order matters: prepare_cache addresses the homes made from this table by index.
const person people[] = {
    {"alice", "Alice Test <alice@example.org>", false},
    {"bob", "Bob Test <bob@example.org>", false},
    {"carol", "Carol Test <carol@example.org>", true},
    {"dave", "Dave Test <dave@example.org>", false},
};

void generate(const std::string& home, const person& p) {
  const std::string phrase = p.with_phrase ? carol_phrase : "";
  // gpg reads the pass phrase as the first line of its standard input, so each call using these
  // options must send one; a bare newline stands for an empty phrase.
  std::vector<std::string> base = {"--batch", "--pinentry-mode", "loopback", "--passphrase-fd", "0"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  must(run_gpg(home, with({"--quick-gen-key", p.user_id, "ed25519", "sign", "0"}), phrase + "\n"),
       "key generation");
  const run_result list = run_gpg(home, {"--with-colons", "--list-keys", p.user_id});
  // The first fpr record belongs to the primary key. The pattern is 13 characters long (newline,
  // "fpr", nine colons), so the 40 hex digits of the fingerprint start at at + 13.
  const auto at = list.out.find("\nfpr:::::::::");
  if (at == std::string::npos) throw std::runtime_error("no fingerprint");
  const std::string fpr = list.out.substr(at + 13, 40);
  // The primary key can only sign; encryption needs this subkey.
  must(run_gpg(home, with({"--quick-add-key", fpr, "cv25519", "encr", "0"}), phrase + "\n"),
       "subkey generation");
  // One's own key is trusted fully; gpg does not always record that itself.
  must(run_gpg(home, {"--batch", "--import-ownertrust"}, fpr + ":6:\n"), "owner trust");
  // Stored without a newline, because fingerprint() returns the file's content unchanged.
  write_text(cache_dir + "/" + p.name + ".fpr", fpr);
  const run_result pub = run_gpg(home, {"--armor", "--export", fpr});
  must(pub, "export");
  write_text(cache_dir + "/" + p.name + ".asc", pub.out);
}

// Imports the public keys of others into home, certifying those listed.
void meet(const std::string& home, const person& owner, const std::vector<std::string>& certified,
          const std::vector<std::string>& uncertified) {
  const std::string phrase = owner.with_phrase ? std::string(carol_phrase) + "\n" : "\n";
  for (const auto& other : certified) {
    // The path is put together here because public_key_file would call ensure_cache, and so
    // prepare_cache, again while the lock is held.
    must(run_gpg(home, {"--batch", "--import", cache_dir + "/" + other + ".asc"}), "import");
    // A local signature makes the key valid in this home but is left out of normal exports.
    // fingerprint() reads the .fpr file, so generate must have run for the other person first.
    must(run_gpg(home, {"--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase-fd", "0",
                        "--quick-lsign-key", fingerprint(other)},
                 phrase),
         "certification");
  }
  for (const auto& other : uncertified) {
    must(run_gpg(home, {"--batch", "--import", cache_dir + "/" + other + ".asc"}), "import");
  }
}

void prepare_cache() {
  fs::create_directories(cache_dir);
  const std::string lock_path = cache_dir + "/lock";
  // Close-on-exec also matters for the lock: an agent started by gpg would otherwise inherit the
  // descriptor and keep the lock after this process closes it.
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock key cache");
  const std::string ready = cache_dir + "/" + cache_stamp;
  // Checked under the lock: a second test process waits above, then finds the stamp and skips the
  // work.
  if (!fs::exists(ready)) {
    std::vector<std::string> made;
    for (const auto& p : people) {
      const std::string home = make_short_dir();
      made.push_back(home);
      generate(home, p);
    }
    // All keys exist by now, as each call needs the others' .asc and .fpr files. Dave gets no
    // call, since his home is not kept.
    meet(made[0], people[0], {"bob", "carol"}, {"dave"});
    meet(made[1], people[1], {"alice", "carol"}, {});
    meet(made[2], people[2], {"alice", "bob"}, {});
    made.push_back(make_short_dir());  // the empty home
    // Runs parallel to made: the four people in table order, then the empty home.
    const char* names[] = {"alice", "bob", "carol", "dave", "empty"};
    for (std::size_t i = 0; i < made.size(); ++i) {
      // Stopped before copying so that no agent is still at work in the home.
      stop_agent(made[i]);
      // Of Dave only the public key and fingerprint stay in the cache, so gnupg_home("dave") has
      // nothing to copy.
      if (std::string(names[i]) != "dave") {
        // Clears what an older stamp or an interrupted preparation left, which copy_home could not
        // write over.
        fs::remove_all(cache_dir + "/" + names[i]);
        copy_home(made[i], cache_dir + "/" + names[i]);
      }
      fs::remove_all(made[i]);
    }
    // Written last, so an interrupted preparation leaves no stamp and the next run starts over.
    write_text(ready, "ready\n");
  }
  close(lock);
}

void ensure_cache() {
  static bool done = false;
  if (!done) {
    prepare_cache();
    done = true;
  }
}

}  // namespace

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string public_key_file(const std::string& name) {
  ensure_cache();
  return cache_dir + "/" + name + ".asc";
}

// Does not prepare the cache itself, since meet calls it during preparation. A test needs a
// gnupg_home or public_key_file first, or it may get an empty string.
std::string fingerprint(const std::string& name) { return read_text(cache_dir + "/" + name + ".fpr"); }

gnupg_home::gnupg_home(const std::string& name) {
  ensure_cache();
  path_ = make_short_dir();
  copy_home(cache_dir + "/" + name, path_);
}

gnupg_home::~gnupg_home() {
  // The agent goes first, while its home still exists for gpgconf to find it.
  stop_agent(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void wait_for_keeper(const gnupg_home& home) {
  const int fd = open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Blocks while another process holds the lock. Closing the descriptor releases it again, so this
  // waits without reserving the home.
  if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + home.path());
  close(fd);
}

scratch_dir::scratch_dir() { path_ = make_short_dir(); }
scratch_dir::~scratch_dir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

run_result run_pgp(const gnupg_home& home, const std::string& cwd,
                   const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SEALKIT_PGP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, cwd, {{"GNUPGHOME", home.path()}}, "");
}

run_result opened(const gnupg_home& home, const std::string& armour, std::string& plain) {
  scratch_dir work;
  write_text(work.file("sealkit.tmp"), armour);
  // Gives msg content beforehand: if the program leaves the file alone, plain is this text and not
  // empty.
  write_text(work.file("msg"), "reply being written\n");
  run_result r = run_pgp(home, work.path(), {"+force", "sealkit.tmp", "msg"});
  plain = read_text(work.file("msg"));
  return r;
}

run_result run_pgp_with_env(const gnupg_home& home, const std::string& cwd,
                            const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argv = {SEALKIT_PGP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The home comes first, so an entry in env may replace even GNUPGHOME.
  std::vector<std::pair<std::string, std::string>> all = {{"GNUPGHOME", home.path()}};
  all.insert(all.end(), env.begin(), env.end());
  return run_process(argv, cwd, all, "");
}

run_result run_pgp_with_file_limit(const gnupg_home& home, const std::string& cwd,
                                   const std::vector<std::string>& args, std::size_t limit) {
  std::vector<std::string> argv = {SEALKIT_PGP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, cwd, {{"GNUPGHOME", home.path()}}, "",
                     {static_cast<rlim_t>(limit), {}});
}

namespace {

// Returns an empty string when the process has ended or its file may not be read, so the searches
// below simply fail to match.
std::string proc_file(const std::string& pid, const char* name) {
  std::ifstream in("/proc/" + pid + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A running gpg of this home with option among its arguments, or 0.
pid_t gpg_of_home(const gnupg_home& home, const std::string& option) {
  // Entries in environ end in a NUL. Including it keeps /tmp/g.abc from matching a longer path
  // that starts the same way.
  const std::string home_entry = std::string("GNUPGHOME=") + home.path() + '\0';
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    // Compares the program actually running, whatever its argv[0] says. An unreadable link gives
    // an empty path and is passed over.
    if (fs::read_symlink(entry.path() / "exe", link_ec).filename() != "gpg") continue;
    // The NUL put in front lets the first argument match like the others. With NULs on both sides,
    // "--sign" does not match "--sign-key".
    const std::string args = '\0' + proc_file(pid, "cmdline");
    if (args.find('\0' + option + '\0') == std::string::npos) continue;
    if (('\0' + proc_file(pid, "environ")).find('\0' + home_entry) == std::string::npos) continue;
    return static_cast<pid_t>(std::stol(pid));
  }
  return 0;
}

}  // namespace

run_result run_pgp_killing_gpg(const gnupg_home& home, const std::string& cwd,
                               const std::vector<std::string>& args, const std::string& option,
                               bool& killed) {
  killed = false;
  std::vector<std::string> argv = {SEALKIT_PGP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  run_extras extras;
  // Capturing by reference is sound because run_process returns before these variables go. A gpg
  // that ends between two checks is missed; the search then continues, and killed stays false if
  // none is ever hit.
  extras.watch = [&] {
    const pid_t gpg = gpg_of_home(home, option);
    if (gpg > 0 && kill(gpg, SIGKILL) == 0) killed = true;
    return killed;
  };
  return run_process(argv, cwd, {{"GNUPGHOME", home.path()}}, "", extras);
}

run_result run_gpg(const std::string& home, const std::vector<std::string>& args,
                   const std::string& input) {
  std::vector<std::string> argv = {"/usr/bin/gpg", "--homedir", home};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, "", {}, input);
}

run_result run_command(const std::vector<std::string>& argv, const std::string& input) {
  return run_process(argv, "", {}, input);
}

pty_session::pty_session(const gnupg_home& home, const std::string& cwd,
                         const std::vector<std::string>& args, const std::string& stdout_file,
                         std::size_t file_limit) {
  // The child gets a new session with the terminal as its controlling one and as descriptors 0, 1
  // and 2; the parent keeps the other side in fd_.
  const pid_t pid = forkpty(&fd_, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (file_limit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // Moves standard output alone: input and errors stay on the terminal, and the transcript then
    // lacks what went to the file.
    if (!stdout_file.empty()) {
      const int out = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0) _exit(126);
      dup2(out, 1);
    }
    setenv("GNUPGHOME", home.path().c_str(), 1);
    std::vector<std::string> argv = {SEALKIT_PGP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  pid_ = pid;
}

pty_session::~pty_session() {
  // finish() sets pid_ to -1 after reaping, so a process number that may have been reused is not
  // signalled here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

// False means either a timeout or the end of output; ended_ tells them apart, and finish() depends
// on that.
bool pty_session::read_more(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    ended_ = true;  // EIO once the program has ended
    return false;
  }
  transcript_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool pty_session::expect(std::string_view text) {
  for (;;) {
    // Searches all unseen text again after each read, so a match split over two reads is found.
    // With "one two" and seen_ 0, expecting "two" matches at 4 and moves seen_ to 7; a failed
    // search leaves seen_ alone.
    const auto at = transcript_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    // The limit only ends a test whose program hangs; it is no pacing.
    if (!read_more(30000)) return false;
  }
}

// The terminal normally echoes input, so the line can turn up in the transcript too.
void pty_session::send_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  if (write(fd_, text.data(), text.size()) < 0) return;
}

int pty_session::finish() {
  // The 30 seconds start anew with each piece of output.
  while (read_more(30000)) {
  }
  int status = 0;
  // Output ends when the program does; when it only went quiet, the
  // program waits for an answer that will not come: the test fails, and
  // does not hang.
  if (!ended_) kill(pid_, SIGKILL);
  // Reaps the program in both cases; after a kill its status says nothing about the test, hence
  // the -1 below.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (!ended_) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

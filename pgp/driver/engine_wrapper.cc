#include "driver/engine_wrapper.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <string_view>
#include <vector>

// Set only in this process's environment, for the engine it starts; the
// wrapper removes them before running gpg.
static constexpr const char* engine_gpg_variable = "SEALKIT_PGP_ENGINE_GPG";
static constexpr const char* engine_ring_variable = "SEALKIT_PGP_ENGINE_KEYRING";
static constexpr const char* engine_output_variable = "SEALKIT_PGP_ENGINE_OUTPUT";
static constexpr const char* engine_input_variable = "SEALKIT_PGP_ENGINE_INPUT";
static constexpr const char* engine_secring_variable = "SEALKIT_PGP_ENGINE_SECRING";
static constexpr const char* engine_trustdb_variable = "SEALKIT_PGP_ENGINE_TRUSTDB";
// The status line the engine adds after gpg has ended: "exit N" or
// "signal N".
static constexpr std::string_view engine_end_keyword = "SEALKIT_PGP_ENGINE_END";

static std::string take_variable(const char* name) {
  const char* value = std::getenv(name);
  std::string taken = value ? value : "";
  unsetenv(name);
  return taken;
}

// Points gpg at the files themselves. The input file takes the place of
// the one operand GPGME names (the parent gave GPGME no data for it), so
// gpg must not run when that operand is not there as expected. A named
// input makes gpg choose an output name of its own unless one is given,
// so an output is always named: the work file when there is one, else
// standard output, which GPGME reads.
static void redirect_files(std::vector<std::string>& args, const std::string& input_path,
                           const std::string& output_path) {
  std::size_t dashes = 0;
  while (dashes < args.size() && args[dashes] != "--") ++dashes;
  if (!input_path.empty()) {
    const bool one_operand = dashes + 2 == args.size() && args.back().starts_with("-&");
    if (!one_operand || input_path.front() != '/' || access(input_path.c_str(), R_OK) != 0) {
      static const char why[] = "sealkit-pgp: cannot hand the input file to gpg\n";
      if (write(2, why, sizeof why - 1) < 0) _exit(126);
      _exit(126);
    }
    args.back() = input_path;
  }
  std::string output = "-";
  if (!output_path.empty()) {
    // The work file exists already: no creation, no link followed.
    const int fd = open(output_path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY);
    if (fd >= 0) output = std::string("-&").append(std::to_string(fd));
  }
  std::size_t at = 1;
  while (at < dashes && args[at] != "--output") ++at;
  if (at + 1 < dashes) {
    if (args[at + 1] == "-") args[at + 1] = output;
  } else {
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(dashes), {"--output", output});
  }
  if (std::find(args.begin(), args.end(), "--enable-special-filenames") == args.end()) {
    args.insert(args.begin() + 1, "--enable-special-filenames");
  }
}

// GPGME's status descriptor for gpg, or -1 when it gave none.
static int status_fd_of(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i + 1 < args.size() && args[i] != "--"; ++i) {
    if (args[i] != "--status-fd") continue;
    const std::string& n = args[i + 1];
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (n.empty() || n.size() > 6 || !std::all_of(n.begin(), n.end(), digit)) return -1;
    return std::stoi(n);
  }
  return -1;
}

// Closes the descriptors first to last, both included.
static void close_from(unsigned first, unsigned last) {
  if (first > last) return;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (close_range(first, last, 0) == 0) return;
#endif
  const long open_max = sysconf(_SC_OPEN_MAX);
  const unsigned limit =
      std::min<unsigned>(last, open_max > 0 ? static_cast<unsigned>(open_max - 1) : 1023u);
  for (unsigned fd = first; fd <= limit; ++fd) close(static_cast<int>(fd));
}

static volatile sig_atomic_t engine_child = 0;

static void pass_signal_on(int sig) {
  if (engine_child > 0) kill(engine_child, sig);
}

// GPGME takes gpg's work as done when its status lines end, whatever gpg's
// exit: gpg killed half-way, or unable to write its output on a full disk,
// would pass for a success. So gpg runs as a child here, and a last status
// line tells the parent how it ended. Only the status descriptor (and
// standard error) stay open here, so that GPGME sees its other pipes end
// with gpg.
[[noreturn]] static void run_gpg_and_report(const std::string& gpg_path,
                                            std::vector<std::string>& args) {
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  const int status_fd = status_fd_of(args);
  if (status_fd < 0) {
    execv(gpg_path.c_str(), raw.data());  // nobody to tell: be gpg
    _exit(127);
  }
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const pid_t child = fork();
  if (child == 0) {
#ifdef __linux__
    // gpg must not go on writing for nobody when the engine is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execv(gpg_path.c_str(), raw.data());
    _exit(127);
  }
  if (child < 0) _exit(127);
  engine_child = child;
  struct sigaction pass {};
  pass.sa_handler = pass_signal_on;
  sigemptyset(&pass.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &pass, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  for (int fd : {0, 1}) {
    if (fd != status_fd) close(fd);
  }
  if (status_fd > 3) close_from(3, static_cast<unsigned>(status_fd) - 1);
  close_from(std::max(3u, static_cast<unsigned>(status_fd) + 1), ~0u);

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) _exit(127);
  }
  const bool exited = WIFEXITED(status);
  const int value = exited ? WEXITSTATUS(status) : WTERMSIG(status);
  const std::string line = std::string("[GNUPG:] ")
                               .append(engine_end_keyword)
                               .append(exited ? " exit " : " signal ")
                               .append(std::to_string(value))
                               .append("\n");
  if (write(status_fd, line.data(), line.size()) < 0) _exit(127);
  _exit(exited ? value : 128 + value);
}

void run_as_engine_if_asked(char** argv) {
  if (!std::getenv(engine_gpg_variable)) return;
  const std::string gpg_path = take_variable(engine_gpg_variable);
  const std::string ring_path = take_variable(engine_ring_variable);
  const std::string output_path = take_variable(engine_output_variable);
  const std::string input_path = take_variable(engine_input_variable);
  const std::string secring_path = take_variable(engine_secring_variable);
  const std::string trustdb_path = take_variable(engine_trustdb_variable);
  const bool gnupg1 = !secring_path.empty();

  std::vector<std::string> args = {"gpg"};
  if (gnupg1) {
    // The home's gpg.conf is gpg 2's and may hold options that 1.4 stops
    // at, and its random_seed is gpg 2's too. PGP 2.x signed with MD5, and
    // its keys often carry user IDs without a self-signature.
    args.insert(args.end(), {"--no-options", "--no-random-seed-file", "--allow-weak-digest-algos",
                             "--allow-non-selfsigned-uid", "--secret-keyring", secring_path,
                             "--trustdb-name", trustdb_path});
  }
  if (!ring_path.empty()) {
    // Validity is cached in the home's trust database for all keyrings
    // alike: worked out over a keyring file alone it would count the
    // home's own keys as unknown until the next full check. The check is
    // left to the runs on the home's own keyring.
    args.insert(args.end(),
                {"--no-default-keyring", "--keyring", ring_path, "--no-auto-check-trustdb"});
  }
  for (char** a = argv + 1; *a; ++a) {
    // GnuPG 1.4 knows no pinentry modes: it asks GPGME for the phrase.
    if (gnupg1 && std::string_view(*a) == "--pinentry-mode" && a[1]) {
      ++a;
      continue;
    }
    args.emplace_back(*a);
  }
  if (!input_path.empty() || !output_path.empty()) redirect_files(args, input_path, output_path);
  run_gpg_and_report(gpg_path, args);
}

void direct_output_to(const std::string& path) {
  if (path.empty()) unsetenv(engine_output_variable);
  else setenv(engine_output_variable, path.c_str(), 1);
}

void direct_input_from(const std::string& path) {
  if (path.empty()) unsetenv(engine_input_variable);
  else setenv(engine_input_variable, path.c_str(), 1);
}

void engine_use_gnupg1(const std::string& secret_ring, const std::string& trustdb) {
  if (secret_ring.empty()) {
    unsetenv(engine_secring_variable);
    unsetenv(engine_trustdb_variable);
  } else {
    setenv(engine_secring_variable, secret_ring.c_str(), 1);
    setenv(engine_trustdb_variable, trustdb.c_str(), 1);
  }
}

void engine_use_gpg(const std::string& gpg_path) {
  setenv(engine_gpg_variable, gpg_path.c_str(), 1);
}

void engine_use_keyring(const std::string& ring) {
  if (ring.empty()) unsetenv(engine_ring_variable);
  else setenv(engine_ring_variable, ring.c_str(), 1);
}

bool read_engine_end(const char* keyword, const char* args, engine_end& end) {
  if (!keyword || keyword != engine_end_keyword) return false;
  const std::string_view text = args ? args : "";
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  end.told = true;
  end.exited = text.substr(0, blank) == "exit";
  end.value = std::atoi(std::string(text.substr(blank + 1)).c_str());
  return true;
}

#include "engine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include "key_match.h"
#include "terminal.h"

// Set only in this process's environment, for the engine it starts; the
// wrapper removes them before running gpg.
static constexpr const char* engine_gpg_variable = "SEALKIT_PGP_ENGINE_GPG";
static constexpr const char* engine_ring_variable = "SEALKIT_PGP_ENGINE_KEYRING";
static constexpr const char* engine_output_variable = "SEALKIT_PGP_ENGINE_OUTPUT";
static constexpr const char* engine_input_variable = "SEALKIT_PGP_ENGINE_INPUT";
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
    const int fd = open(output_path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY);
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

  std::vector<std::string> args = {"gpg"};
  if (!ring_path.empty()) {
    // Validity is cached in the home's trust database for all keyrings
    // alike: worked out over a keyring file alone it would count the
    // home's own keys as unknown until the next full check. The check is
    // left to the runs on the home's own keyring.
    args.insert(args.end(),
                {"--no-default-keyring", "--keyring", ring_path, "--no-auto-check-trustdb"});
  }
  for (char** a = argv + 1; *a; ++a) args.emplace_back(*a);
  // GnuPG forgets the owner trust of a key that is new to the keyring it
  // is added to, though the trust lives in the home: one's own key added
  // to a keyring file would lose its ultimate trust, and with it every
  // certification made with it.
  if (!ring_path.empty()) {
    auto import = std::find(args.begin(), args.end(), "--import");
    if (import != args.end() && std::find(args.begin(), import, "--") == import) {
      args.insert(import, {"--import-options", "keep-ownertrust"});
    }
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

static std::string real_gpg_path;
static std::string own_path;

bool engine_start(std::string& error) {
  std::setlocale(LC_ALL, "");
  gpgme_check_version(nullptr);
  gpgme_set_locale(nullptr, LC_CTYPE, std::setlocale(LC_CTYPE, nullptr));
  if (gpgme_error_t err = gpgme_engine_check_version(GPGME_PROTOCOL_OpenPGP); err) {
    error = "GnuPG is not usable: " + error_text(err) + ".";
    return false;
  }
  gpgme_engine_info_t info = nullptr;
  if (gpgme_get_engine_info(&info) == 0) {
    for (; info; info = info->next) {
      if (info->protocol == GPGME_PROTOCOL_OpenPGP && info->file_name) {
        real_gpg_path = info->file_name;
      }
    }
  }
  std::error_code ec;
  own_path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  return true;
}

std::string error_text(gpgme_error_t error) {
  char buffer[256];
  gpgme_strerror_r(error, buffer, sizeof buffer);
  return buffer;
}

std::string default_keyring_path() {
  const char* home = gpgme_get_dirinfo("homedir");
  std::string dir = home ? home : "";
  if (dir.empty()) {
    const char* env = std::getenv("GNUPGHOME");
    dir = env ? env : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.gnupg";
  }
  struct stat st {};
  const std::string kbx = dir + "/pubring.kbx";
  const std::string gpg = dir + "/pubring.gpg";
  if (stat(kbx.c_str(), &st) != 0 && stat(gpg.c_str(), &st) == 0) return gpg;
  return kbx;
}

// How the engine said gpg's last run ended.
struct engine_end {
  bool told = false;
  bool exited = false;
  int value = 0;
};

struct gpg_session::state {
  gpgme_ctx_t ctx = nullptr;
  passphrase_tries tries;
  engine_end end;
  std::string label;
  std::string keyring;
  bool wrapped = false;
  ~state() {
    if (ctx) gpgme_release(ctx);
  }
};

static gpgme_error_t ask_pass_phrase(void* hook, const char* uid_hint, const char*,
                                     int prev_was_bad, int fd) {
  auto* tries = static_cast<passphrase_tries*>(hook);
  if (prev_was_bad) tell_user("Error:  Bad pass phrase.\n");
  if (tries->tries >= 3) {
    tries->gave_up = true;
    return gpg_error(GPG_ERR_CANCELED);
  }
  if (!tries->introduced) {
    tries->introduced = true;
    std::string hint = uid_hint ? uid_hint : "";
    // GnuPG's hint is "KEYID user id".
    if (auto blank = hint.find(' '); blank != std::string::npos) hint = hint.substr(blank + 1);
    tell_user("\nYou need a pass phrase to unlock your secret key.\nKey for user ID: " + hint +
              "\n\n");
  }
  tries->asked = true;
  char phrase[1024];
  const long length = read_secret("Enter pass phrase: ", phrase, sizeof phrase);
  if (length < 0) {
    explicit_bzero(phrase, sizeof phrase);
    tries->gave_up = true;
    return gpg_error(GPG_ERR_CANCELED);
  }
  ++tries->tries;
  const bool written = gpgme_io_writen(fd, phrase, static_cast<std::size_t>(length)) == 0 &&
                       gpgme_io_writen(fd, "\n", 1) == 0;
  explicit_bzero(phrase, sizeof phrase);
  return written ? 0 : gpg_error_from_errno(errno);
}

static gpgme_error_t watch_status(void* hook, const char* keyword, const char* args) {
  if (!keyword || keyword != engine_end_keyword) return 0;
  auto* end = static_cast<engine_end*>(hook);
  const std::string_view text = args ? args : "";
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return 0;
  end->told = true;
  end->exited = text.substr(0, blank) == "exit";
  end->value = std::atoi(std::string(text.substr(blank + 1)).c_str());
  return 0;
}

gpg_session::gpg_session(std::unique_ptr<state> s) : s_(std::move(s)) {}
gpg_session::gpg_session(gpg_session&& other) noexcept = default;
gpg_session::~gpg_session() = default;

gpgme_ctx_t gpg_session::ctx() const {
  // The engine reads its keyring from the environment when gpg starts,
  // and another session may have set it since.
  if (s_->wrapped) {
    if (s_->keyring.empty()) unsetenv(engine_ring_variable);
    else setenv(engine_ring_variable, s_->keyring.c_str(), 1);
  }
  return s_->ctx;
}
passphrase_tries& gpg_session::tries() { return s_->tries; }
const std::string& gpg_session::keyring_label() const { return s_->label; }
bool gpg_session::wrapped() const { return s_->wrapped; }

void gpg_session::forget_engine_end() { s_->end = {}; }

std::string gpg_session::engine_failure(bool exit_zero_needed) const {
  if (!s_->wrapped) return {};
  const engine_end& end = s_->end;
  if (!end.told) return "gpg ended without a result";
  if (!end.exited) return std::string("gpg was killed by signal ").append(std::to_string(end.value));
  if (exit_zero_needed && end.value != 0) {
    return std::string("gpg ended with exit code ").append(std::to_string(end.value));
  }
  return {};
}

std::optional<gpg_session> gpg_session::open(const std::string& keyring, std::string& error) {
  auto s = std::make_unique<state>();
  s->keyring = keyring;
  auto fail = [&](gpgme_error_t err) {
    error = "Cannot start GnuPG: " + error_text(err) + ".";
    return std::nullopt;
  };
  if (gpgme_error_t err = gpgme_new(&s->ctx); err) return fail(err);
  if (gpgme_error_t err = gpgme_set_protocol(s->ctx, GPGME_PROTOCOL_OpenPGP); err) return fail(err);
  // This program stands in as the engine, to add the keyring options and
  // to let gpg write its output file directly.
  if (!real_gpg_path.empty() && !own_path.empty()) {
    setenv(engine_gpg_variable, real_gpg_path.c_str(), 1);
    if (keyring.empty()) unsetenv(engine_ring_variable);
    else setenv(engine_ring_variable, keyring.c_str(), 1);
    if (gpgme_error_t err =
            gpgme_ctx_set_engine_info(s->ctx, GPGME_PROTOCOL_OpenPGP, own_path.c_str(), nullptr);
        err) {
      return fail(err);
    }
    s->wrapped = true;
    gpgme_set_ctx_flag(s->ctx, "full-status", "1");
    gpgme_set_status_cb(s->ctx, watch_status, &s->end);
  } else if (!keyring.empty()) {
    error = "Cannot use keyring '" + keyring + "': gpg or this program's own path is unknown.";
    return std::nullopt;
  }
  s->label = keyring.empty() ? default_keyring_path() : keyring;
  gpgme_set_pinentry_mode(s->ctx, GPGME_PINENTRY_MODE_LOOPBACK);
  gpgme_set_passphrase_cb(s->ctx, ask_pass_phrase, &s->tries);
  gpgme_set_keylist_mode(s->ctx, GPGME_KEYLIST_MODE_LOCAL | GPGME_KEYLIST_MODE_WITH_SECRET);
  return gpg_session(std::move(s));
}

gpgme_error_t gpg_session::with_pass_phrase(const std::function<gpgme_error_t()>& attempt) {
  passphrase_tries& t = s_->tries;
  t = {};
  for (;;) {
    t.asked = false;
    const gpgme_error_t err = attempt();
    if (!err) return err;
    const auto code = gpg_err_code(err);
    // gpg names a wrong phrase in several ways, depending on the operation.
    const bool wrong_phrase =
        code == GPG_ERR_BAD_PASSPHRASE ||
        (t.asked && (code == GPG_ERR_NO_SECKEY || code == GPG_ERR_DECRYPT_FAILED ||
                     code == GPG_ERR_GENERAL));
    if (!wrong_phrase || t.gave_up || !t.asked) return err;
    tell_user("Error:  Bad pass phrase.\n");
    if (t.tries >= 3) return gpg_error(GPG_ERR_BAD_PASSPHRASE);
    tell_user("\n");
  }
}

key_info describe_key(gpgme_key_t key) {
  key_info info;
  if (key->subkeys) {
    info.fingerprint = key->subkeys->fpr ? key->subkeys->fpr : "";
    info.key_id = key->subkeys->keyid ? key->subkeys->keyid : "";
    info.bits = key->subkeys->length;
    info.created = key->subkeys->timestamp;
  }
  if (key->fpr) info.fingerprint = key->fpr;
  int best = GPGME_VALIDITY_UNKNOWN;
  for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
    if (uid->uid) info.user_ids.emplace_back(uid->uid);
    if (!uid->revoked && !uid->invalid && uid->validity > best) best = uid->validity;
  }
  switch (best) {
    case GPGME_VALIDITY_NEVER: info.validity = key_validity::never; break;
    case GPGME_VALIDITY_MARGINAL: info.validity = key_validity::marginal; break;
    case GPGME_VALIDITY_FULL: info.validity = key_validity::full; break;
    case GPGME_VALIDITY_ULTIMATE: info.validity = key_validity::ultimate; break;
    default: info.validity = key_validity::unknown; break;
  }
  info.disabled = key->disabled;
  info.revoked = key->revoked;
  info.expired = key->expired;
  info.invalid = key->invalid;
  info.can_encrypt = key->can_encrypt;
  info.can_sign = key->can_sign;
  info.secret = key->secret;
  return info;
}

std::vector<found_key> find_keys(gpg_session& session, std::string_view pattern,
                                 gpgme_error_t& error) {
  std::vector<found_key> found;
  // GnuPG narrows the listing; "*" keeps it a plain substring search even
  // when the pattern starts with one of GnuPG's own prefix characters.
  std::string query;
  if (is_key_id_pattern(pattern)) query = std::string(pattern);
  else if (!pattern.empty()) query.append("*").append(pattern);
  error = gpgme_op_keylist_start(session.ctx(), query.empty() ? nullptr : query.c_str(), 0);
  if (error) return found;
  for (;;) {
    gpgme_key_t key = nullptr;
    const gpgme_error_t err = gpgme_op_keylist_next(session.ctx(), &key);
    if (err) {
      if (gpg_err_code(err) != GPG_ERR_EOF) error = err;
      break;
    }
    key_ptr owned(key);
    key_info info = describe_key(key);
    if (key_matches(info, pattern)) found.push_back({std::move(info), std::move(owned)});
  }
  gpgme_op_keylist_end(session.ctx());
  return found;
}

data_ptr data_from_fd(int fd, gpgme_error_t& error) {
  gpgme_data_t data = nullptr;
  error = gpgme_data_new_from_fd(&data, fd);
  if (error) return nullptr;
  // Larger chunks than GPGME's default keep big files close to gpg's speed.
  gpgme_data_set_flag(data, "io-buffer-size", "1048576");
  return data_ptr(data);
}

data_ptr data_from_text(std::string_view text, gpgme_error_t& error) {
  gpgme_data_t data = nullptr;
  error = gpgme_data_new_from_mem(&data, text.data(), text.size(), 1);
  if (error) return nullptr;
  return data_ptr(data);
}

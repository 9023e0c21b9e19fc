#include "driver/gpg_session.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/engine_wrapper.h"
#include "driver/gpg_run.h"
#include "driver/gpgme_lazy.h"
#include "listing/key_match.h"
#include "cli/names.h"
#include "output/printable.h"
#include "output/terminal.h"

static std::string real_gpg_path;
static std::string own_path;
static bool engine_is_self = false;

static bool engine_first_start(std::string& error);

bool engine_start(std::string& error) {
  // GPGME is only set up for the operations that still use it.
  static bool tried = false;
  static std::string why;
  if (tried) {
    error = why;
    return why.empty();
  }
  tried = true;
  const bool ok = engine_first_start(why);
  error = why;
  return ok;
}

static bool engine_first_start(std::string& error) {
  if (!gpgme_library_usable(error)) return false;
  std::setlocale(LC_ALL, "");
  // GPGME finds its engines with three gpgconf runs and asks every engine
  // it knows (gpgsm too) for its version: five programs started before
  // the first operation. This program only uses gpg and finds it itself,
  // and stands in as GPGME's engine from the start, so that the one
  // version question goes to gpg through it and no context has to be
  // pointed at another engine (which would ask again).
  gpgme_set_global_flag("disable-gpgconf", "1");
  std::error_code ec;
  own_path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  real_gpg_path = gpg_program();
  if (real_gpg_path.empty()) {
    error = "GnuPG is not usable: gpg was not found along PATH.";
    return false;
  }
  // GPGME takes only a program's name, looked up along PATH: for that one
  // look-up (and the version question it leads to) this program's folder
  // comes first. A folder that PATH cannot hold keeps GPGME's own choice
  // of gpg, and each context is pointed at this program instead.
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  if (!own_path.empty()) engine_use_gpg(real_gpg_path);
  if (!own_path.empty() && folder_of(own_path).find(':') == std::string::npos) {
    gpgme_set_global_flag("gpg-name", own_path.c_str());
    setenv("PATH", (folder_of(own_path) + ":" + saved_path).c_str(), 1);
  }
  gpgme_check_version(nullptr);
  gpgme_set_locale(nullptr, LC_CTYPE, std::setlocale(LC_CTYPE, nullptr));
  const gpgme_error_t checked = gpgme_engine_check_version(GPGME_PROTOCOL_OpenPGP);
  if (old_path) setenv("PATH", saved_path.c_str(), 1);
  else unsetenv("PATH");
  if (checked) {
    error = "GnuPG is not usable: " + error_text(checked) + ".";
    return false;
  }
  gpgme_engine_info_t info = nullptr;
  std::string engine;
  if (gpgme_get_engine_info(&info) == 0) {
    for (; info; info = info->next) {
      if (info->protocol == GPGME_PROTOCOL_OpenPGP && info->file_name) engine = info->file_name;
    }
  }
  // A GPGME that ignores the name runs gpg itself: then each context is
  // pointed at this program, at the cost of a second version question.
  engine_is_self = !own_path.empty() && engine == own_path;
  return true;
}

std::string error_text(gpgme_error_t error) {
  char buffer[256];
  gpgme_strerror_r(error, buffer, sizeof buffer);
  return buffer;
}

std::string default_keyring_path() {
  const std::string dir = gnupg_home();
  struct stat st {};
  const std::string kbx = dir + "/pubring.kbx";
  const std::string gpg = dir + "/pubring.gpg";
  if (stat(kbx.c_str(), &st) != 0 && stat(gpg.c_str(), &st) == 0) return gpg;
  return kbx;
}

struct gpg_session::state {
  gpgme_ctx_t ctx = nullptr;
  passphrase_tries tries;
  engine_end end;
  run_marks marks;
  std::string label;
  std::string keyring;
  bool wrapped = false;
  std::string gnupg1_path;  // GnuPG 1.4's sessions only
  std::string secret_keyring;
  std::string trustdb;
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
    tell_user("\nYou need a pass phrase to unlock your secret key.\nKey for user ID: " +
              printable_user_id(hint) +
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
  auto* s = static_cast<gpg_session::state*>(hook);
  if (!keyword || read_engine_end(keyword, args, s->end)) return 0;
  const std::string_view k = keyword;
  if (k == "DECRYPTION_OKAY") s->marks.decrypted = true;
  else if (k == "PLAINTEXT") s->marks.plaintext = true;
  else if (k == "NEWSIG") s->marks.signature = true;
  // "FAILURE gpg-exit" only says that gpg ends with a non-zero code,
  // which a bad signature alone also gives.
  else if (k == "FAILURE") s->marks.failure |= !std::string_view(args ? args : "").starts_with("gpg-exit");
  else if (k == "BADARMOR" || k == "DECRYPTION_FAILED") s->marks.failure = true;
  else if (k == "DECRYPTION_INFO") {
    // "MDC_METHOD SYM_ALGO [AEAD_ALGO]": method 0 is no protection at all.
    s->marks.session_key = true;
    s->marks.unprotected = std::string_view(args ? args : "").starts_with("0 ");
  }
  return 0;
}

gpg_session::gpg_session(std::unique_ptr<state> s) : s_(std::move(s)) {}
gpg_session::gpg_session(gpg_session&& other) noexcept = default;
gpg_session::~gpg_session() = default;

gpgme_ctx_t gpg_session::ctx() const {
  // The engine reads its keyring from the environment when gpg starts,
  // and another session may have set it since.
  if (s_->wrapped) {
    engine_use_gpg(s_->gnupg1_path.empty() ? real_gpg_path : s_->gnupg1_path);
    engine_use_keyring(s_->keyring);
    engine_use_gnupg1(s_->secret_keyring, s_->trustdb);
  }
  return s_->ctx;
}
passphrase_tries& gpg_session::tries() { return s_->tries; }
const std::string& gpg_session::keyring_label() const { return s_->label; }
bool gpg_session::wrapped() const { return s_->wrapped; }
bool gpg_session::gnupg1() const { return !s_->gnupg1_path.empty(); }

void gpg_session::forget_engine_end() {
  s_->end = {};
  s_->marks = {};
}
const run_marks& gpg_session::marks() const { return s_->marks; }
bool gpg_session::engine_exited_with(int code) const {
  return s_->end.told && s_->end.exited && s_->end.value == code;
}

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
  if (!engine_start(error)) return std::nullopt;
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
    engine_use_gpg(real_gpg_path);
    engine_use_keyring(keyring);
    if (!engine_is_self) {
      if (gpgme_error_t err =
              gpgme_ctx_set_engine_info(s->ctx, GPGME_PROTOCOL_OpenPGP, own_path.c_str(), nullptr);
          err) {
        return fail(err);
      }
    }
    s->wrapped = true;
    gpgme_set_ctx_flag(s->ctx, "full-status", "1");
    gpgme_set_status_cb(s->ctx, watch_status, s.get());
  } else if (!keyring.empty()) {
    error = "Cannot use keyring '" + keyring + "': gpg or this program's own path is unknown.";
    return std::nullopt;
  }
  s->label = keyring.empty() ? default_keyring_path() : keyring;
  gpgme_set_pinentry_mode(s->ctx, GPGME_PINENTRY_MODE_LOOPBACK);
  gpgme_set_passphrase_cb(s->ctx, ask_pass_phrase, &s->tries);
  gpgme_set_keylist_mode(s->ctx, GPGME_KEYLIST_MODE_LOCAL);
  return gpg_session(std::move(s));
}

std::optional<gpg_session> gpg_session::open_gnupg1(const std::string& gpg1_path,
                                                   const std::string& keyring,
                                                   const std::string& secret_keyring,
                                                   const std::string& trustdb,
                                                   std::string& error) {
  if (!engine_start(error)) return std::nullopt;
  if (real_gpg_path.empty() || own_path.empty()) {
    error = "Cannot start GnuPG 1.4: this program's own path is unknown.";
    return std::nullopt;
  }
  auto s = std::make_unique<state>();
  s->keyring = keyring;
  s->gnupg1_path = gpg1_path;
  s->secret_keyring = secret_keyring;
  s->trustdb = trustdb;
  s->wrapped = true;
  s->label = keyring;
  auto fail = [&](gpgme_error_t err) {
    error = "Cannot start GnuPG 1.4: " + error_text(err) + ".";
    engine_use_gpg(real_gpg_path);
    engine_use_gnupg1("", "");
    return std::nullopt;
  };
  if (gpgme_error_t err = gpgme_new(&s->ctx); err) return fail(err);
  if (gpgme_error_t err = gpgme_set_protocol(s->ctx, GPGME_PROTOCOL_OpenPGP); err) return fail(err);
  // GPGME asks the engine for its version here, so the wrapper must
  // already stand for gpg1: GPGME then leaves out what only gpg 2 knows.
  engine_use_gpg(gpg1_path);
  engine_use_gnupg1(secret_keyring, trustdb);
  if (gpgme_error_t err =
          gpgme_ctx_set_engine_info(s->ctx, GPGME_PROTOCOL_OpenPGP, own_path.c_str(), nullptr);
      err) {
    return fail(err);
  }
  engine_use_gpg(real_gpg_path);
  engine_use_gnupg1("", "");
  gpgme_set_ctx_flag(s->ctx, "full-status", "1");
  gpgme_set_status_cb(s->ctx, watch_status, s.get());
  gpgme_set_passphrase_cb(s->ctx, ask_pass_phrase, &s->tries);
  gpgme_set_keylist_mode(s->ctx, GPGME_KEYLIST_MODE_LOCAL);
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
    // A message key that was found was unlocked by the phrase: the
    // failure lies in the message.
    if (!wrong_phrase || t.gave_up || !t.asked || s_->marks.session_key) return err;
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
    for (gpgme_subkey_t sub = key->subkeys->next; sub; sub = sub->next) {
      info.subkeys.push_back({sub->keyid ? sub->keyid : "", sub->length, sub->fpr ? sub->fpr : ""});
    }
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

namespace {

// One keylist run over query in the given mode, each key handed to take.
gpgme_error_t list_keys(gpg_session& session, const std::string& query, gpgme_keylist_mode_t mode,
                        bool secret_only, const std::function<void(gpgme_key_t)>& take) {
  gpgme_ctx_t ctx = session.ctx();
  gpgme_set_keylist_mode(ctx, mode);
  session.forget_engine_end();
  gpgme_error_t error =
      gpgme_op_keylist_start(ctx, query.empty() ? nullptr : query.c_str(), secret_only ? 1 : 0);
  if (error) return error;
  for (;;) {
    gpgme_key_t key = nullptr;
    const gpgme_error_t err = gpgme_op_keylist_next(ctx, &key);
    if (err) {
      if (gpg_err_code(err) != GPG_ERR_EOF) error = err;
      break;
    }
    take(key);
  }
  gpgme_op_keylist_end(ctx);
  return error;
}

}  // namespace

gpgme_error_t for_each_key(gpg_session& session, std::string_view pattern, bool with_secret,
                           const std::function<void(found_key&)>& each) {
  // GnuPG narrows the listing; "*" keeps it a plain substring search even
  // when the pattern starts with one of GnuPG's own prefix characters.
  std::string query;
  if (is_key_id_pattern(pattern)) query = std::string(pattern);
  else if (!pattern.empty()) query.append("*").append(pattern);
  // GnuPG 1.4 cannot tell the secret keys in a listing of public ones: it
  // lists them by themselves first.
  std::vector<std::string> secret_fprs;
  const bool secrets_apart = with_secret && session.gnupg1();
  if (secrets_apart) {
    const gpgme_error_t error =
        list_keys(session, query, GPGME_KEYLIST_MODE_LOCAL, true, [&](gpgme_key_t key) {
          key_ptr owned(key);
          if (key->subkeys && key->subkeys->fpr) secret_fprs.emplace_back(key->subkeys->fpr);
        });
    if (error) return error;
  }
  const gpgme_keylist_mode_t mode = with_secret && !secrets_apart
                                        ? GPGME_KEYLIST_MODE_LOCAL | GPGME_KEYLIST_MODE_WITH_SECRET
                                        : GPGME_KEYLIST_MODE_LOCAL;
  gpgme_error_t error = list_keys(session, query, mode, false, [&](gpgme_key_t key) {
    found_key found{describe_key(key), key_ptr(key)};
    if (secrets_apart) {
      found.info.secret = std::find(secret_fprs.begin(), secret_fprs.end(),
                                    found.info.fingerprint) != secret_fprs.end();
    }
    if (key_matches(found.info, pattern)) each(found);
  });
  // gpg killed half-way leaves a listing that merely looks short.
  if (!error && !session.engine_failure(false).empty()) error = gpg_error(GPG_ERR_GENERAL);
  return error;
}

std::vector<found_key> find_keys(gpg_session& session, std::string_view pattern,
                                 gpgme_error_t& error, bool with_secret) {
  std::vector<found_key> found;
  error = for_each_key(session, pattern, with_secret,
                       [&](found_key& key) { found.push_back(std::move(key)); });
  if (error) found.clear();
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

static ssize_t span_read(void* handle, void* buffer, size_t size) {
  auto* span = static_cast<file_span*>(handle);
  const long long left = span->end - span->begin - span->at;
  if (left <= 0) return 0;
  if (static_cast<long long>(size) > left) size = static_cast<size_t>(left);
  for (;;) {
    const ssize_t n = pread(span->fd, buffer, size, span->begin + span->at);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) span->at += n;
    return n;
  }
}

static off_t span_seek(void* handle, off_t offset, int whence) {
  auto* span = static_cast<file_span*>(handle);
  const long long length = span->end - span->begin;
  long long to = offset;
  if (whence == SEEK_CUR) to += span->at;
  else if (whence == SEEK_END) to += length;
  else if (whence != SEEK_SET) to = -1;
  if (to < 0 || to > length) {
    errno = EINVAL;
    return -1;
  }
  span->at = to;
  return static_cast<off_t>(to);
}

data_ptr data_from_span(file_span& span, gpgme_error_t& error) {
  static gpgme_data_cbs callbacks = {span_read, nullptr, span_seek, nullptr};
  span.at = 0;
  gpgme_data_t data = nullptr;
  error = gpgme_data_new_from_cbs(&data, &callbacks, &span);
  if (error) return nullptr;
  return data_ptr(data);
}

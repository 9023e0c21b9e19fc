/*
 * Protects files by encrypting or signing them through GPGME, and reads such files back, reporting
 * in PGP's words. The protecting path checks the input, settles the keys with the user, opens a
 * work file, runs gpg and commits last, so an earlier failure leaves the output name alone. The
 * reading path identifies the pieces of the input first, gathers their plain text in memory, and
 * writes it once the last piece has gone through. The paths handed to the engine wrapper are
 * process-wide state: they are set just before gpg runs and cleared straight after.
 */
#include "crypto_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "armour_blocks.h"
#include "engine.h"
#include "exit_codes.h"
#include "key_listing.h"
#include "key_match.h"
#include "key_ops.h"
#include "names.h"
#include "safe_output.h"
#include "support.h"
#include "terminal.h"

namespace {

// Closes its descriptor at scope end, so the early returns in run_protect do not leak it. It must
// not be copied, since both copies would close the same number.
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

// "dir/a.txt" gives "a.txt"; a name without a slash comes back unchanged, and a path ending in a
// slash gives an empty string.
std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 0 gives "1970/01/01 00:00 GMT", 20 characters, well within the buffer.
std::string gmt_time(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M GMT", &tm);
  return buf;
}

// The order decides which reason is told: a key both revoked and expired is called "revoked". Null
// means the key can be encrypted to.
const char* unusable_reason(const key_info& key) {
  if (key.revoked) return "revoked";
  if (key.disabled) return "disabled";
  if (key.expired) return "expired";
  if (key.invalid) return "invalid";
  if (!key.can_encrypt) return "not an encryption key";
  return nullptr;
}

// The recipient's key for one user ID, after PGP's checks and question.
// Returns an error line, empty on success.
std::string choose_recipient(gpg_session& session, const std::string& uid, key_ptr& chosen,
                             bool& needs_trust) {
  gpgme_error_t err = 0;
  std::vector<found_key> keys = find_keys(session, uid, err);
  if (err) return "Cannot read the keyring: " + error_text(err) + ".";
  // Keeps the reason of the first rejected match and tells it only if no usable key follows. With
  // an expired key and then a good one, the good one is used and the expiry goes unmentioned.
  const char* reason = nullptr;
  for (auto& k : keys) {
    if (const char* why = unusable_reason(k.info)) {
      if (!reason) reason = why;
      continue;
    }
    const std::string name = matched_user_id(k.info, uid);
    say("\nKey for user ID: " + name);
    say(std::to_string(k.info.bits) + "-bit key, key ID " + short_key_id(k.info) + ", created " +
        pgp_date(k.info.created));
    if (k.info.validity < key_validity::full) {
      say("\nWARNING:  Because this public key is not certified with a trusted\n"
          "signature, it is not known with high confidence that this public key\n"
          "actually belongs to: \"" + name + "\".");
      // A refusal ends the whole search; later matches for the same user ID are not offered.
      if (!ask_yes_no("\nAre you sure you want to use this public key (y/N)? ")) {
        return "Public key for '" + uid + "' not accepted.";
      }
      // Shared by the recipients and not reset between them: one key accepted here makes
      // run_protect pass GPGME's always-trust flag for the whole message. Without that flag gpg
      // would turn the key down although the user said yes.
      needs_trust = true;
    }
    // The key has to be moved out, because the list that owns it ends with this function.
    chosen = std::move(k.key);
    return {};
  }
  if (reason) {
    return "Cannot use the public key matching userid '" + uid + "': the key is " + reason + ".";
  }
  return "Cannot find the public key matching userid '" + uid + "'.";
}

// GnuPG's text mode (-t) cuts a longer line short, line end not counted,
// and says so only in its log: the signed text would lose the rest.
constexpr std::size_t text_line_limit = 19993;

// The number (from 1) of the first line of the open file that is longer
// than text_line_limit, 0 when there is none, -1 when it cannot be read.
long first_long_line(int fd) {
  char buffer[65536];
  long line = 1;
  // Lives outside the read loop, so a line that spans two buffers goes on being counted.
  std::size_t length = 0;
  off_t at = 0;
  for (;;) {
    // pread leaves the file offset where it was and takes its own position from "at", so the check
    // does not disturb later readers of the descriptor.
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    at += n;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        ++line;
        length = 0;
      } else if (++length > text_line_limit) {
        return line;
      }
    }
  }
}

// The secret key to sign with for -u, from the home.
std::string choose_signer(gpg_session& session, const std::string& uid, key_ptr& chosen) {
  // Tested before the lookup: an ID that selects nothing in particular could match some arbitrary
  // key, which would then sign.
  if (selects_nothing(uid)) return "No user ID given for the signing key (-u).";
  gpgme_error_t err = 0;
  std::vector<found_key> keys = find_keys(session, uid, err);
  if (err) return "Cannot read the keyring: " + error_text(err) + ".";
  for (auto& k : keys) {
    // The first match that passes wins. The others are skipped without a word, so the error below
    // does not say why a match was unfit.
    if (k.info.secret && k.info.can_sign && !k.info.revoked && !k.info.expired &&
        !k.info.disabled) {
      chosen = std::move(k.key);
      return {};
    }
  }
  return "Cannot find a secret key for signing matching userid '" + uid + "'.";
}

// Tells whether the signing half of a combined operation is to blame. It has to run before the
// context is used for another operation, since the sign result belongs to the last one; that
// result may be null when gpg failed early.
bool is_signing_failure(gpgme_ctx_t ctx, gpgme_error_t err) {
  switch (gpg_err_code(err)) {
    case GPG_ERR_BAD_PASSPHRASE:
    case GPG_ERR_CANCELED:
    case GPG_ERR_NO_SECKEY:
    case GPG_ERR_UNUSABLE_SECKEY:
      return true;
    default:
      break;
  }
  gpgme_sign_result_t result = gpgme_op_sign_result(ctx);
  return result && result->invalid_signers;
}

// gpg_err_code strips the part of the error that names its source, so the cases match whichever
// component reported the problem.
std::string failure_reason(gpgme_error_t err) {
  switch (gpg_err_code(err)) {
    case GPG_ERR_BAD_PASSPHRASE: return "bad pass phrase";
    case GPG_ERR_CANCELED: return "no pass phrase given";
    default: return error_text(err);
  }
}

}  // namespace

// Needs at least one operand, the input file; the rest are recipients. Checks and questions come
// before the work file is created, so a refusal has nothing to clean up.
int run_protect(const pgp_request& request) {
  const std::string& input = request.operands.front();
  const bool clear = is_clear_sign(request);
  const std::string output = request.output ? *request.output
                                            : protected_output_name(input, request.armour);
  // The code for failures not traced to the signature. When encrypting and signing together it is
  // exit_encryption, and a signing failure is singled out after the run.
  const int failure = request.encrypt ? exit_encryption : exit_signature;

  // Kept open for the whole run: the line check reads it, and so does GPGME when gpg does not open
  // the file by itself.
  const int in_fd = open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in_fd < 0) {
    if (errno == ENOENT) return fail(exit_file_not_found, "File '" + input + "' does not exist.");
    return fail(exit_bad_file, "Cannot read file '" + input + "': " + std::strerror(errno) + ".");
  }
  fd_closer in_closer{in_fd};
  // Done before the session opens, so the user is not asked about keys for a file that will be
  // refused anyway.
  if (request.text) {
    const long line = first_long_line(in_fd);
    if (line < 0) {
      return fail(exit_bad_file, "Cannot read file '" + input + "': " + std::strerror(errno) + ".");
    }
    if (line > 0) {
      return fail(failure, std::string("Line ")
                               .append(std::to_string(line))
                               .append(" of '" + input + "' is longer than ")
                               .append(std::to_string(text_line_limit))
                               .append(" characters, which GnuPG would cut short; nothing was "
                                       "written to '" + output + "'."));
    }
  }

  std::string error;
  auto session = gpg_session::open("", error);
  if (!session) return fail(exit_other, error);
  gpgme_ctx_t ctx = session->ctx();
  gpgme_set_armor(ctx, request.armour ? 1 : 0);
  gpgme_set_textmode(ctx, request.text ? 1 : 0);

  std::vector<key_ptr> recipients;
  bool needs_trust = false;
  if (request.encrypt) {
    // An empty user ID argument is no recipient: it would answer to any key.
    std::vector<std::string> uids;
    // Skips operand 0, the input file: {"a.txt", "Bob"} leaves "Bob" as the one recipient.
    for (auto it = request.operands.begin() + 1; it != request.operands.end(); ++it) {
      if (!selects_nothing(*it)) uids.push_back(*it);
    }
    if (uids.empty()) {
      say("\nA user ID is required to select the recipient's public key. ");
      auto typed = ask_line("Enter the recipient's user ID: ");
      if (!typed || selects_nothing(*typed)) {
        return fail(failure, "No user ID given; nothing was written to '" + output + "'.");
      }
      uids.push_back(*typed);
    }
    say("\nRecipients' public key(s) will be used to encrypt. ");
    for (const auto& uid : uids) {
      key_ptr key;
      // One recipient without an accepted key stops the run, rather than leaving a message that
      // this person cannot read.
      if (std::string why = choose_recipient(*session, uid, key, needs_trust); !why.empty()) {
        return fail(failure, why + " Nothing was written to '" + output + "'.");
      }
      // This list owns the keys; the array built for GPGME further down holds bare pointers into
      // it, so it must outlive the operation.
      recipients.push_back(std::move(key));
    }
  }
  if (request.sign && request.signer) {
    key_ptr signer;
    if (std::string why = choose_signer(*session, *request.signer, signer); !why.empty()) {
      return fail(exit_signature, why + " Nothing was written to '" + output + "'.");
    }
    // GPGME takes a reference of its own, so the key survives the end of this block. When no
    // signer is named, the choice is left to gpg's default key.
    gpgme_signers_add(ctx, signer.get());
  }

  if (std::string why = may_write(output, request); !why.empty()) return fail(exit_bad_file, why);
  auto out = safe_output::create(output, error);
  if (!out) return fail(exit_bad_file, error);

  std::vector<gpgme_key_t> keys;
  for (auto& k : recipients) keys.push_back(k.get());
  // GPGME finds the end of the recipient array by this null.
  keys.push_back(nullptr);
  const auto flags = needs_trust ? GPGME_ENCRYPT_ALWAYS_TRUST : static_cast<gpgme_encrypt_flags_t>(0);

  // When gpg runs behind the engine wrapper it can open the files itself. Without the wrapper
  // nothing reads the path variables, so the data has to flow through GPGME.
  const bool direct = session->wrapped();
  // Fresh data objects for every try, over the rewound files.
  data_ptr plain;
  data_ptr cipher;
  // May run more than once, as with_pass_phrase can retry, so it must leave nothing over from an
  // earlier try.
  auto attempt = [&]() -> gpgme_error_t {
    gpgme_error_t err = 0;
    // Drops the end report of an earlier try, which engine_failure would otherwise take for this
    // one's.
    session->forget_engine_end();
    cipher.reset();
    plain.reset();
    // A failed try may have read part of the input and written part of the output; without
    // rewinding, the next would start in the middle of both.
    if (lseek(in_fd, 0, SEEK_SET) != 0 || !out->rewind()) return gpg_error_from_errno(errno);
    // In direct mode the empty object is a placeholder: GPGME still names an operand for it, and
    // the wrapper replaces that operand with the real path.
    plain = direct ? data_from_text("", err) : data_from_fd(in_fd, err);
    if (!err) cipher = data_from_fd(out->fd(), err);
    if (err) return err;
    // Puts the bare file name into the message, without the directories of this machine.
    gpgme_data_set_file_name(plain.get(), base_name(input).c_str());
    // Has to come before the test for encryption alone, which would also be true here and drop the
    // signature.
    if (request.encrypt && request.sign) {
      return gpgme_op_encrypt_sign(ctx, keys.data(), flags, plain.get(), cipher.get());
    }
    if (request.encrypt) return gpgme_op_encrypt(ctx, keys.data(), flags, plain.get(), cipher.get());
    return gpgme_op_sign(ctx, plain.get(), cipher.get(),
                         clear ? GPGME_SIG_MODE_CLEAR : GPGME_SIG_MODE_NORMAL);
  };
  // Big messages need not pass through this process at all: gpg reads the
  // input and writes the work file itself.
  if (direct) {
    // Made absolute because the wrapper refuses to run gpg on an input path that does not start
    // with a slash.
    direct_input_from(absolute_path(input));
    direct_output_to(out->temp_path());
  }
  gpgme_error_t err = 0;
  {
    background_writeback early(out->fd());
    // Encrypting alone uses no secret key, so it runs once without the pass phrase handling.
    err = request.sign ? session->with_pass_phrase(attempt) : attempt();
  }
  // Both paths sit in the environment, so a later gpg run of this process would pick up the same
  // files if they stayed set.
  direct_input_from("");
  direct_output_to("");
  if (!err) {
    gpgme_encrypt_result_t result = request.encrypt ? gpgme_op_encrypt_result(ctx) : nullptr;
    // Turns a run that left out a recipient into a failure, even if GPGME returned no error.
    if (result && result->invalid_recipients) err = gpg_error(GPG_ERR_UNUSABLE_PUBKEY);
  }
  // gpg's output is only whole when gpg ended well; GPGME does not check.
  if (const std::string why = err ? std::string() : session->engine_failure(true); !why.empty()) {
    return fail(failure, std::string(request.encrypt ? "Encryption" : "Signing") + " failed (" +
                             why + "); nothing was written to '" + output + "'.");
  }
  if (err) {
    // Encrypting and signing with a wrong pass phrase thus ends with exit_signature and "Signing
    // failed (bad pass phrase)", although "failure" holds exit_encryption.
    const bool signing = request.sign && is_signing_failure(ctx, err);
    return fail(signing ? exit_signature : failure,
                std::string(signing ? "Signing" : "Encryption") + " failed (" +
                    failure_reason(err) + "); nothing was written to '" + output + "'.");
  }
  // The last step that can fail. The messages above that nothing was written rely on their returns
  // coming before it.
  if (!out->commit(error)) return fail(exit_bad_file, error);
  if (clear) say("\nClear signature file: " + output);
  else if (request.armour) say("\nTransport armor file: " + output);
  else say("\nCiphertext file: " + output);
  return exit_ok;
}

namespace {

// Reports the signatures of the last operation in PGP's words; false when
// any of them is not a good one.
bool report_signatures(gpg_session& session) {
  gpgme_verify_result_t result = gpgme_op_verify_result(session.ctx());
  // Data without signatures counts as good, so a message that was just encrypted does not end with
  // a signature error.
  if (!result || !result->signatures) return true;
  say("File has signature.  Public key is required to check signature.");
  bool all_good = true;
  for (gpgme_signature_t sig = result->signatures; sig; sig = sig->next) {
    const std::string fpr = sig->fpr ? sig->fpr : "";
    // The last eight hex digits: "0123456789ABCDEF" gives "89ABCDEF". A shorter string is kept
    // whole.
    const std::string short_id = fpr.size() > 8 ? fpr.substr(fpr.size() - 8) : fpr;
    std::string name = "(unknown)";
    unsigned bits = 0;
    gpgme_key_t key = nullptr;
    // If the key cannot be fetched, the name stays "(unknown)" and the size 0, and the report goes
    // on.
    if (!fpr.empty() && gpgme_get_key(session.ctx(), fpr.c_str(), &key, 0) == 0 && key) {
      if (key->uids && key->uids->uid) name = key->uids->uid;
      for (gpgme_subkey_t sub = key->subkeys; sub; sub = sub->next) {
        // A subkey may have made the signature, so its own size is looked up. The second test also
        // matches when the signature carries a key ID instead of a full fingerprint.
        if (sub->fpr && fpr == sub->fpr) bits = sub->length;
        if (sub->keyid && fpr.ends_with(sub->keyid)) bits = sub->length;
      }
      gpgme_key_unref(key);
    }
    const std::string made = "Signature made " + gmt_time(sig->timestamp) + " using " +
                             std::to_string(bits) + "-bit key, key ID " + short_id;
    switch (gpg_err_code(sig->status)) {
      // In these four cases the signature does match the contents; the status speaks of the key's
      // or signature's standing. They therefore leave all_good alone.
      case GPG_ERR_NO_ERROR:
      case GPG_ERR_KEY_EXPIRED:
      case GPG_ERR_SIG_EXPIRED:
      case GPG_ERR_CERT_REVOKED:
        say("Good signature from user \"" + name + "\".");
        say(made);
        if (sig->summary & GPGME_SIGSUM_KEY_REVOKED) {
          say("\nWARNING:  This key has been revoked by its owner.");
        } else if (sig->validity < GPGME_VALIDITY_FULL) {
          say("\nWARNING:  Because this public key is not certified with a trusted\n"
              "signature, it is not known with high confidence that this public key\n"
              "actually belongs to: \"" + name + "\".");
        }
        break;
      case GPG_ERR_BAD_SIGNATURE:
        all_good = false;
        say("WARNING: Bad signature, doesn't match file contents!");
        say("\nBad signature from user \"" + name + "\".");
        // A time of 0 means none is known, and would print as a date in 1970.
        if (sig->timestamp) say(made);
        break;
      case GPG_ERR_NO_PUBKEY:
        all_good = false;
        say("\nKey matching expected Key ID " + short_id + " not found in file '" +
            session.keyring_label() + "'.");
        say("\nWARNING: Can't find the right public key-- can't check signature integrity.");
        break;
      default:
        all_good = false;
        say("\nWARNING: The signature could not be checked: " + error_text(sig->status) + ".");
        break;
    }
  }
  return all_good;
}

// Appends, so calls for successive pieces join their texts in order. The seek is needed because
// the operation leaves the position at the end of what it wrote. After a failure the text may hold
// a part.
bool take_text(gpgme_data_t data, std::string& text) {
  if (gpgme_data_seek(data, 0, SEEK_SET) != 0) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = gpgme_data_read(data, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// One armoured block of the input, or the whole file when it has none. The type stays invalid
// until run_read_input has identified the text.
struct piece {
  gpgme_data_type_t type;
  std::string text;
};

}  // namespace

int run_read_input(const pgp_request& request) {
  const std::string& input = request.operands.front();
  // An explicit output option wins over a second operand, which wins over the input's name without
  // its extension.
  std::string output = request.output ? *request.output
                       : request.operands.size() > 1 ? request.operands[1]
                                                     : drop_extension(input);
  std::string error;
  bool missing = false;
  auto content = read_file(input, error, missing);
  if (!content) return fail(missing ? exit_file_not_found : exit_bad_file, error);

  std::vector<piece> pieces;
  for (auto& block : split_armour(*content)) pieces.push_back({GPGME_DATA_TYPE_INVALID, std::move(block.text)});
  // A file without armour may still be binary PGP data.
  if (pieces.empty()) pieces.push_back({GPGME_DATA_TYPE_INVALID, *content});

  bool any_text = false;
  // Identifies the pieces before the first is processed, so an unsupported one stops the run
  // before a pass phrase is asked for.
  for (auto& p : pieces) {
    gpgme_error_t err = 0;
    data_ptr data = data_from_text(p.text, err);
    if (!data) return fail(exit_other, "Cannot set up GnuPG's data: " + error_text(err) + ".");
    p.type = gpgme_data_identify(data.get(), 0);
    switch (p.type) {
      case GPGME_DATA_TYPE_PGP_ENCRYPTED:
      case GPGME_DATA_TYPE_PGP_SIGNED:
      case GPGME_DATA_TYPE_PGP_OTHER:
        any_text = true;
        break;
      // Keys yield no plain text. A file holding nothing else skips the output checks and goes
      // straight to the key offer at the end.
      case GPGME_DATA_TYPE_PGP_KEY:
        break;
      case GPGME_DATA_TYPE_PGP_SIGNATURE:
        return fail(exit_signature_check,
                    "File '" + input + "' holds a detached signature; check it with gpg --verify.");
      default:
        return fail(exit_bad_file,
                    "Error: '" + input + "' is not a ciphertext, signature, or key file.");
    }
  }

  std::string error_line;
  if (any_text) {
    // Settled before decryption, so the user does not enter a pass phrase for an output that may
    // not be written.
    error_line = may_write(output, request);
    if (!error_line.empty()) return fail(exit_bad_file, error_line);
  }

  auto session = gpg_session::open("", error);
  if (!session) return fail(exit_other, error);
  gpgme_ctx_t ctx = session->ctx();

  // Must be declared before the wiper: destructors run in reverse order, and wiping after the
  // string is gone would touch freed memory.
  std::string plain_text;
  // The plain text leaves memory as it goes, whichever way this ends.
  struct wipe_on_exit {
    std::string& text;
    ~wipe_on_exit() { explicit_bzero(text.data(), text.size()); }
  } wiper{plain_text};
  bool signatures_good = true;
  for (const auto& p : pieces) {
    if (p.type == GPGME_DATA_TYPE_PGP_KEY) continue;
    // Fresh data objects for every try, so that nothing of a failed try
    // stays in the next one's input or output.
    data_ptr in;
    data_ptr plain;
    auto fresh = [&]() -> gpgme_error_t {
      gpgme_error_t err = 0;
      session->forget_engine_end();
      in = data_from_text(p.text, err);
      if (err) return err;
      gpgme_data_t raw = nullptr;
      if ((err = gpgme_data_new(&raw)) != 0) return err;
      plain.reset(raw);
      // Asks GPGME to overwrite its own buffers with zeroes on release, as they hold plain text
      // that the wiper does not reach.
      gpgme_data_set_flag(raw, "sensitive", "1");
      return 0;
    };
    gpgme_error_t err = 0;
    // A first guess: data identified as other PGP data is tried as encrypted, and corrected below
    // if gpg finds nothing to decrypt.
    bool encrypted = p.type != GPGME_DATA_TYPE_PGP_SIGNED;
    if (encrypted) {
      say("File is encrypted.  Secret key is required to read it.");
      err = session->with_pass_phrase(
          [&] {
            const gpgme_error_t setup = fresh();
            return setup ? setup : gpgme_op_decrypt_verify(ctx, in.get(), plain.get());
          });
      // Signed but not encrypted data has nothing to decrypt; a gpg that
      // was killed has not said so.
      if (gpg_err_code(err) == GPG_ERR_NO_DATA && session->engine_failure(false).empty()) {
        // Sends the piece on to plain verification, and also switches the wording and exit code of
        // later failures from decryption to signature check.
        encrypted = false;
      }
    }
    if (!encrypted) {
      // The decryption try has already consumed the input, so verification needs new objects.
      err = fresh();
      // The null argument stands for separate signed text, which is absent because the signature
      // contains its data; the contents go to "plain".
      if (!err) err = gpgme_op_verify(ctx, in.get(), nullptr, plain.get());
    }
    // A bad signature ends gpg with a code of its own, but a killed gpg
    // has not given the whole text.
    const bool seems_done = !err || gpg_err_code(err) == GPG_ERR_NO_DATA;
    if (const std::string why = seems_done ? session->engine_failure(false) : std::string();
        !why.empty()) {
      return fail(encrypted ? exit_decryption : exit_signature_check,
                  std::string(encrypted ? "Decryption" : "Signature check") + " failed (" + why +
                      "); nothing was written to '" + output + "'.");
    }
    if (err) {
      const auto code = gpg_err_code(err);
      std::string why = code == GPG_ERR_NO_SECKEY
                            ? "You do not have the secret key needed to decrypt this file."
                            : std::string(encrypted ? "Decryption" : "Signature check") +
                                  " failed (" + failure_reason(err) + ").";
      return fail(encrypted ? exit_decryption : exit_signature_check,
                  why + " Nothing was written to '" + output + "'.");
    }
    // A bad or uncheckable signature does not stop the run: the text is still written, and the
    // exit code tells of it.
    if (!report_signatures(*session)) signatures_good = false;
    if (!take_text(plain.get(), plain_text)) {
      return fail(exit_other, "Cannot read GnuPG's output.");
    }
  }

  // Waits until the loop is through, so a failure in the last of several pieces does not leave the
  // text of the earlier ones on disk.
  if (any_text) {
    auto out = safe_output::create(output, error);
    if (!out) return fail(exit_bad_file, error);
    if (!write_all(out->fd(), plain_text)) {
      return fail(exit_bad_file, "Cannot write '" + output + "': " + std::strerror(errno) + ".");
    }
    if (!out->commit(error)) return fail(exit_bad_file, error);
    say("\nPlaintext filename: " + output);
  }

  int code = signatures_good ? exit_ok : exit_signature_check;
  for (const auto& p : pieces) {
    if (p.type != GPGME_DATA_TYPE_PGP_KEY) continue;
    const int added = offer_keys(p.text, input);
    // The first problem keeps its code: after a bad signature a failed key offer still ends with
    // exit_signature_check. The remaining key pieces are offered all the same.
    if (added != exit_ok && code == exit_ok) code = added;
  }
  return code;
}

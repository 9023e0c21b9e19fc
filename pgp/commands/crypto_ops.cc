#include "commands/crypto_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "formats/armour_blocks.h"
#include "driver/engine_wrapper.h"
#include "driver/gnupg1_engine.h"
#include "driver/gpg_ops.h"
#include "driver/gpg_session.h"
#include "formats/pgp2_armour.h"
#include "cli/exit_codes.h"
#include "cli/failure.h"
#include "listing/key_listing.h"
#include "listing/key_match.h"
#include "commands/key_ops.h"
#include "cli/names.h"
#include "output/printable.h"
#include "listing/ring_keys.h"
#include "output/safe_output.h"
#include "output/support.h"
#include "output/terminal.h"

namespace {

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string gmt_time(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M GMT", &tm);
  return buf;
}

// The recipient's key for one user ID among the keys that answer to it,
// after PGP's checks and question. Returns an error line, empty on
// success. none_found, when given, is set when no key at all answers.
std::string choose_recipient(std::vector<key_info>& keys, const std::string& uid, key_info& chosen,
                             bool& needs_trust, bool* none_found = nullptr) {
  const key_choice choice = choose_key(keys, uid, key_use::encrypt);
  if (const key_info* k = choice.key) {
    const std::string name = printable_user_id(choice.user_id);
    say("\nKey for user ID: " + name);
    say(std::to_string(k->bits) + "-bit key, key ID " + short_key_id(*k) + ", created " +
        pgp_date(k->created));
    if (choice.validity < key_validity::full) {
      say("\nWARNING:  Because this public key is not certified with a trusted\n"
          "signature, it is not known with high confidence that this public key\n"
          "actually belongs to: \"" + name + "\".");
      if (!ask_yes_no("\nAre you sure you want to use this public key (y/N)? ")) {
        return "Public key for '" + printable_user_id(uid) + "' not accepted.";
      }
      needs_trust = true;
    }
    chosen = *k;
    return {};
  }
  if (!choice.why_none.empty()) {
    return "Cannot use the public key matching userid '" + printable_user_id(uid) +
           "': the key is " + choice.why_none + ".";
  }
  if (none_found) *none_found = keys.empty();
  return "Cannot find the public key matching userid '" + printable_user_id(uid) + "'.";
}

// GnuPG's text mode (-t) cuts a longer line short, line end not counted,
// and says so only in its log: the signed text would lose the rest.
constexpr std::size_t text_line_limit = 19993;

// The number (from 1) of the first line of the open file that is longer
// than text_line_limit, 0 when there is none, -1 when it cannot be read.
long first_long_line(int fd) {
  struct stat st {};
  std::vector<char> buffer(fstat(fd, &st) == 0 && st.st_size < 65536 ? st.st_size + 1 : 65536);
  long line = 1;
  std::size_t length = 0;  // of the current line so far
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    at += n;
    const char* p = buffer.data();
    const char* end = p + n;
    // Line ends found with memchr: a big message is long runs of text.
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const std::size_t run = static_cast<std::size_t>((nl ? nl : end) - p);
      if (length + run > text_line_limit) return line;
      if (!nl) {
        length += run;
        break;
      }
      ++line;
      length = 0;
      p = nl + 1;
    }
  }
}

// The secret key to sign with for -u, from the home: its fingerprint.
std::string choose_signer(const std::string& uid, std::string& chosen) {
  if (selects_nothing(uid)) return "No user ID given for the signing key (-u).";
  std::vector<key_info> keys;
  const std::string why = list_secret_keys(uid, [&](key_info& k) {
    if (k.secret) keys.push_back(std::move(k));
  });
  if (!why.empty()) return "Cannot read the keyring: " + why + ".";
  const key_choice choice = choose_key(keys, uid, key_use::sign);
  if (!choice.key) {
    return "Cannot find a secret key for signing matching userid '" + printable_user_id(uid) + "'" +
           (choice.why_none.empty() ? "" : ": the key is " + choice.why_none) + ".";
  }
  chosen = choice.key->fingerprint;
  return {};
}

}  // namespace

namespace {

// Whether the output made from this input is worth writing to disk while
// gpg works (background_writeback): a mail-sized one is flushed at once.
bool large_output(int in_fd) {
  struct stat st {};
  return fstat(in_fd, &st) != 0 || st.st_size > (64 << 10);
}

// What one -e/-s command works on, and how its failures read.
struct protect_job {
  const pgp_request& request;
  std::string input;
  std::string output;
  bool clear;
  int failure_code;
  failure fails(std::string_view why) const {
    return {failure_code, std::string(why) + " Nothing was written to '" + output + "'."};
  }
};

protect_job protect_job_for(const pgp_request& request) {
  const std::string& input = request.operands.front();
  return {request, input,
          request.output ? *request.output : protected_output_name(input, request.armour),
          is_clear_sign(request), request.encrypt ? exit_encryption : exit_signature};
}

failure unreadable(const std::string& path) {
  if (errno == ENOENT) return {exit_file_not_found, "File '" + printable_name(path) + "' does not exist."};
  return {exit_bad_file, "Cannot read file '" + path + "': " + std::strerror(errno) + "."};
}

// The input, open for reading; a folder or a FIFO is no message.
step open_input(const std::string& path, unique_fd& in) {
  in = unique_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) return unreadable(path);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) return unreadable(path);
  if (!S_ISREG(st.st_mode)) return failure{exit_bad_file, "'" + path + "' is not a regular file."};
  return std::nullopt;
}

step check_text_lines(const protect_job& job, int fd) {
  if (!job.request.text) return std::nullopt;
  const long line = first_long_line(fd);
  if (line < 0) return unreadable(job.input);
  if (line == 0) return std::nullopt;
  return failure{job.failure_code,
                 std::string("Line ")
                     .append(std::to_string(line))
                     .append(" of '" + job.input + "' is longer than ")
                     .append(std::to_string(text_line_limit))
                     .append(" characters, which GnuPG would cut short; nothing was written to '" +
                             job.output + "'.")};
}

// The user IDs to encrypt for: the operands after the file, else one
// asked for. An empty one is no recipient: it would answer to any key.
result<std::vector<std::string>> recipient_ids(const protect_job& job) {
  std::vector<std::string> uids;
  const auto& operands = job.request.operands;
  for (auto it = operands.begin() + 1; it != operands.end(); ++it) {
    if (!selects_nothing(*it)) uids.push_back(*it);
  }
  if (!uids.empty()) return uids;
  say("\nA user ID is required to select the recipient's public key. ");
  auto typed = ask_line("Enter the recipient's user ID: ");
  if (!typed || selects_nothing(*typed)) {
    return failure{job.failure_code, "No user ID given; nothing was written to '" + job.output + "'."};
  }
  uids.push_back(*typed);
  return uids;
}

struct recipient_set {
  std::vector<std::string> fingerprints;
  bool needs_trust = false;
  // Recipients found in GnuPG 1.4's keyring (PGP 2.x keys), by fingerprint.
  std::vector<std::string> pgp2_key_ids;
  std::string pgp2_ring;
};

step choose_recipients(const protect_job& job, recipient_set& chosen) {
  if (!job.request.encrypt) return std::nullopt;
  auto uids = recipient_ids(job);
  if (!uids) return uids.why();
  say("\nRecipients' public key(s) will be used to encrypt. ");
  // GnuPG 1.4 is asked only for a user ID that gpg 2 has no key for.
  std::optional<gpg_session> old;
  for (const auto& uid : *uids) {
    std::vector<key_info> keys;
    if (std::string why = list_ring_keys("", uid, [&](key_info& k) { keys.push_back(std::move(k)); });
        !why.empty()) {
      return job.fails("Cannot read the keyring: " + why + ".");
    }
    key_info key;
    bool none_found = false;
    std::string why = choose_recipient(keys, uid, key, chosen.needs_trust, &none_found);
    if (none_found && gnupg1_keyrings_exist()) {
      std::string error;
      if (!old) {
        auto opened = open_gnupg1(error);
        if (!opened) return job.fails(error);
        old.emplace(std::move(*opened));
      }
      gpgme_error_t err = 0;
      std::vector<key_info> old_keys;
      for (auto& found : find_keys(*old, uid, err)) old_keys.push_back(std::move(found.info));
      if (err) return job.fails("Cannot read the keyring: " + error_text(err) + ".");
      bool trust = false;
      why = choose_recipient(old_keys, uid, key, trust);
      if (why.empty()) {
        chosen.pgp2_key_ids.push_back(key.fingerprint);
        chosen.pgp2_ring = old->keyring_label();
        continue;
      }
    }
    if (!why.empty()) return job.fails(why);
    chosen.fingerprints.push_back(key.fingerprint);
  }
  if (chosen.pgp2_key_ids.empty()) return std::nullopt;
  if (!chosen.fingerprints.empty()) {
    return job.fails(
        "PGP 2.x keys and newer keys cannot share a message: PGP 2.x cannot read the newer form, "
        "and gpg 2 no longer uses PGP 2.x keys. Encrypt for each kind separately.");
  }
  if (job.request.sign) {
    return failure{exit_encryption,
                   "A message for a PGP 2.x key can be encrypted or signed, not both at once "
                   "(GnuPG 1.4 cannot write both in PGP 2.6's form). Nothing was written to '" +
                       job.output + "'."};
  }
  return std::nullopt;
}

// The fingerprint of the key to sign with for -u; empty for gpg's default.
result<std::string> signer_for(const protect_job& job) {
  if (!job.request.sign || !job.request.signer) return std::string();
  std::string signer;
  if (std::string why = choose_signer(*job.request.signer, signer); !why.empty()) {
    return failure{exit_signature, why + " Nothing was written to '" + job.output + "'."};
  }
  return signer;
}

// gpg's arguments for the job: it reads the message from standard input
// and writes the work file as its standard output.
std::vector<std::string> protect_arguments(const protect_job& job, const recipient_set& recipients,
                                           const std::string& signer) {
  std::vector<std::string> args;
  // Only signing asks for a pass phrase.
  if (!job.request.sign) args.push_back("--batch");
  if (job.request.armour) args.push_back("--armor");
  if (job.request.text) args.push_back("--textmode");
  if (!signer.empty()) args.insert(args.end(), {"--local-user", signer});
  if (job.request.encrypt) {
    args.push_back("--encrypt");
    if (recipients.needs_trust) args.push_back("--always-trust");
    for (const auto& fpr : recipients.fingerprints) args.insert(args.end(), {"--recipient", fpr});
  }
  if (job.request.sign) args.push_back(job.clear ? "--clearsign" : "--sign");
  args.insert(args.end(), {"--set-filename", base_name(job.input), "--output", "-"});
  return args;
}

step protect_into(const protect_job& job, const recipient_set& recipients, const std::string& signer,
                  int in_fd, safe_output& out) {
  const std::vector<std::string> args = protect_arguments(job, recipients, signer);
  pass_phrases phrases;
  auto attempt = [&]() -> gpg_report {
    gpg_report failed;
    if (lseek(in_fd, 0, SEEK_SET) != 0 || !out.rewind()) {
      failed.end.error = std::strerror(errno);
      return failed;
    }
    return run_operation(args, in_fd, nullptr, out.fd(), phrases);
  };
  gpg_report report;
  {
    std::optional<background_writeback> early;
    if (large_output(in_fd)) early.emplace(out.fd());
    report = job.request.sign ? with_pass_phrase(phrases, attempt) : attempt();
  }
  const char* what = job.request.encrypt ? "Encryption" : "Signing";
  // gpg's output is only whole when gpg ended well; a signature or an
  // encryption it could not make is told in its status lines too.
  const bool made = (!job.request.sign || report.signature_made) && !report.invalid_recipient;
  if (report.end.ok() && made) return std::nullopt;
  const bool signing =
      job.request.sign && (report.bad_passphrase || report.gave_up || report.invalid_signer);
  std::string why = report.end.ok() ? std::string("gpg gave no result") : run_failure_reason(report);
  if (report.invalid_recipient && report.end.exited) why = "unusable public key";
  return failure{signing ? exit_signature : job.failure_code,
                 std::string(signing ? "Signing" : what) + " failed (" + why +
                     "); nothing was written to '" + job.output + "'."};
}

void announce_protected(const protect_job& job) {
  if (job.clear) say("\nClear signature file: " + printable_name(job.output));
  else if (job.request.armour) say("\nTransport armor file: " + printable_name(job.output));
  else say("\nCiphertext file: " + printable_name(job.output));
}

}  // namespace

int run_protect(const pgp_request& request) {
  const protect_job job = protect_job_for(request);
  unique_fd in;
  if (auto f = open_input(job.input, in)) return report(*f);
  if (auto f = check_text_lines(job, in.get())) return report(*f);
  std::string error;
  recipient_set recipients;
  if (auto f = choose_recipients(job, recipients)) return report(*f);
  auto signer = signer_for(job);
  if (!signer) return report(signer.why());
  if (std::string why = may_write(job.output, request); !why.empty()) return fail(exit_bad_file, why);
  auto out = safe_output::create(job.output, error);
  if (!out) return fail(exit_bad_file, error);
  if (!recipients.pgp2_key_ids.empty()) {
    const std::string why = encrypt_pgp2({job.input, out->fd(), recipients.pgp2_key_ids,
                                          recipients.pgp2_ring, request.armour, request.text});
    if (!why.empty()) return report(job.fails("Encryption failed (" + why + ")."));
  } else if (auto f = protect_into(job, recipients, *signer, in.get(), *out)) {
    return report(*f);
  }
  if (!out->commit(error)) return fail(exit_bad_file, error);
  announce_protected(job);
  return exit_ok;
}

namespace {

// The signatures of GPGME's last verification (GnuPG 1.4's runs), as
// gpg's own status lines give them.
std::vector<signature_seen> signatures_of(gpgme_ctx_t ctx) {
  std::vector<signature_seen> seen;
  gpgme_verify_result_t result = gpgme_op_verify_result(ctx);
  for (gpgme_signature_t sig = result ? result->signatures : nullptr; sig; sig = sig->next) {
    signature_seen s;
    s.fingerprint = sig->fpr ? sig->fpr : "";
    s.key_id = s.fingerprint;
    s.timestamp = sig->timestamp;
    s.validity = sig->validity >= GPGME_VALIDITY_ULTIMATE ? 4
                 : sig->validity == GPGME_VALIDITY_FULL   ? 3
                 : sig->validity == GPGME_VALIDITY_MARGINAL ? 2
                 : sig->validity == GPGME_VALIDITY_NEVER  ? 1
                                                          : 0;
    s.error_code = static_cast<int>(gpg_err_code(sig->status));
    switch (gpg_err_code(sig->status)) {
      case GPG_ERR_NO_ERROR: s.state = signature_state::good; break;
      case GPG_ERR_SIG_EXPIRED: s.state = signature_state::expired_signature; break;
      case GPG_ERR_KEY_EXPIRED: s.state = signature_state::expired_key; break;
      case GPG_ERR_CERT_REVOKED: s.state = signature_state::revoked_key; break;
      case GPG_ERR_BAD_SIGNATURE: s.state = signature_state::bad; break;
      case GPG_ERR_NO_PUBKEY: s.state = signature_state::no_key; break;
      default: s.state = signature_state::error; break;
    }
    if (sig->summary & GPGME_SIGSUM_KEY_REVOKED) s.state = signature_state::revoked_key;
    seen.push_back(std::move(s));
  }
  return seen;
}

// Reports the signatures in PGP's words; false when any of them is not a
// good one. find_key gives the signer's key by fingerprint, when known.
bool report_signatures(const std::vector<signature_seen>& signatures,
                       const std::function<std::optional<key_info>(const std::string&)>& find_key,
                       const std::string& keyring_label) {
  if (signatures.empty()) return true;
  say("File has signature.  Public key is required to check signature.");
  bool all_good = true;
  for (const auto& sig : signatures) {
    const std::string& fpr = sig.fingerprint;
    const std::string& id = fpr.empty() ? sig.key_id : fpr;
    std::string short_id = id.size() > 8 ? id.substr(id.size() - 8) : id;
    std::string name = "(unknown)";
    unsigned bits = 0;
    // The signer's name comes from the keyring: one look-up, only here.
    std::optional<key_info> key;
    if (!fpr.empty()) key = find_key(sig.primary.empty() ? fpr : sig.primary);
    if (key) {
      if (!key->user_ids.empty()) name = printable_user_id(key->user_ids.front());
      // A PGP 2.x key's ID is no part of its (MD5) fingerprint.
      if (fpr == key->fingerprint) {
        bits = key->bits;
        if (key->key_id.size() > 8) short_id = short_key_id(*key);
      }
      if (fpr.ends_with(key->key_id)) bits = key->bits;
      for (const auto& sub : key->subkeys) {
        if (sub.fingerprint == fpr || (!sub.key_id.empty() && fpr.ends_with(sub.key_id))) bits = sub.bits;
      }
    }
    const std::string made = "Signature made " + gmt_time(sig.timestamp) + " using " +
                             std::to_string(bits) + "-bit key, key ID " + short_id;
    switch (sig.state) {
      case signature_state::good:
      case signature_state::expired_signature:
      case signature_state::expired_key:
      case signature_state::revoked_key:
        say("Good signature from user \"" + name + "\".");
        say(made);
        if (sig.state == signature_state::revoked_key) {
          say("\nWARNING:  This key has been revoked by its owner.");
        } else if (sig.validity < 3) {
          say("\nWARNING:  Because this public key is not certified with a trusted\n"
              "signature, it is not known with high confidence that this public key\n"
              "actually belongs to: \"" + name + "\".");
        }
        break;
      case signature_state::bad:
        all_good = false;
        say("WARNING: Bad signature, doesn't match file contents!");
        say("\nBad signature from user \"" + name + "\".");
        if (sig.timestamp) say(made);
        break;
      case signature_state::no_key:
        all_good = false;
        say("\nKey matching expected Key ID " + short_id + " not found in file '" + keyring_label +
            "'.");
        say("\nWARNING: Can't find the right public key-- can't check signature integrity.");
        break;
      case signature_state::error:
        all_good = false;
        say("\nWARNING: The signature could not be checked: " +
            error_text(gpg_error(static_cast<gpg_err_code_t>(sig.error_code))) + ".");
        break;
    }
  }
  return all_good;
}

bool report_signatures(gpg_session& session) {
  return report_signatures(
      signatures_of(session.ctx()),
      [&](const std::string& fpr) -> std::optional<key_info> {
        gpgme_key_t key = nullptr;
        if (gpgme_get_key(session.ctx(), fpr.c_str(), &key, 0) != 0 || !key) return std::nullopt;
        key_ptr owned(key);
        return describe_key(key);
      },
      session.keyring_label());
}

// One armoured block of the input (or the whole input when it has no
// armour), and what GnuPG takes it for.
struct piece {
  armour_span span;
  gpgme_data_type_t type = GPGME_DATA_TYPE_INVALID;
  std::string joined;  // a multi-part message's parts as one block
};

// What one "IN [OUT]" command works on.
struct read_job {
  std::string input;
  std::string output;
  int in_fd = -1;
  std::uint64_t size = 0;
  std::vector<piece> pieces;
  bool any_text = false;  // a piece to decrypt or verify, not only keys
  // GnuPG 1.4, for what gpg 2 cannot read (PGP 2.x keys), opened when
  // first needed.
  std::optional<gpg_session> gnupg1;
  bool gnupg1_tried = false;
  std::string gnupg1_error;
};

// GnuPG 1.4's session when its keyrings are in the home, else nothing;
// gnupg1_error tells why when they are there but it cannot start.
gpg_session* gnupg1_for(read_job& job) {
  if (!job.gnupg1_tried) {
    job.gnupg1_tried = true;
    if (gnupg1_keyrings_exist()) {
      if (auto session = open_gnupg1(job.gnupg1_error)) job.gnupg1.emplace(std::move(*session));
    }
  }
  return job.gnupg1 ? &*job.gnupg1 : nullptr;
}

// PGP 2.6 cut long messages into parts, each a block of its own: the
// parts from spans[i] on are joined into one message piece here, since
// GnuPG reads none of them alone. i is left after the last part taken.
step join_message_parts(read_job& job, const std::vector<armour_span>& spans, std::size_t& i) {
  const auto first = message_part(spans[i].kind);
  std::vector<std::string> texts;
  const std::size_t from = i;
  while (i < spans.size() && message_part(spans[i].kind) &&
         texts.size() < static_cast<std::size_t>(first->count)) {
    auto text = bytes_at(job.in_fd, spans[i].begin, spans[i].end);
    if (!text) return unreadable(job.input);
    texts.push_back(std::move(*text));
    ++i;
  }
  std::string why;
  auto joined = join_parts(std::vector<std::string_view>(texts.begin(), texts.end()), why);
  if (!joined) {
    return failure{exit_bad_file,
                   "Cannot join the parts of the message in '" + job.input + "': " + why + "."};
  }
  job.pieces.push_back({{"MESSAGE", spans[from].begin, spans[i - 1].end},
                        GPGME_DATA_TYPE_INVALID, std::move(*joined)});
  return std::nullopt;
}

step find_pieces(read_job& job) {
  std::vector<armour_span> spans;
  if (!find_armour(job.in_fd, spans, job.size)) return unreadable(job.input);
  // A file without armour may still be binary PGP data.
  if (spans.empty()) spans.push_back({"", 0, job.size});
  for (std::size_t i = 0; i < spans.size();) {
    if (message_part(spans[i].kind)) {
      if (auto f = join_message_parts(job, spans, i)) return f;
    } else {
      job.pieces.push_back({std::move(spans[i++]), GPGME_DATA_TYPE_INVALID, {}});
    }
  }
  return std::nullopt;
}

// What an armoured block holds, by its header; GPGME looks into a piece
// without armour (binary data), which is rare in mail.
gpgme_data_type_t type_by_kind(const piece& p) {
  if (!p.joined.empty()) return GPGME_DATA_TYPE_PGP_ENCRYPTED;
  const std::string& kind = p.span.kind;
  if (kind == "MESSAGE") return GPGME_DATA_TYPE_PGP_ENCRYPTED;
  if (kind == "SIGNED MESSAGE") return GPGME_DATA_TYPE_PGP_SIGNED;
  if (kind == "SIGNATURE") return GPGME_DATA_TYPE_PGP_SIGNATURE;
  if (kind == "PUBLIC KEY BLOCK" || kind == "PRIVATE KEY BLOCK" || kind == "SECRET KEY BLOCK") {
    return GPGME_DATA_TYPE_PGP_KEY;
  }
  return GPGME_DATA_TYPE_UNKNOWN;
}

step identify_pieces(read_job& job) {
  for (auto& p : job.pieces) {
    p.type = type_by_kind(p);
    if (p.type == GPGME_DATA_TYPE_UNKNOWN && p.span.kind.empty()) {
      std::string error;
      if (!engine_start(error)) return failure{exit_other, error};
      file_span source{job.in_fd, static_cast<long long>(p.span.begin),
                       static_cast<long long>(p.span.end)};
      gpgme_error_t err = 0;
      data_ptr data = data_from_span(source, err);
      if (!data) return failure{exit_other, "Cannot set up GnuPG's data: " + error_text(err) + "."};
      p.type = gpgme_data_identify(data.get(), 0);
    }
    switch (p.type) {
      case GPGME_DATA_TYPE_PGP_ENCRYPTED:
      case GPGME_DATA_TYPE_PGP_SIGNED:
      case GPGME_DATA_TYPE_PGP_OTHER:
        job.any_text = true;
        break;
      case GPGME_DATA_TYPE_PGP_KEY:
        break;
      case GPGME_DATA_TYPE_PGP_SIGNATURE:
        // Not 30: that code says the text was written, with a warning.
        return failure{exit_bad_file, "File '" + job.input +
                                          "' holds a detached signature; check it with gpg --verify."};
      default:
        return failure{exit_bad_file,
                       "Error: '" + job.input + "' is not a ciphertext, signature, or key file."};
    }
  }
  return std::nullopt;
}

std::string failure_reason(gpgme_error_t err) {
  switch (gpg_err_code(err)) {
    case GPG_ERR_BAD_PASSPHRASE: return "bad pass phrase";
    case GPG_ERR_CANCELED: return "no pass phrase given";
    default: return error_text(err);
  }
}

// While alive, GnuPG 1.4 reads the input and writes the work file itself.
struct direct_files {
  bool on;
  direct_files(bool wrapped, const std::string& input, const std::string& output) : on(wrapped) {
    if (!on) return;
    if (!input.empty()) direct_input_from(absolute_path(input));
    direct_output_to(output);
  }
  ~direct_files() {
    direct_input_from("");
    direct_output_to("");
  }
};

// Whether gpg's run over one piece gave its whole text. A non-zero exit
// is only allowed for what PGP 2.6 reported as a warning: the text came
// out whole, but a signature on it is bad or could not be checked.
step judge_run(const gpg_session& session, bool encrypted, gpgme_error_t err,
               const std::string& output) {
  const char* what = encrypted ? "Decryption" : "Signature check";
  // A signed text that cannot be read fails as a decryption does: 30 would
  // tell the front end that the text was written with a warning.
  const int code = exit_decryption;
  auto failed = [&](const std::string& why) {
    return failure{code, std::string(what) + " failed (" + why + "); nothing was written to '" +
                             output + "'."};
  };
  if (err) {
    if (gpg_err_code(err) == GPG_ERR_NO_SECKEY) {
      return failure{code, "You do not have the secret key needed to decrypt this file. "
                           "Nothing was written to '" + output + "'."};
    }
    return failed(failure_reason(err));
  }
  if (!session.wrapped()) return std::nullopt;
  if (std::string why = session.engine_failure(false); !why.empty()) return failed(why);
  const run_marks& marks = session.marks();
  const bool text_out = encrypted ? marks.decrypted && marks.plaintext : marks.plaintext;
  if (!text_out) return failed("gpg gave no text");
  if (session.engine_exited_with(0)) return std::nullopt;
  gpgme_verify_result_t verified = gpgme_op_verify_result(session.ctx());
  bool all_good = true;
  for (gpgme_signature_t sig = verified ? verified->signatures : nullptr; sig; sig = sig->next) {
    if (gpg_err_code(sig->status) != GPG_ERR_NO_ERROR) all_good = false;
  }
  const bool signature_warning = marks.signature && !all_good && !marks.failure;
  if (!signature_warning) return failed(session.engine_failure(true));
  return std::nullopt;
}

// What the pieces read so far give to warn of.
struct read_outcome {
  bool signatures_good = true;
  bool unprotected = false;  // a text had no integrity protection
};

// While alive, gpg takes a message without integrity protection: for the
// one retry of a message that gpg refused for that reason alone.
struct integrity_unchecked {
  gpgme_ctx_t ctx;
  explicit integrity_unchecked(gpgme_ctx_t c) : ctx(c) { gpgme_set_ctx_flag(ctx, "ignore-mdc-error", "1"); }
  ~integrity_unchecked() { gpgme_set_ctx_flag(ctx, "ignore-mdc-error", "0"); }
};

// Whether gpg decrypted the message and then refused it only because it
// has no integrity protection. A message that has protection and fails
// its check is never retried.
bool refused_for_want_of_integrity(const gpg_session& session, gpgme_error_t err) {
  const run_marks& marks = session.marks();
  return (err || marks.failure) && marks.session_key && marks.unprotected &&
         session.engine_failure(false).empty();
}

// Whether a signature that gpg 2 could not check (for want of its key, or
// of MD5 as PGP 2.x used it) is by a key that GnuPG 1.4 holds.
bool signed_by_gnupg1_key(read_job& job, gpg_session& session) {
  gpgme_verify_result_t result = gpgme_op_verify_result(session.ctx());
  for (gpgme_signature_t sig = result ? result->signatures : nullptr; sig; sig = sig->next) {
    const auto code = gpg_err_code(sig->status);
    if (code == GPG_ERR_NO_ERROR || code == GPG_ERR_BAD_SIGNATURE || !sig->fpr) continue;
    gpg_session* old = gnupg1_for(job);
    if (!old) return false;
    gpgme_key_t key = nullptr;
    if (gpgme_get_key(old->ctx(), sig->fpr, &key, 0) == 0 && key) {
      gpgme_key_unref(key);
      return true;
    }
  }
  return false;
}

// Decrypts or verifies one piece, appending its text to the work file,
// and notes what to warn of in outcome.
step read_piece(read_job& job, gpg_session& session, const piece& p, safe_output& out,
                read_outcome& outcome, bool again = false) {
  gpgme_ctx_t ctx = session.ctx();
  const off_t start = lseek(out.fd(), 0, SEEK_END);
  if (start < 0) return failure{exit_bad_file, "Cannot write '" + job.output + "': " + std::strerror(errno) + "."};
  // What gpg 2 cannot read goes to GnuPG 1.4 once, from the same place.
  auto with_gnupg1 = [&](gpg_session& old) -> step {
    if (ftruncate(out.fd(), start) != 0) {
      return failure{exit_bad_file, "Cannot write '" + job.output + "': " + std::strerror(errno) + "."};
    }
    return read_piece(job, old, p, out, outcome, true);
  };
  const bool whole_file = p.span.begin == 0 && p.span.end == job.size && p.joined.empty();
  const bool direct_in = session.wrapped() && whole_file;
  file_span source{job.in_fd, static_cast<long long>(p.span.begin), static_cast<long long>(p.span.end)};
  // Fresh data objects for every try, and the work file cut back to where
  // this piece began, so that nothing of a failed try stays.
  data_ptr in;
  data_ptr plain;
  auto fresh = [&]() -> gpgme_error_t {
    gpgme_error_t err = 0;
    session.forget_engine_end();
    plain.reset();
    in.reset();
    if (ftruncate(out.fd(), start) != 0 || lseek(out.fd(), start, SEEK_SET) != start) {
      return gpg_error_from_errno(errno);
    }
    in = direct_in            ? data_from_text("", err)
         : !p.joined.empty() ? data_from_text(p.joined, err)
                             : data_from_span(source, err);
    if (!err) plain = data_from_fd(out.fd(), err);
    return err;
  };
  // Only the operation's own gpg run may be pointed at the files: the key
  // look-ups after it must not write into the work file.
  const std::string direct_input = direct_in ? job.input : std::string();
  auto verify = [&] {
    const gpgme_error_t setup = fresh();
    if (setup) return setup;
    direct_files files(session.wrapped(), direct_input, out.temp_path());
    return gpgme_op_verify(ctx, in.get(), nullptr, plain.get());
  };
  if (p.type == GPGME_DATA_TYPE_PGP_SIGNED) {
    if (auto f = judge_run(session, false, verify(), job.output)) return f;
  } else {
    if (!again) say("File is encrypted.  Secret key is required to read it.");
    auto decrypt = [&] {
      const gpgme_error_t setup = fresh();
      if (setup) return setup;
      direct_files files(session.wrapped(), direct_input, out.temp_path());
      return gpgme_op_decrypt_verify(ctx, in.get(), plain.get());
    };
    gpgme_error_t err = session.with_pass_phrase(decrypt);
    if (refused_for_want_of_integrity(session, err)) {
      integrity_unchecked unchecked(ctx);
      err = session.with_pass_phrase(decrypt);
    }
    // The key may be a PGP 2.x key, which only GnuPG 1.4 holds.
    if (gpg_err_code(err) == GPG_ERR_NO_SECKEY && !session.gnupg1()) {
      if (gpg_session* old = gnupg1_for(job)) return with_gnupg1(*old);
      if (!job.gnupg1_error.empty()) return failure{exit_decryption, job.gnupg1_error};
    }
    // Signed but not encrypted data has nothing to decrypt: verify it
    // instead. A gpg that was killed has not said so; and when that does
    // not give the text either, the piece failed as a message to decrypt.
    if (gpg_err_code(err) == GPG_ERR_NO_DATA && session.engine_failure(false).empty() &&
        !session.marks().decrypted) {
      if (judge_run(session, false, verify(), job.output)) {
        return judge_run(session, true, gpg_error(GPG_ERR_NO_DATA), job.output);
      }
    } else if (auto f = judge_run(session, true, err, job.output)) {
      return f;
    }
  }
  if (!session.gnupg1() && signed_by_gnupg1_key(job, session)) return with_gnupg1(*job.gnupg1);
  if (!report_signatures(session)) outcome.signatures_good = false;
  if (p.type != GPGME_DATA_TYPE_PGP_SIGNED && session.marks().unprotected) {
    outcome.unprotected = true;
    say("\nThis message is not integrity protected: it may have been changed on the way.");
  }
  return std::nullopt;
}

// Whether gpg's direct run over one piece gave its whole text: as
// judge_run, from gpg's status lines and its exit.
step judge_report(const gpg_report& r, const std::string& output) {
  const char* what = r.encrypted ? "Decryption" : "Signature check";
  auto failed = [&](const std::string& why) {
    return failure{exit_decryption, std::string(what) + " failed (" + why +
                                        "); nothing was written to '" + output + "'."};
  };
  if (!r.end.started || !r.end.exited) return failed(r.end.failure());
  if (r.no_secret_key && !r.decrypted && !r.session_key && !r.asked) {
    return failure{exit_decryption, "You do not have the secret key needed to decrypt this file. "
                                    "Nothing was written to '" + output + "'."};
  }
  const bool text_out = r.encrypted ? r.decrypted && r.plaintext : r.plaintext;
  if (!text_out) return failed(r.end.ok() ? std::string("gpg gave no text") : run_failure_reason(r));
  if (r.end.ok()) return std::nullopt;
  const bool signature_warning = r.signature && !r.all_signatures_good() && !r.failure;
  if (!signature_warning) return failed(r.end.failure());
  return std::nullopt;
}

// Whether a signature that gpg 2 could not check is by a key that GnuPG
// 1.4 holds.
bool signed_by_gnupg1_key(read_job& job, const gpg_report& r) {
  for (const auto& sig : r.signatures) {
    if (sig.state != signature_state::no_key && sig.state != signature_state::error) continue;
    const std::string& id = sig.fingerprint.empty() ? sig.key_id : sig.fingerprint;
    if (id.empty() || !gnupg1_keyrings_exist()) continue;
    gpg_session* old = gnupg1_for(job);
    if (!old) return false;
    gpgme_key_t key = nullptr;
    if (gpgme_get_key(old->ctx(), id.c_str(), &key, 0) == 0 && key) {
      gpgme_key_unref(key);
      return true;
    }
  }
  return false;
}

// Decrypts or verifies one piece with gpg 2, appending its text to the
// work file; what gpg 2 cannot read goes to GnuPG 1.4.
step read_piece_directly(read_job& job, const piece& p, safe_output& out, read_outcome& outcome) {
  const off_t start = lseek(out.fd(), 0, SEEK_END);
  auto unwritable = [&] {
    return failure{exit_bad_file, "Cannot write '" + job.output + "': " + std::strerror(errno) + "."};
  };
  if (start < 0) return unwritable();
  const bool whole_file = p.span.begin == 0 && p.span.end == job.size && p.joined.empty();
  // A piece of a larger file is fed to gpg from the file, a piece at a time.
  input_feed feed = p.joined.empty() ? input_feed(job.in_fd, p.span.begin, p.span.end)
                                     : input_feed(p.joined);
  bool failed_setup = false;
  pass_phrases phrases;
  auto run = [&](bool unchecked) {
    std::vector<std::string> args = {"--decrypt", "--output", "-"};
    if (unchecked) args.insert(args.begin(), "--ignore-mdc-error");
    return with_pass_phrase(phrases, [&] {
      feed.rewind();
      if (ftruncate(out.fd(), start) != 0 || lseek(out.fd(), start, SEEK_SET) != start ||
          (whole_file && lseek(job.in_fd, 0, SEEK_SET) != 0)) {
        failed_setup = true;
        return gpg_report{};
      }
      if (whole_file) return run_operation(args, job.in_fd, nullptr, out.fd(), phrases);
      return run_operation(args, -1, [&] { return feed(); }, out.fd(), phrases);
    });
  };
  if (p.type != GPGME_DATA_TYPE_PGP_SIGNED) say("File is encrypted.  Secret key is required to read it.");
  gpg_report r = run(false);
  if (failed_setup) return unwritable();
  // Taken without integrity protection only when gpg refused it for that
  // reason alone; a protected message that fails its check is never.
  if ((!r.end.ok() || r.failure) && r.session_key && r.unprotected && r.end.exited) {
    r = run(true);
    if (failed_setup) return unwritable();
  }
  auto with_gnupg1 = [&](gpg_session& old) -> step {
    if (ftruncate(out.fd(), start) != 0) return unwritable();
    return read_piece(job, old, p, out, outcome, true);
  };
  // The key may be a PGP 2.x key, which only GnuPG 1.4 holds.
  if (r.no_secret_key && !r.decrypted && !r.session_key && r.end.exited && gnupg1_keyrings_exist()) {
    if (gpg_session* old = gnupg1_for(job)) return with_gnupg1(*old);
    if (!job.gnupg1_error.empty()) return failure{exit_decryption, job.gnupg1_error};
  }
  if (auto f = judge_report(r, job.output)) return f;
  if (signed_by_gnupg1_key(job, r)) return with_gnupg1(*job.gnupg1);
  const bool good = report_signatures(
      r.signatures, [](const std::string& fpr) { return home_key_by_fingerprint(fpr); },
      default_keyring_path());
  if (!good) outcome.signatures_good = false;
  if (r.encrypted && r.unprotected) {
    outcome.unprotected = true;
    say("\nThis message is not integrity protected: it may have been changed on the way.");
  }
  return std::nullopt;
}

}  // namespace

int run_read_input(const pgp_request& request) {
  read_job job;
  job.input = request.operands.front();
  job.output = request.output ? *request.output
               : request.operands.size() > 1 ? request.operands[1]
                                             : drop_extension(job.input);
  unique_fd in;
  if (auto f = open_input(job.input, in)) return report(*f);
  job.in_fd = in.get();
  if (auto f = find_pieces(job)) return report(*f);
  if (auto f = identify_pieces(job)) return report(*f);
  if (job.any_text) {
    if (std::string why = may_write(job.output, request); !why.empty()) return fail(exit_bad_file, why);
  }
  read_outcome outcome;
  if (job.any_text) {
    std::string error;
    auto out = safe_output::create(job.output, error);
    if (!out) return fail(exit_bad_file, error);
    {
      // The flush before the rename then has little left to write.
      std::optional<background_writeback> early;
      if (large_output(job.in_fd)) early.emplace(out->fd());
      for (const auto& p : job.pieces) {
        if (p.type == GPGME_DATA_TYPE_PGP_KEY) continue;
        if (auto f = read_piece_directly(job, p, *out, outcome)) return report(*f);
      }
    }
    if (!out->commit(error)) return fail(exit_bad_file, error);
    say("\nPlaintext filename: " + printable_name(job.output));
  }
  // A text that may have been changed weighs more than a signature that
  // could not be checked.
  int code = outcome.unprotected       ? exit_not_integrity_protected
             : outcome.signatures_good ? exit_ok
                                       : exit_signature_check;
  for (const auto& p : job.pieces) {
    if (p.type != GPGME_DATA_TYPE_PGP_KEY) continue;
    const int added = offer_keys(job.in_fd, p.span, job.input);
    if (added != exit_ok && code == exit_ok) code = added;
  }
  return code;
}

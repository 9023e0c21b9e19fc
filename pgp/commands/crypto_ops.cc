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
#include "driver/gnupg1.h"
#include "driver/gpg_ops.h"
#include "formats/packet_kind.h"
#include "formats/pgp2_armour.h"
#include "cli/exit_codes.h"
#include "cli/failure.h"
#include "listing/engine_keys.h"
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

const char* unusable_reason(const key_info& key) {
  if (key.revoked) return "revoked";
  if (key.disabled) return "disabled";
  if (key.expired) return "expired";
  if (key.invalid) return "invalid";
  if (!key.can_encrypt) return "not an encryption key";
  return nullptr;
}

// The recipient's key for one user ID among the keys that answer to it,
// after PGP's checks and question. Returns an error line, empty on
// success. none_found, when given, is set when no key at all answers.
std::string choose_recipient(std::vector<key_info>& keys, const std::string& uid, key_info& chosen,
                             bool& needs_trust, bool* none_found = nullptr) {
  const char* reason = nullptr;
  for (auto& k : keys) {
    if (const char* why = unusable_reason(k)) {
      if (!reason) reason = why;
      continue;
    }
    const std::string name = printable_user_id(matched_user_id(k, uid));
    say("\nKey for user ID: " + name);
    say(std::to_string(k.bits) + "-bit key, key ID " + short_key_id(k) + ", created " +
        pgp_date(k.created));
    if (k.validity < key_validity::full) {
      say("\nWARNING:  Because this public key is not certified with a trusted\n"
          "signature, it is not known with high confidence that this public key\n"
          "actually belongs to: \"" + name + "\".");
      if (!ask_yes_no("\nAre you sure you want to use this public key (y/N)? ")) {
        return "Public key for '" + printable_user_id(uid) + "' not accepted.";
      }
      needs_trust = true;
    }
    chosen = std::move(k);
    return {};
  }
  if (reason) {
    return "Cannot use the public key matching userid '" + printable_user_id(uid) +
           "': the key is " + reason + ".";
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
  std::string found;
  const std::string why = list_secret_keys(uid, [&](key_info& k) {
    if (found.empty() && k.secret && k.can_sign && !k.revoked && !k.expired && !k.disabled) {
      found = k.fingerprint;
    }
  });
  if (!why.empty()) return "Cannot read the keyring: " + why + ".";
  if (found.empty()) {
    return "Cannot find a secret key for signing matching userid '" + printable_user_id(uid) + "'.";
  }
  chosen = found;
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
  if (errno == ENOENT) return {exit_file_not_found, "File '" + path + "' does not exist."};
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
  const gpg_engine old = gnupg1_engine();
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
      if (old.program.empty()) return job.fails(old.missing);
      std::vector<key_info> old_keys;
      if (std::string listed = list_engine_keys(old, uid, false,
                                                [&](key_info& k) { old_keys.push_back(std::move(k)); });
          !listed.empty()) {
        return job.fails("Cannot read the keyring: " + listed + ".");
      }
      bool trust = false;
      why = choose_recipient(old_keys, uid, key, trust);
      if (why.empty()) {
        chosen.pgp2_key_ids.push_back(key.fingerprint);
        chosen.pgp2_ring = old.label;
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
    operation_io io;
    io.input_fd = in_fd;
    io.output_fd = out.fd();
    return run_operation(gpg2_engine(), args, io,
                         phrases);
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
  if (job.clear) say("\nClear signature file: " + job.output);
  else if (job.request.armour) say("\nTransport armor file: " + job.output);
  else say("\nCiphertext file: " + job.output);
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

// Why gpg could not check a signature, from its error code (gpg's ERRSIG).
std::string unchecked_reason(int code) {
  switch (code) {
    case 4: return "Invalid public key algorithm";
    case 5: return "Invalid digest algorithm";
    default: return "GnuPG error " + std::to_string(code);
  }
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
        say("\nWARNING: The signature could not be checked: " + unchecked_reason(sig.error_code) +
            ".");
        break;
    }
  }
  return all_good;
}

// One armoured block of the input (or the whole input when it has no
// armour), and what it holds.
struct piece {
  armour_span span;
  packet_kind kind = packet_kind::none;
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
};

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
                        packet_kind::none, std::move(*joined)});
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
      job.pieces.push_back({std::move(spans[i++]), packet_kind::none, {}});
    }
  }
  return std::nullopt;
}

// What an armoured block holds, by its header; a piece without armour
// (binary data, rare in mail) by its first packet.
packet_kind kind_of_piece(const read_job& job, const piece& p) {
  if (!p.joined.empty()) return packet_kind::encrypted;
  const std::string& kind = p.span.kind;
  if (kind == "MESSAGE") return packet_kind::encrypted;
  if (kind == "SIGNED MESSAGE") return packet_kind::signed_text;
  if (kind == "SIGNATURE") return packet_kind::signature;
  if (kind == "PUBLIC KEY BLOCK" || kind == "PRIVATE KEY BLOCK" || kind == "SECRET KEY BLOCK") {
    return packet_kind::key;
  }
  if (!kind.empty()) return packet_kind::none;
  const auto head = bytes_at(job.in_fd, p.span.begin, std::min<std::uint64_t>(p.span.end, p.span.begin + 64));
  return head ? kind_of_packets(*head) : packet_kind::none;
}

step identify_pieces(read_job& job) {
  for (auto& p : job.pieces) {
    p.kind = kind_of_piece(job, p);
    switch (p.kind) {
      case packet_kind::encrypted:
      case packet_kind::signed_text:
      case packet_kind::other:
        job.any_text = true;
        break;
      case packet_kind::key:
        break;
      case packet_kind::signature:
        // Not 30: that code says the text was written, with a warning.
        return failure{exit_bad_file, "File '" + job.input +
                                          "' holds a detached signature; check it with gpg --verify."};
      case packet_kind::none:
        return failure{exit_bad_file,
                       "Error: '" + job.input + "' is not a ciphertext, signature, or key file."};
    }
  }
  return std::nullopt;
}

// What the pieces read so far give to warn of.
struct read_outcome {
  bool signatures_good = true;
  bool unprotected = false;  // a text had no integrity protection
};

// Whether gpg's run over one piece gave its whole text. A non-zero exit
// is only allowed for what PGP 2.6 reported as a warning: the text came
// out whole, but a signature on it is bad or could not be checked. A
// signed text that cannot be read fails as a decryption does: 30 would
// tell the front end that the text was written with a warning.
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

// The key of GnuPG 1.4's keyring whose primary key or a subkey has this
// fingerprint (or, given "0x" and hex digits, this key ID), or nothing.
std::optional<key_info> gnupg1_key(const gpg_engine& engine, const std::string& id) {
  std::optional<key_info> found;
  const bool by_id = is_key_id_pattern(id);
  list_engine_keys(engine, by_id ? id : std::string(), false, [&](key_info& key) {
    if (found) return;
    bool match = by_id || key.fingerprint == id;
    for (const auto& sub : key.subkeys) match = match || sub.fingerprint == id;
    if (match) found = std::move(key);
  });
  return found;
}

// Whether a signature that gpg 2 could not check (for want of its key, or
// of MD5 as PGP 2.x used it) is by a key that GnuPG 1.4 holds.
bool signed_by_gnupg1_key(const gpg_report& r) {
  if (!gnupg1_keyrings_exist()) return false;
  const gpg_engine old = gnupg1_engine();
  if (old.program.empty()) return false;
  for (const auto& sig : r.signatures) {
    if (sig.state != signature_state::no_key && sig.state != signature_state::error) continue;
    if (sig.key_id.empty()) continue;
    if (gnupg1_key(old, "0x" + sig.key_id)) return true;
  }
  return false;
}

// Decrypts or verifies one piece with the engine (gpg 2 first), appending
// its text to the work file; what gpg 2 cannot read goes to GnuPG 1.4.
step read_piece(read_job& job, const gpg_engine& engine, const piece& p, safe_output& out,
                read_outcome& outcome, bool again = false) {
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
      // The work file is cut back to where this piece began, so that
      // nothing of a failed try stays.
      if (ftruncate(out.fd(), start) != 0 || lseek(out.fd(), start, SEEK_SET) != start ||
          (whole_file && lseek(job.in_fd, 0, SEEK_SET) != 0)) {
        failed_setup = true;
        return gpg_report{};
      }
      operation_io io;
      io.output_fd = out.fd();
      if (whole_file) io.input_fd = job.in_fd;
      else io.on_input = [&] { return feed(); };
      return run_operation(engine, args, io, phrases);
    });
  };
  if (p.kind != packet_kind::signed_text && !again) {
    say("File is encrypted.  Secret key is required to read it.");
  }
  gpg_report r = run(false);
  if (failed_setup) return unwritable();
  // Taken without integrity protection only when gpg refused it for that
  // reason alone; a protected message that fails its check is never.
  if ((!r.end.ok() || r.failure) && r.session_key && r.unprotected && r.end.exited) {
    r = run(true);
    if (failed_setup) return unwritable();
  }
  auto with_gnupg1 = [&]() -> step {
    const gpg_engine old = gnupg1_engine();
    if (old.program.empty()) return failure{exit_decryption, old.missing};
    if (ftruncate(out.fd(), start) != 0) return unwritable();
    return read_piece(job, old, p, out, outcome, true);
  };
  if (!engine.gnupg1) {
    // The key may be a PGP 2.x key, which only GnuPG 1.4 holds.
    if (r.no_secret_key && !r.decrypted && !r.session_key && r.end.exited && gnupg1_keyrings_exist()) {
      return with_gnupg1();
    }
  }
  if (auto f = judge_report(r, job.output)) return f;
  if (!engine.gnupg1 && signed_by_gnupg1_key(r)) return with_gnupg1();
  const bool good = report_signatures(
      r.signatures,
      [&](const std::string& fpr) {
        return engine.gnupg1 ? gnupg1_key(engine, fpr) : home_key_by_fingerprint(fpr);
      },
      engine.gnupg1 ? engine.label : default_keyring_path());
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
    const gpg_engine gpg2 = gpg2_engine();
    {
      // The flush before the rename then has little left to write.
      std::optional<background_writeback> early;
      if (large_output(job.in_fd)) early.emplace(out->fd());
      for (const auto& p : job.pieces) {
        if (p.kind == packet_kind::key) continue;
        if (auto f = read_piece(job, gpg2, p, *out, outcome)) return report(*f);
      }
    }
    if (!out->commit(error)) return fail(exit_bad_file, error);
    say("\nPlaintext filename: " + job.output);
  }
  // A text that may have been changed weighs more than a signature that
  // could not be checked.
  int code = outcome.unprotected       ? exit_not_integrity_protected
             : outcome.signatures_good ? exit_ok
                                       : exit_signature_check;
  for (const auto& p : job.pieces) {
    if (p.kind != packet_kind::key) continue;
    const int added = offer_keys(job.in_fd, p.span, job.input);
    if (added != exit_ok && code == exit_ok) code = added;
  }
  return code;
}

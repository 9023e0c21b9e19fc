// -e, -s and their mixes: encrypt and sign a file into a new one.
#include "commands/crypto_ops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "base/exit_codes.h"
#include "base/failure.h"
#include "base/names.h"
#include "commands/message_input.h"
#include "commands/used_keys.h"
#include "driver/gnupg1.h"
#include "driver/gpg_ops.h"
#include "listing/engine_keys.h"
#include "listing/key_listing.h"
#include "listing/key_match.h"
#include "listing/ring_keys.h"
#include "base/printable.h"
#include "output/safe_output.h"
#include "output/messages.h"
#include "output/terminal.h"

namespace {

// The recipient's key for one user ID among the keys that answer to it,
// after PGP's checks and question, or the line that says why there is
// none. none_found, when given, is set when no key at all answers.
result<key_info> choose_recipient(const std::vector<key_info>& keys, const user_id_pattern& uid,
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
        return failure{exit_encryption, "Public key for '" + printable_user_id(uid.text()) + "' not accepted."};
      }
      needs_trust = true;
    }
    return *k;
  }
  if (!choice.why_none.empty()) {
    return failure{exit_encryption, "Cannot use the public key matching userid '" +
                                        printable_user_id(uid.text()) + "': the key is " + choice.why_none + "."};
  }
  if (none_found) *none_found = keys.empty();
  return failure{exit_encryption,
                 "Cannot find the public key matching userid '" + printable_user_id(uid.text()) + "'."};
}

// GnuPG's text mode (-t) cuts a longer line short, line end not counted,
// and says so only in its log: the signed text would lose the rest.
constexpr std::size_t text_line_limit = 19993;

// The number (from 1) of the first line of the open file that is longer
// than text_line_limit, 0 when there is none; why, when it cannot be read.
platform::result<long> first_long_line(int fd) {
  struct stat st {};
  std::vector<char> buffer(fstat(fd, &st) == 0 && st.st_size < 65536 ? st.st_size + 1 : 65536);
  long line = 1;
  std::size_t length = 0;  // of the current line so far
  off_t at = 0;
  for (;;) {
    const auto n = read_at(fd, buffer.data(), buffer.size(), static_cast<std::uint64_t>(at));
    if (!n) return n.failure();
    if (*n == 0) return 0;
    at += static_cast<off_t>(*n);
    const char* p = buffer.data();
    const char* end = p + *n;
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
result<std::string> choose_signer(const user_id_pattern& uid) {
  if (uid.selects_nothing()) return failure{exit_signature, "No user ID given for the signing key (-u)."};
  std::vector<key_info> keys;
  const step why = list_secret_keys(uid, [&](key_info& k) {
    if (k.secret) keys.push_back(std::move(k));
  });
  if (why) return failure{exit_signature, "Cannot read the keyring: " + why->line + "."};
  const key_choice choice = choose_key(keys, uid, key_use::sign);
  if (!choice.key) {
    return failure{exit_signature, "Cannot find a secret key for signing matching userid '" +
                                       printable_user_id(uid.text()) + "'" +
                                       (choice.why_none.empty() ? "" : ": the key is " + choice.why_none) + "."};
  }
  return choice.key->fingerprint;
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


step check_text_lines(const protect_job& job, int fd) {
  if (!job.request.text) return std::nullopt;
  const auto found = first_long_line(fd);
  if (!found) return unreadable(job.input, found.failure());
  const long line = *found;
  if (line == 0) return std::nullopt;
  return failure{job.failure_code,
                 std::string("Line ")
                     .append(std::to_string(line))
                     .append(" of '" + job.input + "' is longer than ")
                     .append(std::to_string(text_line_limit))
                     .append(" characters, which GnuPG would cut short; nothing was written to '" +
                             job.output + "'.")};
}

// The user IDs to encrypt for: the operands after the file, else none when
// gpg's options name a default recipient, else one asked for. An empty one
// is no recipient: it would answer to any key.
result<std::vector<user_id_pattern>> recipient_ids(const protect_job& job) {
  std::vector<user_id_pattern> uids;
  const auto& operands = job.request.operands;
  for (auto it = operands.begin() + 1; it != operands.end(); ++it) {
    if (user_id_pattern uid(*it); !uid.selects_nothing()) uids.push_back(std::move(uid));
  }
  if (!uids.empty()) return uids;
  // gpg's own default recipient, as it would take it without --recipient.
  if (options_give_default_recipient()) return uids;
  say("\nA user ID is required to select the recipient's public key. ");
  auto typed = ask_line("Enter the recipient's user ID: ");
  user_id_pattern uid(typed.value_or(""));
  if (uid.selects_nothing()) {
    return failure{job.failure_code, "No user ID given; nothing was written to '" + job.output + "'."};
  }
  uids.push_back(std::move(uid));
  return uids;
}

// gpg's arguments for the job: it reads the message from standard input
// and writes the work file as its standard output.
std::vector<std::string> protect_arguments(const protect_job& job, const struct recipient_set& recipients,
                                           const std::string& signer);

// An encryption started before its recipient is certain: when the kept
// listing is out of date and gpg has to list the keys anew, the key that
// the old listing gives is encrypted for meanwhile, into the work file;
// with no key from an old listing (none was ever kept), gpg encrypts for
// the key its own search for the user ID finds. gpg's listing starts once
// that gpg has started, so as not to delay it. The result is used only
// when the fresh choice yields the very same gpg run (the same key, no
// trust question; by gpg's search, when the only key gpg considered is
// the one chosen); otherwise it is thrown away and gpg runs again. A signing gpg that would ask for a pass phrase
// is told no, and the run that asks comes after. The work file is made
// early for it, which is no more than the target's folder gets anyway.
class early_encryption {
 public:
  early_encryption(const protect_job& job, int in_fd) : job_(job), in_fd_(in_fd) {}
  ~early_encryption() { wait(); }
  early_encryption(const early_encryption&) = delete;
  early_encryption& operator=(const early_encryption&) = delete;

  // Starts it for the keys the old listing gives for uid, if that choice
  // is one gpg would run the same way after the fresh look-up; for gpg's
  // own search for uid when there are none.
  void start(std::vector<key_info>& keys, const user_id_pattern& uid);
  // The work file, made early, when there is one.
  std::optional<safe_output> take_output() {
    wait();
    return std::move(out_);
  }
  // The run's report when it was the run of these arguments for these
  // recipients.
  std::optional<gpg_report> result_for(const std::vector<std::string>& args,
                                       const std::vector<std::string>& recipients) {
    wait();
    if (!started_) return std::nullopt;
    std::vector<std::string> ran = args_;
    if (query_at_ > 0) {
      // gpg chose: only the key chosen now, and no other, may it have
      // considered.
      if (recipients.size() != 1 || considered_.empty()) return std::nullopt;
      for (const std::string& fpr : considered_) {
        if (fpr != recipients.front()) return std::nullopt;
      }
      ran[query_at_] = recipients.front();
    }
    if (args != ran) return std::nullopt;
    return report_;
  }

 private:
  void wait() {
    if (worker_.joinable()) worker_.join();
  }
  const protect_job& job_;
  std::mutex mutex_;
  std::condition_variable running_;
  bool gpg_started_ = false;  // or the run is over
  int in_fd_;
  bool started_ = false;
  std::vector<std::string> args_;
  std::size_t query_at_ = 0;  // where gpg's query stands in args_, 0 for none
  std::vector<std::string> considered_;  // KEY_CONSIDERED's fingerprints
  std::optional<safe_output> out_;
  gpg_report report_;
  std::thread worker_;
};

struct recipient_set {
  std::vector<std::string> fingerprints;
  bool needs_trust = false;
  // Recipients found in GnuPG 1.4's keyring (PGP 2.x keys), by fingerprint.
  std::vector<std::string> pgp2_key_ids;
  std::string pgp2_ring;
};

step choose_recipients(const protect_job& job, recipient_set& chosen, early_encryption& early) {
  if (!job.request.encrypt) return std::nullopt;
  auto uids = recipient_ids(job);
  if (!uids) return uids.why();
  say("\nRecipients' public key(s) will be used to encrypt. ");
  // Only a lone recipient is worth the early start, and a signature by
  // gpg's default key, the signer (-u) being chosen after the recipients.
  const bool early_ok = uids->size() == 1 && !(job.request.sign && job.request.signer);
  for (const auto& uid : *uids) {
    std::vector<key_info> keys;
    auto outdated = [&](std::vector<key_info>& guess) { early.start(guess, uid); };
    if (const step why = list_ring_keys("", uid, [&](key_info& k) { keys.push_back(std::move(k)); },
                                        early_ok ? outdated : std::function<void(std::vector<key_info>&)>())) {
      return job.fails("Cannot read the keyring: " + why->line + ".");
    }
    bool none_found = false;
    result<key_info> key = choose_recipient(keys, uid, chosen.needs_trust, &none_found);
    // GnuPG 1.4 is asked only for a user ID that gpg 2 has no key for.
    if (none_found && gnupg1_keyrings_exist()) {
      const gpg_engine old = gnupg1_engine();
      if (old.program.empty()) return job.fails(old.missing);
      std::vector<key_info> old_keys;
      if (const step listed = list_engine_keys(old, uid, false,
                                               [&](key_info& k) { old_keys.push_back(std::move(k)); })) {
        return job.fails("Cannot read the keyring: " + listed->line + ".");
      }
      bool trust = false;
      key = choose_recipient(old_keys, uid, trust);
      if (key) {
        chosen.pgp2_key_ids.push_back(key->fingerprint);
        chosen.pgp2_ring = old.label;
        continue;
      }
    }
    if (!key) return job.fails(key.why().line);
    chosen.fingerprints.push_back(key->fingerprint);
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
  const result<std::string> signer = choose_signer(user_id_pattern(*job.request.signer));
  if (!signer) {
    return failure{signer.why().code, signer.why().line + " Nothing was written to '" + job.output + "'."};
  }
  return signer;
}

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
  args.insert(args.end(), {"--set-filename", name_of(job.input), "--output", "-"});
  return args;
}

void early_encryption::start(std::vector<key_info>& keys, const user_id_pattern& uid) {
  if (started_) return;
  recipient_set recipients;
  if (keys.empty()) {
    // (gpg's own search, without --always-trust, takes no key the user
    // would be asked about. A signing gpg considers its signing key too,
    // and such a run would never stand.)
    if (job_.request.sign) return;
    recipients.fingerprints.push_back(uid.gpg_query());
    if (recipients.fingerprints.front().empty()) return;
  } else {
    const key_choice choice = choose_key(keys, uid, key_use::encrypt);
    // A key the user would be asked about is never encrypted for unasked.
    if (!choice.key || choice.validity < key_validity::full) return;
    recipients.fingerprints.push_back(choice.key->fingerprint);
  }
  if (auto made = safe_output::create(job_.output, exit_bad_file)) out_.emplace(std::move(*made));
  if (!out_ || lseek(in_fd_, 0, SEEK_SET) != 0) return;
  args_ = protect_arguments(job_, recipients, "");
  if (keys.empty()) {
    const auto at = std::find(args_.begin(), args_.end(), "--recipient");
    if (at == args_.end()) return;
    query_at_ = static_cast<std::size_t>(at - args_.begin()) + 1;
  }
  auto started = [this] {
    const std::lock_guard<std::mutex> hold(mutex_);
    gpg_started_ = true;
    running_.notify_one();
  };
  started_ = true;
  worker_ = std::thread([this, started] {
    operation_io io;
    io.input_fd = in_fd_;
    io.output_fd = out_->fd();
    io.on_started = started;
    io.on_status = [this](const gpg_status& st) {
      if (st.keyword == "KEY_CONSIDERED") considered_.emplace_back(st.args.substr(0, st.args.find(' ')));
    };
    // Nothing may reach the terminal from here: no pass phrase is asked.
    pass_phrases none;
    none.tries = 3;
    report_ = run_operation(gpg2_engine(), args_, io, none);
    started();
  });
  std::unique_lock<std::mutex> hold(mutex_);
  running_.wait(hold, [this] { return gpg_started_; });
}

step protect_into(const protect_job& job, const recipient_set& recipients, const std::string& signer,
                  int in_fd, safe_output& out, held_report& facts, early_encryption& early) {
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
  // The early run's output stands only where it is what this run would make.
  const bool made_early = [&] {
    auto done = early.result_for(args, recipients.fingerprints);
    if (!done || !done->end.ok() || done->invalid_recipient) return false;
    if (job.request.sign && !done->signature_made) return false;
    report = std::move(*done);
    return true;
  }();
  if (!made_early) {
    std::optional<background_writeback> flushing;
    if (large_output(in_fd)) flushing.emplace(out.fd());
    report = job.request.sign ? with_pass_phrase(phrases, attempt) : attempt();
  }
  const char* what = job.request.encrypt ? "Encryption" : "Signing";
  // gpg's output is only whole when gpg ended well; a signature or an
  // encryption it could not make is told in its status lines too.
  const bool made = (!job.request.sign || report.signature_made) && !report.invalid_recipient;
  if (report.end.ok() && made) {
    facts = protection_facts(gpg2_engine(), out.fd(), job.request.encrypt, report.signer);
    return std::nullopt;
  }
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


step protect(const pgp_request& request) {
  const protect_job job = protect_job_for(request);
  unique_fd in;
  if (auto f = open_input(job.input, in)) return f;
  if (auto f = check_text_lines(job, in.get())) return f;
  recipient_set recipients;
  early_encryption early(job, in.get());
  if (auto f = choose_recipients(job, recipients, early)) return f;
  auto signer = signer_for(job);
  if (!signer) return signer.why();
  if (auto f = may_write(job.output, request, exit_bad_file)) return f;
  std::optional<safe_output> out = early.take_output();
  if (!out) {
    auto made = safe_output::create(job.output, exit_bad_file);
    if (!made) return made.why();
    out.emplace(std::move(*made));
  }
  held_report facts;
  if (!recipients.pgp2_key_ids.empty()) {
    // The work file may hold an early encryption's output.
    if (!out->rewind()) return failure{exit_bad_file, "Cannot empty the work file beside '" + job.output + "'."};
    if (const step why = encrypt_pgp2({job.input, out->fd(), recipients.pgp2_key_ids,
                                       recipients.pgp2_ring, request.armour, request.text})) {
      return job.fails("Encryption failed (" + why->line + ").");
    }
    facts = protection_facts(gnupg1_engine(), out->fd(), true, "");
  } else if (auto f = protect_into(job, recipients, *signer, in.get(), *out, facts, early)) {
    return f;
  }
  // Windows replaces no file that is open, and the output may be the input.
  in.close();
  if (auto f = out->commit(exit_bad_file)) return f;
  facts.send();
  announce_protected(job);
  return std::nullopt;
}

}  // namespace

int run_protect(const pgp_request& request) { return report(protect(request)); }

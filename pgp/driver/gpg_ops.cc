#include "driver/gpg_ops.h"

#include <cstdlib>
#include <string.h>

#include "output/printable.h"
#include "output/terminal.h"

namespace {

// The nth blank-separated word of a status line, from 0.
std::string_view word(std::string_view args, int n) {
  for (;;) {
    const auto blank = args.find(' ');
    if (n == 0) return args.substr(0, blank);
    if (blank == std::string_view::npos) return {};
    args.remove_prefix(blank + 1);
    --n;
  }
}

long long number(std::string_view text) {
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return n;
    n = n * 10 + (c - '0');
  }
  return n;
}

void note_signature(gpg_report& r, signature_state state, std::string_view args) {
  signature_seen sig;
  sig.state = state;
  sig.key_id = std::string(word(args, 0));
  if (state == signature_state::error) {
    // "ERRSIG keyid pkalgo hashalgo class time rc [fpr]"
    sig.timestamp = number(word(args, 4));
    sig.error_code = static_cast<int>(number(word(args, 5)));
    if (sig.error_code == 9) sig.state = signature_state::no_key;
    const std::string_view fpr = word(args, 6);
    if (fpr != "-") sig.fingerprint = std::string(fpr);
  }
  r.signatures.push_back(std::move(sig));
}

void read_status(gpg_report& r, const gpg_status& st) {
  const std::string_view k = st.keyword;
  if (k == "DECRYPTION_OKAY") r.decrypted = true;
  else if (k == "BEGIN_DECRYPTION" || k == "ENC_TO" || k == "NO_SECKEY") r.encrypted = true;
  if (k == "NO_SECKEY") r.no_secret_key = true;
  else if (k == "PLAINTEXT") r.plaintext = true;
  else if (k == "NEWSIG") r.signature = true;
  // "FAILURE gpg-exit" only says that gpg ends with a non-zero code,
  // which a bad signature alone also gives.
  else if (k == "FAILURE") r.failure |= !st.args.starts_with("gpg-exit");
  else if (k == "BADARMOR" || k == "DECRYPTION_FAILED") r.failure = true;
  else if (k == "DECRYPTION_INFO") {
    // "MDC_METHOD SYM_ALGO [AEAD_ALGO]": method 0 is no protection at all.
    r.session_key = true;
    r.encrypted = true;
    r.unprotected = st.args.starts_with("0 ");
  } else if (k == "BAD_PASSPHRASE") r.bad_passphrase = true;
  else if (k == "INV_RECP") r.invalid_recipient = true;
  else if (k == "INV_SGNR") r.invalid_signer = true;
  else if (k == "SIG_CREATED") r.signature_made = true;
  else if (k == "NODATA") r.no_data = true;
  else if (k == "GOODSIG") note_signature(r, signature_state::good, st.args);
  else if (k == "EXPSIG") note_signature(r, signature_state::expired_signature, st.args);
  else if (k == "EXPKEYSIG") note_signature(r, signature_state::expired_key, st.args);
  else if (k == "REVKEYSIG") note_signature(r, signature_state::revoked_key, st.args);
  else if (k == "BADSIG") note_signature(r, signature_state::bad, st.args);
  else if (k == "ERRSIG") note_signature(r, signature_state::error, st.args);
  else if (k == "VALIDSIG" && !r.signatures.empty()) {
    // "VALIDSIG fpr date timestamp expires version reserved pkalgo
    // hashalgo class [primary-fpr]"
    signature_seen& sig = r.signatures.back();
    sig.fingerprint = std::string(word(st.args, 0));
    sig.timestamp = number(word(st.args, 2));
    sig.primary = std::string(word(st.args, 9));
  } else if (k.starts_with("TRUST_") && !r.signatures.empty()) {
    const std::string_view level = k.substr(6);
    r.signatures.back().validity = level == "NEVER"      ? 1
                                   : level == "MARGINAL" ? 2
                                   : level == "FULLY"    ? 3
                                   : level == "ULTIMATE" ? 4
                                                         : 0;
  }
}

}  // namespace

bool gpg_report::all_signatures_good() const {
  for (const auto& sig : signatures) {
    if (sig.state != signature_state::good) return false;
  }
  return true;
}

gpg_report run_operation(const std::vector<std::string>& args, int input_fd,
                         const std::function<std::string_view()>& on_input, int output_fd,
                         pass_phrases& phrases) {
  gpg_report report;
  std::string hint;
  gpg_job job;
  job.args = {"--pinentry-mode", "loopback"};
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.input_fd = input_fd;
  job.on_input = on_input;
  job.output_fd = output_fd;
  job.on_status = [&](const gpg_status& st) {
    // "USERID_HINT KEYID user id"
    if (st.keyword == "USERID_HINT") {
      const auto blank = st.args.find(' ');
      hint = blank == std::string_view::npos ? std::string() : std::string(st.args.substr(blank + 1));
    }
    read_status(report, st);
  };
  job.on_question = [&](const gpg_status& st) -> std::optional<std::string> {
    if (st.keyword != "GET_HIDDEN" || st.args != "passphrase.enter") return std::nullopt;
    // Three wrong phrases end the operation as a wrong phrase does.
    if (phrases.tries >= 3) return std::nullopt;
    if (report.bad_passphrase) tell_user("Error:  Bad pass phrase.\n");
    if (!phrases.introduced) {
      phrases.introduced = true;
      tell_user("\nYou need a pass phrase to unlock your secret key.\nKey for user ID: " +
                printable_user_id(hint) + "\n\n");
    }
    report.asked = true;
    report.bad_passphrase = false;
    char phrase[1024];
    const long length = read_secret("Enter pass phrase: ", phrase, sizeof phrase);
    if (length < 0) {
      explicit_bzero(phrase, sizeof phrase);
      report.gave_up = true;
      return std::nullopt;
    }
    ++phrases.tries;
    std::string answer(phrase, static_cast<std::size_t>(length));
    explicit_bzero(phrase, sizeof phrase);
    return answer;
  };
  report.end = run_gpg(gpg_program(), job);
  return report;
}

gpg_report with_pass_phrase(pass_phrases& phrases, const std::function<gpg_report()>& attempt) {
  phrases = {};
  for (;;) {
    gpg_report report = attempt();
    if (report.end.ok()) return report;
    // A message key that was found was unlocked by the phrase: the
    // failure lies in the message.
    const bool wrong_phrase = report.asked && !report.session_key &&
                              (report.bad_passphrase || report.no_secret_key || report.failure ||
                               report.invalid_signer);
    if (!wrong_phrase || report.gave_up || !report.end.exited) return report;
    tell_user("Error:  Bad pass phrase.\n");
    if (phrases.tries >= 3) {
      report.gave_up = false;
      report.bad_passphrase = true;
      return report;
    }
    tell_user("\n");
  }
}

std::string run_failure_reason(const gpg_report& report) {
  if (!report.end.started || !report.end.exited) return report.end.failure();
  if (report.gave_up) return "no pass phrase given";
  if (report.bad_passphrase) return "bad pass phrase";
  return report.end.failure();
}

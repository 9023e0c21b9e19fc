#include "driver/gpg_status.h"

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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// gpg writes a user ID on a status line with '%', CR and LF (and other
// controls) as %XX: the bytes as the key holds them.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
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
    if (!fpr.empty() && fpr != "-") sig.fingerprint = std::string(fpr);
  } else if (const auto blank = args.find(' '); blank != std::string_view::npos) {
    // "GOODSIG keyid user id", and so for the other verdicts.
    sig.user_id = unescaped(args.substr(blank + 1));
  }
  r.signatures.push_back(std::move(sig));
}

}  // namespace

bool gpg_report::all_signatures_good() const {
  for (const auto& sig : signatures) {
    if (sig.state != signature_state::good) return false;
  }
  return true;
}

void read_status(gpg_report& r, const gpg_status& st) {
  const std::string_view k = st.keyword;
  if (k == "DECRYPTION_OKAY") r.decrypted = true;
  else if (k == "BEGIN_DECRYPTION" || k == "ENC_TO" || k == "NO_SECKEY") r.encrypted = true;
  if (k == "NO_SECKEY") r.no_secret_key = true;
  else if (k == "PLAINTEXT") r.plaintext = true;
  // "FAILURE gpg-exit" only says that gpg ends with a non-zero code,
  // which a bad signature alone also gives.
  else if (k == "FAILURE") r.failure |= !st.args.starts_with("gpg-exit");
  else if (k == "BADARMOR" || k == "DECRYPTION_FAILED") r.failure = true;
  else if (k == "DECRYPTION_INFO") {
    // "MDC_METHOD SYM_ALGO [AEAD_ALGO]": no MDC method and no AEAD
    // algorithm is no protection at all.
    r.session_key = true;
    r.encrypted = true;
    r.aead = number(word(st.args, 2)) != 0;
    r.unprotected = word(st.args, 0) == "0" && !r.aead;
  } else if (k == "GOODMDC") r.good_mdc = true; else if (k == "BAD_PASSPHRASE") r.bad_passphrase = true;
  else if (k == "ERROR") {
    // "ERROR location code": a key edit names a wrong pass phrase only
    // here, by libgpg-error's code 11 (its source in the high bits).
    if ((number(word(st.args, 1)) & 0xffff) == 11) r.bad_passphrase = true;
  }
  else if (k == "INV_RECP") r.invalid_recipient = true;
  else if (k == "INV_SGNR") r.invalid_signer = true;
  else if (k == "SIG_CREATED") { r.signature_made = true; r.signer = std::string(word(st.args, 5)); }
  else if (k == "END_ENCRYPTION") r.encryption_done = true;
  else if (k == "NODATA") r.no_data = true;
  else if (k == "NEED_PASSPHRASE_SYM") r.symmetric_phrase = true;
  else if (k == "NEED_PASSPHRASE") r.symmetric_phrase = false;
  else if (k == "USERID_HINT") {
    // "USERID_HINT KEYID user id"
    const auto blank = st.args.find(' ');
    r.hint = blank == std::string_view::npos ? std::string() : std::string(st.args.substr(blank + 1));
  } else if (k == "GOODSIG") note_signature(r, signature_state::good, st.args);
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
  } else if (k == "IMPORT_OK") {
    // "IMPORT_OK reason fpr": reason 0 is a key that did not change.
    if (word(st.args, 0) != "0" && !word(st.args, 1).empty()) {
      r.imported.emplace_back(word(st.args, 1));
    }
  } else if (k == "IMPORT_RES") {
    r.import_counts.clear();
    for (int i = 0;; ++i) {
      const std::string_view n = word(st.args, i);
      if (n.empty()) break;
      r.import_counts.push_back(number(n));
    }
  }
}

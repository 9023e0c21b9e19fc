#include "commands/signature_report.h"

#include <ctime>

#include "base/exit_codes.h"
#include "driver/gpg_ops.h"
#include "platform/files.h"
#include "platform/process.h"
#include "listing/key_listing.h"
#include "base/printable.h"
#include "output/report.h"

namespace {

std::string gmt_time(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm tm = utc_time(t);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M GMT", &tm);
  return buf;
}

// Why gpg could not check a signature, from its error code (gpg's ERRSIG).
std::string unchecked_reason(int code) {
  switch (code) {
    case 4: return "Invalid public key algorithm";
    case 5: return "Invalid digest algorithm";
    default: return "GnuPG error " + std::to_string(code);
  }
}

void add_line(std::string& said, const std::string& line) {
  if (!said.empty()) said += '\n';
  said += line;
}

// gpg's word for a signer's validity, as the report channel carries it.
std::string_view validity_word(int validity) {
  switch (validity) {
    case 1: return report_channel::trust_never;
    case 2: return report_channel::trust_marginal;
    case 3: return report_channel::trust_fully;
    case 4: return report_channel::trust_ultimate;
    default: return report_channel::trust_undefined;
  }
}

// The fact the report channel gets for one signature, or none (an expired
// signature, or one gpg could not check for another reason: the exit
// status says it). The signer is named as gpg named it, by the primary
// key's fingerprint when the keyring holds the key.
void hold_fact(held_report& facts, const signature_seen& sig, const std::optional<key_info>& key) {
  std::string fpr = key ? key->fingerprint
                        : !sig.primary.empty()     ? sig.primary
                        : !sig.fingerprint.empty() ? sig.fingerprint
                                                   : sig.key_id;
  std::string user_id = sig.user_id;
  if (user_id.empty() && key && !key->user_ids.empty()) user_id = key->user_ids.front();
  using fields = std::vector<std::string>;
  switch (sig.state) {
    case signature_state::good:
      facts.hold(report_channel::good_signature,
                 fields{fpr, std::string(validity_word(sig.validity)), user_id});
      break;
    case signature_state::bad:
      facts.hold(report_channel::bad_signature, fields{sig.key_id, sig.user_id});
      break;
    case signature_state::no_key:
      facts.hold(report_channel::no_public_key, fields{sig.key_id});
      break;
    case signature_state::expired_key:
      facts.hold(report_channel::expired_key, fields{fpr, user_id});
      break;
    case signature_state::revoked_key:
      facts.hold(report_channel::revoked_key, fields{fpr, user_id});
      break;
    case signature_state::expired_signature:
    case signature_state::error:
      break;
  }
}

// Says what one signature is; true for a good one by a key in good
// standing.
bool report_signature(const signature_seen& sig, const signer_lookup& find_key,
                      const std::string& keyring_label, block_verdict& v) {
  std::string& said = v.said;
  const std::string& fpr = sig.fingerprint;
  const std::string& id = fpr.empty() ? sig.key_id : fpr;
  std::string short_id = id.size() > 8 ? id.substr(id.size() - 8) : id;
  unsigned bits = 0;
  // The key is looked up for its size only: the signer is named as gpg
  // named it, which a bad signature's check never gets as far as a key.
  std::optional<key_info> key;
  if (!fpr.empty() && find_key) key = find_key(sig.primary.empty() ? fpr : sig.primary);
  std::string name = sig.user_id.empty() ? std::string("(unknown)") : printable_user_id(sig.user_id);
  if (key) {
    if (sig.user_id.empty() && !key->user_ids.empty()) name = printable_user_id(key->user_ids.front());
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
  hold_fact(v.facts, sig, key);
  const std::string made = "Signature made " + gmt_time(sig.timestamp) + " using " +
                           std::to_string(bits) + "-bit key, key ID " + short_id;
  const std::string from = "from user \"" + name + "\"";
  switch (sig.state) {
    case signature_state::good:
      add_line(said, "Good signature " + from + ".");
      add_line(said, made);
      if (sig.validity < 3) {
        add_line(said, std::string(sig.validity == 2
                                       ? "\nWARNING:  Because this public key is not certified with enough trusted\n"
                                         "signatures, it is not known with high confidence that this public key\n"
                                       : "\nWARNING:  Because this public key is not certified with a trusted\n"
                                         "signature, it is not known with high confidence that this public key\n") +
                           "actually belongs to: \"" + name + "\".");
        // The way out of the warning, for a key that is not PGP 2.x's.
        const std::string signer = sig.primary.empty() ? fpr : sig.primary;
        const std::string long_id = key && key->key_id.size() == 16 ? key->key_id
                                    : signer.size() == 40         ? signer.substr(24)
                                                                  : std::string();
        if (!long_id.empty())
          add_line(said, "Once its fingerprint matches the one its owner gives you (not one from\n"
                         "this mail), \"sealkit-pgp -ks 0x" + long_id + "\" certifies the key here.");
      }
      return true;
    case signature_state::revoked_key:
    case signature_state::expired_key:
    case signature_state::expired_signature: {
      // A signature that checks out, by a key (or at a time) that no
      // longer stands: never called good.
      const bool revoked = sig.state == signature_state::revoked_key;
      const bool key_expired = sig.state == signature_state::expired_key;
      add_line(said, std::string(revoked ? "WARNING:  Signature by a revoked key "
                                 : key_expired ? "WARNING:  Signature by an expired key "
                                               : "WARNING:  Expired signature ") + from + ".");
      add_line(said, made);
      add_line(said, revoked ? "\nThis key has been revoked by its owner: the signature may have been forged."
                     : key_expired ? "\nThis key has expired: the signature is not counted as good."
                                   : "\nThis signature has expired: it is not counted as good.");
      return false;
    }
    case signature_state::bad:
      add_line(said, "WARNING: Bad signature, doesn't match file contents!");
      add_line(said, "\nBad signature " + from + ", key ID " + short_id + ".");
      if (sig.timestamp) add_line(said, made);
      return false;
    case signature_state::no_key:
      add_line(said, "\nKey matching expected Key ID " + short_id + " not found in file '" +
                         printable_name(keyring_label) + "'.");
      add_line(said, "\nWARNING: Can't find the right public key-- can't check signature integrity.");
      return false;
    case signature_state::error:
      add_line(said, "\nWARNING: The signature could not be checked: " +
                         unchecked_reason(sig.error_code) + ".");
      return false;
  }
  return false;
}

}  // namespace

result<block_verdict> judge_block(const gpg_report& r, const signer_lookup& find_key,
                                  const std::string& keyring_label, const std::string& output) {
  const char* what = r.encrypted ? "Decryption" : "Signature check";
  auto failed = [&](const std::string& why) {
    return failure{exit_decryption, std::string(what) + " failed (" + why +
                                        "); nothing was written to '" + printable_name(output) + "'."};
  };
  if (!r.end.started || !r.end.exited) return failed(r.end.failure());
  if (r.no_secret_key && !r.decrypted && !r.session_key && !r.asked) {
    return failure{exit_decryption, "You do not have the secret key needed to decrypt this file. "
                                    "Nothing was written to '" + printable_name(output) + "'."};
  }
  const bool text_out = r.encrypted ? r.decrypted && r.plaintext : r.plaintext;
  if (!text_out) return failed(r.end.ok() ? std::string("gpg gave no text") : run_failure_reason(r));
  // A literal text anyone can make (gpg --store) is neither decrypted nor
  // verified: reading it would pass it off as a message.
  if (!r.encrypted && r.signatures.empty()) return failed("it is neither encrypted nor signed");
  // A non-zero exit is only allowed for what PGP 2.6 reported as a
  // warning: the text came out whole, but a signature on it is bad or
  // could not be checked. A signed text that cannot be read fails as a
  // decryption does: 30 tells the front end that the text was written.
  // GnuPG 1.4 gives no NEWSIG: the signatures are known by their verdicts.
  if (!r.end.ok() && (r.signatures.empty() || r.all_signatures_good() || r.failure)) {
    return failed(r.end.failure());
  }
  block_verdict v;
  // What the block was, before what its signatures were.
  v.facts.hold(r.encrypted ? report_channel::decrypted : report_channel::signature_checked,
               std::vector<std::string>{});
  bool all_good = true;
  if (!r.signatures.empty()) add_line(v.said, "File has signature.  Public key is required to check signature.");
  for (const auto& sig : r.signatures) all_good &= report_signature(sig, find_key, keyring_label, v);
  if (!all_good) v.code = exit_signature_check;
  // A text that may have been changed weighs more than a signature that
  // could not be trusted.
  if (r.encrypted && !r.integrity_protected()) {
    add_line(v.said, "\nThis message is not integrity protected: it may have been changed on the way.");
    v.code = exit_not_integrity_protected;
  }
  return v;
}

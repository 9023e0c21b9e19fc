#include "commands/signature_report.h"

#include <ctime>

#include "output/file_calls.h"
#include "listing/key_listing.h"
#include "output/printable.h"
#include "output/report.h"
#include "output/support.h"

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

}  // namespace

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
        if (sig.state == signature_state::good) report_key(report_channel::good_signature, key, id);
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
        report_key(report_channel::bad_signature, key, id);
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

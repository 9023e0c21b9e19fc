// -ks: certify a key locally, as gpg --quick-lsign-key does, once its
// fingerprint was shown and the user said yes: the key then counts as
// valid here, and nowhere else (the certificate is never exported).
#include "commands/key_ops.h"

#include <cstdio>

#include "base/exit_codes.h"
#include "base/printable.h"
#include "commands/command_key.h"
#include "driver/gpg_ops.h"
#include "listing/key_listing.h"
#include "listing/key_match.h"
#include "output/messages.h"
#include "output/report.h"
#include "output/terminal.h"

namespace {

// A fingerprint as it is read aloud to compare it: groups of four digits,
// the halves apart (pairs for a PGP 2.x key's MD5 fingerprint).
std::string spoken_fingerprint(const std::string& fpr) {
  const std::size_t group = fpr.size() == 32 ? 2 : 4;
  std::string out;
  for (std::size_t i = 0; i < fpr.size(); i += group) {
    if (i > 0) out += i == fpr.size() / 2 ? "  " : " ";
    out += fpr.substr(i, group);
  }
  return out;
}

step sign_key(const pgp_request& request) {
  chosen_key chosen;
  if (auto f = choose_command_key(request,
                                  {"A user ID is required to select the key you want to sign. ",
                                   "Enter the key's user ID: ", 1, exit_key_disable, false, false},
                                  chosen))
    return f;
  if (!chosen.found) return std::nullopt;
  const key_info& key = chosen.key;
  if (chosen.engine.gnupg1)
    return failure{exit_key_disable, "PGP 2.x keys cannot be certified here; use gpg1 --lsign-key."};
  const std::string user_id = matched_user_id(key, chosen.uid);
  std::fputs("\n", stdout);
  std::fputs(key_lines(key).c_str(), stdout);
  say("          Key fingerprint = " + spoken_fingerprint(key.fingerprint));
  if (!ask_yes_no("\nCompare this fingerprint with the one its owner gives you, by telephone or\n"
                  "face to face, not from the mail that brought the key.\n\n"
                  "READ CAREFULLY:  Based on your own direct first-hand knowledge, are\n"
                  "you absolutely certain that you are prepared to solemnly certify that\n"
                  "the above public key actually belongs to the user specified by the\n"
                  "above user ID \"" + printable_user_id(user_id) + "\" (y/N)? ")) {
    report_fact(report_channel::nothing_changed);
    return std::nullopt;
  }
  // Only the user ID that answered is certified, as PGP 2.6 did.
  std::vector<std::string> args = {"--quick-lsign-key", key.fingerprint};
  if (!user_id.empty()) args.push_back(user_id);
  pass_phrases phrases;
  const gpg_report r = with_pass_phrase(phrases, [&] {
    return run_operation(chosen.engine, args, operation_io{}, phrases);
  });
  if (!r.end.ok()) return failure{exit_key_disable, "Key not signed (" + run_failure_reason(r) + ")."};
  say("\nKey signature certificate added (local: it is never exported).");
  return std::nullopt;
}

}  // namespace

int run_key_sign(const pgp_request& request) { return report(sign_key(request)); }

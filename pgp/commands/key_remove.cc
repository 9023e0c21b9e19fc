// -kr: remove a key from its keyring, never one whose secret key the home
// holds.
#include "commands/key_ops.h"

#include "base/exit_codes.h"
#include "commands/command_key.h"
#include "listing/key_match.h"
#include "base/printable.h"
#include "output/report.h"
#include "output/messages.h"
#include "output/terminal.h"

namespace {

// Returning nothing covers three endings: no key found, the user said no, and the key removed. The
// reported fact tells them apart, nothing_changed for the first two and key_removed for the last.
step remove_key(const pgp_request& request) {
  chosen_key chosen;
  if (auto f = choose_command_key(request,
                             {"A user ID is required to select the key you want to remove. ",
                              "Enter the key's user ID: ", 1, exit_key_remove, true, true},
                             chosen)) return f;
  if (!chosen.found) {
    report_fact(report_channel::nothing_changed);
    return std::nullopt;
  }
  const key_info& key = chosen.key;
  say("\nRemoving from key ring: '" + chosen.ring.label + "', userid \"" +
      printable_user_id(matched_user_id(key, chosen.uid)) + "\".");
  // Tested before request.force is looked at, so force skips the question below but not this
  // refusal.
  if (key.secret) {
    return failure{exit_key_remove,
                "The GnuPG home holds the secret key of this key; it was not removed."};
  }
  if (!request.force) {
    const bool yes = key.user_ids.size() > 1
                         ? ask_yes_no("\nKey has more than one user ID.\n"
                                      "Do you want to remove the whole key (y/N)? ")
                         : ask_yes_no("\nAre you sure you want this key removed (y/N)? ");
    if (!yes) {
      report_fact(report_channel::nothing_changed);
      return std::nullopt;
    }
  }
  // The question has been asked by now, so --batch and --yes keep gpg from asking again. The
  // fingerprint names exactly the key that was shown, where a user ID could match several, and --
  // ends the options before it.
  gpg_job job;
  job.args = {"--batch", "--yes", "--delete-keys", "--", key.fingerprint};
  if (const std::string why = run_gpg(chosen.engine, job).failure(); !why.empty()) {
    return failure{exit_key_remove, "Key not removed (" + why + ")."};
  }
  say("\nKey removed from key ring.");
  report_key(report_channel::key_removed, key, matched_user_id(key, chosen.uid));
  return std::nullopt;
}

}  // namespace

int run_key_remove(const pgp_request& request) { return report(remove_key(request)); }

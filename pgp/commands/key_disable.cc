// -kd: revoke one's own key, or disable or enable a key, by a key edit.
#include "commands/key_ops.h"

#include <cstdio>

#include "base/exit_codes.h"
#include "commands/command_key.h"
#include "commands/key_edit.h"
#include "listing/key_listing.h"
#include "base/printable.h"
#include "output/report.h"
#include "output/messages.h"
#include "output/terminal.h"

namespace {

// Offers at most one change per run, in a fixed order: revoke, then enable for a disabled key,
// else disable. Refusing revocation falls through to the later questions, so one's own key can
// still be disabled. The edits go by fingerprint, so they hit the key just shown even when several
// share a user ID.
step disable_key(const pgp_request& request) {
  chosen_key chosen;
  if (auto f = choose_command_key(
          request,
          {"A user ID is required to select the key you want to revoke or disable. ",
           "Enter user ID: ", 1, exit_key_disable, false, true},
          chosen)) return f;
  // No failure yet no key found: there is nothing to edit, and the command ends as a success.
  if (!chosen.found) return std::nullopt;
  const key_info& key = chosen.key;
  put_text(stdout, "\n");
  put_text(stdout, key_lines(key));
  const std::string name =
      key.user_ids.empty() ? std::string() : printable_user_id(key.user_ids.front());

  if (key.secret && !key.revoked) {
    if (ask_yes_no("\nDo you want to permanently revoke your public key\n"
                   "by issuing a secret key compromise certificate\nfor \"" + name +
                   "\" (y/N)? ")) {
      // "revkey" answers gpg's first edit prompt and "save" the next; edit_key itself confirms the
      // questions in between.
      const step why = edit_key(chosen.engine, key.fingerprint, {{"revkey"}, "save"});
      // The reason becomes part of this command's line, as in "Key not revoked (bad pass phrase)."
      if (why) return failure{exit_key_disable, "Key not revoked (" + why->line + ")."};
      say("Key compromise certificate created.");
      // key still describes the state before the edit, so its revoked flag is false here.
      report_key(report_channel::key_revoked, key);
      return std::nullopt;
    }
  }
  if (key.disabled) {
    if (!ask_yes_no("\nKey is already disabled.\nDo you want to enable this key again (y/N)? ")) {
      report_fact(report_channel::nothing_changed);
      return std::nullopt;
    }
    const step why = edit_key(chosen.engine, key.fingerprint, {{"enable"}, "quit"});
    if (why) return failure{exit_key_disable, "Key not enabled (" + why->line + ")."};
    return std::nullopt;
  }
  if (!ask_yes_no("\nDisable this key (y/N)? ")) {
    report_fact(report_channel::nothing_changed);
    return std::nullopt;
  }
  const step why = edit_key(chosen.engine, key.fingerprint, {{"disable"}, "quit"});
  if (why) return failure{exit_key_disable, "Key not disabled (" + why->line + ")."};
  report_key(report_channel::key_disabled, key);
  return std::nullopt;
}

}  // namespace

int run_key_disable(const pgp_request& request) { return report(disable_key(request)); }

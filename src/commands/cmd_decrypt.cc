// D: the reply's PGP block decrypted or checked, then the editor.
#include <string>

#include "commands/commands.h"
#include "commands/message_guard.h"
#include "commands/pgp_lines.h"
#include "commands/runner.h"
#include "commands/steps.h"
#include "console/console.h"
#include "message/armour.h"
#include "platform/files.h"
#include "screens/menu_screen.h"
#include "screens/notice.h"
#include "sealkit_common.h"

namespace {

// A failure found before anything ran, shown on the cleared screen.
outcome refused(std::string line) {
  show_notice(line);
  outcome o = failure(std::move(line));
  o.seen = true;
  return o;
}

outcome decrypt_outcome(int status, message_guard& guard) {
  if (status == 0) return success("Decrypted.");
  if (status == status_signature_unchecked)
    return warning("Decrypted, but the signature is bad or could not be checked (" +
                   pgp_end(status) + ").");
  if (status == status_not_integrity_protected)
    return warning("Decrypted, but the message was not integrity protected: it may have been "
                   "changed on the way (" + pgp_end(status) + ").");
  return failure("The reply was not decrypted: " + pgp_end(status) + ". " + guard.put_back());
}

// D's steps up to and including PGP; the editor follows whatever they give.
outcome decrypt_steps(run_context& run) {
  const std::string not_done = "The reply was not decrypted";
  if (auto why = message_refusal(run.message_path, armour_file)) {
    clear_screen();
    return refused(not_done + ": " + *why + ".");
  }
  const armour_result cut = extract_armour(run.message_path, armour_file);
  clear_screen();
  switch (cut.status) {
    case armour_status::message_unreadable:
      return refused(not_done + ": cannot read " + run.message_path + ": " +
                     error_text(cut.error) + ".");
    case armour_status::armour_unwritable:
      return refused(not_done + ": cannot write " + armour_file + ": " + error_text(cut.error) +
                     ".");
    case armour_status::no_block:
      return refused(not_done + ": " + run.message_path + " holds no PGP block.");
    case armour_status::copied:
      break;
  }

  outcome result;
  std::string refusal;
  {
    // The block goes before anything is shown: no work file outlives PGP.
    const removed_at_end armour_gone(armour_file);
    message_guard guard(run.message_path);
    if (guard.ready()) {
      const int status = run_or_report(run.config.pgp_path, pgp_decrypt(run.message_path));
      result = decrypt_outcome(status, guard);
    } else {
      refusal = not_done + ": " + guard.why() + ". The message is unchanged.";
    }
  }
  if (!refusal.empty()) return refused(refusal);
  if (result.what != outcome::kind::success) {
    // Stops whatever the pausing: the reply must not be written on top of
    // a failure the user has not seen.
    show_notice(result.line, true);
    result.seen = true;
  } else if (run.pausing) {
    // Keeps PGP's output in view before the editor takes the screen.
    pause_for_key(24);
  }
  return result;
}

}  // namespace

outcome cmd_decrypt_reply(run_context& run) {
  outcome result = decrypt_steps(run);
  // The reply is written all the same: the editor opens on the message.
  if (run_or_report(run.config.editor_path, {run.message_path}) == -1) {
    show_notice("The editor could not be started.", true);
    if (result.what == outcome::kind::success) result = failure("The editor could not be started.");
    result.seen = true;
  }
  clear_screen();
  return result;
}

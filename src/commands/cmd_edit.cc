// M, C, K and Q: the editor, the speller, wiping and leaving.
#include <string>

#include "commands/commands.h"
#include "commands/pgp_lines.h"
#include "commands/runner.h"
#include "commands/message_file.h"
#include "commands/outcome_lines.h"
#include "commands/undo.h"
#include "console/console.h"
#include "platform/files.h"
#include "screens/confirm_box.h"
#include "screens/notice.h"

namespace {

// Three line ends, then the tagline line; one write, so it is all or nothing.
constexpr std::string_view tagline_block = "\n\n\n~~~ SEALKIT/2 2.5 \n";

// Appends the tagline block; on failure the message is cut back to its old
// length, or removed again when this append created it.
result<> append_tagline(const std::string& message_path) {
  const bool existed = path_exists(message_path);
  result<unique_fd> fd = open_for_append(message_path, true);
  if (!fd) return fd.failure();
  const result<long long> point = append_point(fd->get());
  if (result<> written = write_fully(fd->get(), tagline_block); !written) {
    if (point) {
      undo_append(fd->get(), *point);
      if (!existed && *point == 0) remove_file(message_path);
    }
    return written;
  }
  return fd->close();
}

// Why sending the message now would be a surprise: it holds what D
// decrypted and was not encrypted since, or the last E or S failed.
std::optional<std::string> clear_text_risk(const run_context& run) {
  if (run.last_protection_failed)
    return "The last E or S failed: the message is not encrypted.";
  if (run.holds_decrypted_text) return "The message holds decrypted text and is not encrypted.";
  return std::nullopt;
}

// A question answered No: the menu comes back at once, whatever the pausing.
outcome answered_no() {
  outcome o;
  o.seen = true;
  return o;
}

}  // namespace

outcome cmd_edit_message(run_context& run) {
  clear_screen();
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) return refused(no);
  run.undo.reset();
  // A program that cannot start is reported until a key: cleared at once,
  // the user would not know that nothing was edited.
  const int status = run_or_report(run.config.editor_path, {run.message_path});
  if (status == -1) return failure(not_started_line(run, configured_program::editor));
  clear_screen();
  if (status == 0) return {};
  // The text may not be saved: said in yellow below the menu, no stop.
  outcome ended = warning(ended_line(run, configured_program::editor, status));
  ended.seen = true;
  return ended;
}

outcome cmd_check_spelling(run_context& run) {
  clear_screen();
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) return refused(no);
  run.undo.reset();
  outcome result;
  const int status = run_or_report(run.config.speller_path, {run.message_path});
  if (status == -1) {
    result = failure(not_started_line(run, configured_program::speller));
  } else if (status != 0) {
    // What it printed stays above the panel; the line names it below.
    result = warning(ended_line(run, configured_program::speller, status));
    result.seen = true;
  }
  // The panel goes over the speller's last screen, so its report stays on row 1.
  result.keep_screen = true;
  return result;
}

outcome cmd_kill_message(run_context& run) {
  const std::string not_done = "The message was not wiped";
  // One key must never wipe the reply: a user typing into the menu by
  // mistake would lose it on the first K.
  if (!ask_in_box("WIPE THE MESSAGE?")) return answered_no();
  clear_screen();
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) return refused(no);
  // A reader's new letter whose file is not made yet: what K is for is
  // already so. Said on the cleared screen, as the run ends.
  if (kind_of(run.message_path) == path_kind::missing) {
    put_outside("There was nothing to wipe: " + run.message_path + " does not exist.");
    put("\n");
    outcome done = success("There was nothing to wipe.");
    done.ends_run = true;
    return done;
  }
  if (std::optional<outcome> missing = pgp_missing(run)) return *missing;
  if (const result<> may = check_message(run.message_path); !may)
    return refused(not_done + ": " + may.why() + ".");
  const int status = run_or_report(run.config.pgp_path, pgp_wipe(run.message_path));
  // Ending would hand the mail reader a reply that still exists.
  if (status != 0)
    return failure(not_done + ": " + pgp_end(status) + ". The message is kept.");
  if (path_exists(run.message_path))
    return failure(not_done + ": " + pgp_end(0) + ", but " + run.message_path +
                   " is still there.");
  outcome done = success("The message was wiped.");
  done.ends_run = true;
  return done;
}

bool may_leave_in_clear(const run_context& run) {
  const std::optional<std::string> risk = clear_text_risk(run);
  return !risk || ask_in_box("SEND IN CLEAR?", *risk);
}

outcome cmd_quit_save(run_context& run) {
  if (!may_leave_in_clear(run)) return answered_no();
  clear_screen();
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) return refused(no);
  // A FIFO would hang the append for ever; a folder is no message.
  result<> appended = check_message(run.message_path);
  if (appended) appended = append_tagline(run.message_path);
  if (!appended) {
    // The message stays as it was; the user can still leave another way.
    return refused("Cannot add the tagline to " + run.message_path + ": " + appended.why() + ".");
  }
  outcome done = success("Saved.");
  done.ends_run = true;
  return done;
}

// U for the copy an ended run kept: the message as it was before that
// run's command.
outcome put_back_kept(run_context& run) {
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) return refused(no);
  const std::string name(1, kept_copy_command(run.kept_copy));
  if (const result<> put = put_back_kept_copy(run.kept_copy, run.message_path); !put)
    return refused("The message was not put back as it was before " + name + ": " + put.why() +
                   ".");
  run.kept_copy.clear();
  // Before E or S the text was in clear: Q and key 0 ask before it goes.
  if (name == "E" || name == "S") run.last_protection_failed = true;
  return success("The message is back as it was before " + name + ".");
}

outcome cmd_undo(run_context& run) {
  if (!run.undo && run.kept_copy.empty()) return {};
  clear_screen();
  if (!run.undo) return put_back_kept(run);
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) return refused(no);
  const std::string name = run.undo->command == '1' ? "1" : std::string(1, run.undo->command);
  // Put back only over exactly what that command left: anything else is a
  // change made since, by another program or another SEALKIT.
  std::string now;
  if (!read_for_undo(run.message_path, now, 2) || now != run.undo->after) {
    run.undo.reset();
    return refused("The message was changed after " + name + ", so U put nothing back.");
  }
  std::string temp;
  result<unique_fd> to = create_temp_beside(run.message_path, temp);
  result<> put = to ? write_fully(to->get(), run.undo->before) : to.failure();
  if (put) put = to->close();
  if (put) put = replace_file(temp, run.message_path, run.undo->mode);
  if (!put) {
    if (to) *to = unique_fd();
    if (!temp.empty()) remove_file(temp);
    return refused("The message was not put back as it was before " + name + ": " + put.why() +
                   ".");
  }
  run.holds_decrypted_text = run.undo->held_decrypted_text;
  run.last_protection_failed = run.undo->last_protection_failed;
  run.undo.reset();
  return success("The message is back as it was before " + name + ".");
}

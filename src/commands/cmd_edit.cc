// M, C, K and Q: the editor, the speller, wiping and leaving.
#include <string>

#include "commands/commands.h"
#include "commands/pgp_lines.h"
#include "commands/runner.h"
#include "commands/steps.h"
#include "console/console.h"
#include "platform/files.h"
#include "screens/notice.h"

namespace {

// Three line ends, then the tagline line; one write, so it is all or nothing.
constexpr std::string_view tagline_block = "\n\n\n~~~ SEALKIT/2 2.5 \n";

// Appends the tagline block; on failure the message is cut back to its old
// length, or removed again when this append created it. Returns the reason
// of a failure, or nothing.
std::optional<std::string> append_tagline(const std::string& message_path) {
  const bool existed = path_exists(message_path);
  unique_fd fd = open_for_append(message_path, true);
  if (!fd) return error_text(last_file_error());
  long long point = append_point(fd.get());
  if (!write_fully(fd.get(), tagline_block)) {
    const std::string why = error_text(last_file_error());
    undo_append(fd.get(), point);
    if (!existed && point == 0) remove_file(message_path);
    return why;
  }
  if (!fd.close()) return error_text(last_file_error());
  return std::nullopt;
}

}  // namespace

outcome cmd_edit_message(run_context& run) {
  clear_screen();
  // A program that cannot start is reported until a key: cleared at once,
  // the user would not know that nothing was edited.
  if (run_or_report(run.config.editor_path, {run.message_path}) == -1)
    return failure("The editor could not be started.");
  clear_screen();
  return {};
}

outcome cmd_check_spelling(run_context& run) {
  clear_screen();
  outcome result;
  if (run_or_report(run.config.speller_path, {run.message_path}) == -1)
    result = failure("The spell checker could not be started.");
  // The panel goes over the speller's last screen, so its report stays on row 1.
  result.keep_screen = true;
  return result;
}

outcome cmd_kill_message(run_context& run) {
  const std::string not_done = "The message was not wiped";
  clear_screen();
  if (auto why = message_refusal(run.message_path)) {
    show_notice(not_done + ": " + *why + ".");
    outcome o = failure(not_done + ": " + *why + ".");
    o.seen = true;
    return o;
  }
  const int status = run_or_report(run.config.pgp_path, pgp_wipe(run.message_path));
  // Ending would hand the mail reader a reply that still exists.
  if (status != 0)
    return failure(not_done + ": " + pgp_end(status) + ". The message is kept.");
  if (path_exists(run.message_path))
    return failure(not_done + ": PGP ended with status 0, but " + run.message_path +
                   " is still there.");
  outcome done = success("The message was wiped.");
  done.ends_run = true;
  return done;
}

outcome cmd_quit_save(run_context& run) {
  clear_screen();
  // A FIFO would hang the append for ever; a folder is no message.
  std::optional<std::string> why = message_refusal(run.message_path);
  if (!why) why = append_tagline(run.message_path);
  if (why) {
    // The message stays as it was; the user can still leave another way.
    const std::string line = "Cannot add the tagline to " + run.message_path + ": " + *why;
    show_notice(line);
    outcome o = failure(line + ".");
    o.seen = true;
    return o;
  }
  outcome done = success("Saved.");
  done.ends_run = true;
  return done;
}

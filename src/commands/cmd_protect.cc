// The protection commands: E, S and 1.
#include <string>

#include "commands/commands.h"
#include "commands/message_guard.h"
#include "commands/pgp_lines.h"
#include "commands/runner.h"
#include "commands/steps.h"
#include "console/console.h"
#include "message/armour.h"
#include "message/armour_check.h"
#include "platform/files.h"
#include "screens/notice.h"
#include "screens/prompts.h"
#include "sealkit_common.h"

namespace {

std::string recipients_of(const std::string& user_id) {
  std::string joined;
  for (const std::string& word : user_id_words(user_id)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// A failure found before anything ran, shown on the cleared screen.
outcome refused(std::string line) {
  show_notice(line);
  outcome o = failure(std::move(line));
  o.seen = true;
  return o;
}

outcome encrypt_with(run_context& run, bool sign) {
  const std::string not_done =
      sign ? "The message was not signed and encrypted" : "The message was not encrypted";
  clear_screen();
  if (auto why = message_refusal(run.message_path)) return refused(not_done + ": " + *why + ".");
  const std::string user_id = ask_recipients();

  message_guard guard(run.message_path);
  if (!guard.ready())
    return refused(not_done + ": " + guard.why() + ". The message is unchanged.");
  const int status = run_or_report(run.config.pgp_path,
                                   sign ? pgp_sign_encrypt(run.message_path, user_id)
                                        : pgp_encrypt(run.message_path, user_id));
  // PGP's word alone is not enough: a program that exits 0 and writes
  // nothing would send the message in the clear.
  if (status == 0 && file_holds_armour_block(run.message_path, armour_kind::message)) {
    const std::string to = recipients_of(user_id);
    const std::string done = sign ? "Signed and encrypted" : "Encrypted";
    return success(to.empty() ? done + "." : done + " for: " + to);
  }
  const std::string why =
      status == 0 ? "PGP ended with status 0 but wrote no encrypted message" : pgp_end(status);
  return failure(not_done + ": " + why + ". " + guard.put_back());
}

// Writes the signed text over the message through a file beside it, so the
// message is replaced whole or not at all, keeping its mode.
bool replace_message_with(const std::string& message_path, const std::string& signed_file,
                          std::string& why) {
  unique_fd from = open_work_file_for_reading(signed_file);
  std::string temp;
  unique_fd to;
  if (from) to = create_temp_beside(message_path, temp);
  if (!from || !to) {
    why = error_text(last_file_error());
    return false;
  }
  if (!copy_content(from.get(), to.get()) || !to.close() ||
      !replace_file(temp, message_path)) {
    why = error_text(last_file_error());
    to = unique_fd();
    remove_file(temp);
    return false;
  }
  return true;
}

// The work files of 1 are the command's own while it runs: both go on every
// way out.
struct clearsign_files {
  bool made = false;
  ~clearsign_files() {
    if (!made) return;
    remove_file(clearsign_input);
    remove_file(clearsign_output);
  }
};

}  // namespace

outcome cmd_encrypt(run_context& run) { return encrypt_with(run, false); }

outcome cmd_sign_encrypt(run_context& run) { return encrypt_with(run, true); }

outcome cmd_clearsign(run_context& run) {
  const std::string not_done = "The message was not clear-signed";
  clear_screen();
  for (const char* work : {clearsign_input, clearsign_output}) {
    if (auto why = message_refusal(run.message_path, work))
      return refused(not_done + ": " + *why + ".");
  }
  if (kind_of(run.message_path) == path_kind::missing)
    return refused(not_done + ": " + run.message_path + " does not exist.");
  // Either name left over from an earlier run could hold the only copy of
  // a message, or pass for what PGP writes now: the user decides.
  for (const char* work : {clearsign_input, clearsign_output}) {
    if (path_exists(work))
      return refused(not_done + ": an old " + std::string(work) +
                     " is in the way. The message is unchanged.");
  }

  // PGP reads a copy under the fixed name; the message itself never moves,
  // so it is never lost, also across file systems.
  clearsign_files files;
  {
    unique_fd from = open_for_reading(run.message_path);
    unique_fd to;
    if (from) {
      to = create_work_file(clearsign_input);
      files.made = true;
    }
    if (!from || !to || !copy_content(from.get(), to.get()) || !to.close())
      return refused(not_done + ": cannot copy the message to " + clearsign_input + ": " +
                     error_text(last_file_error()) + ". The message is unchanged.");
  }

  const int status = run_or_report(run.config.pgp_path, pgp_clearsign());
  if (status != 0 || !file_holds_armour_block(clearsign_output, armour_kind::signed_message)) {
    const std::string why = status == 0
                                ? "PGP ended with status 0 but wrote no whole clear-signed text"
                                : pgp_end(status);
    return failure(not_done + ": " + why + ". The message is unchanged.");
  }
  std::string why;
  if (!replace_message_with(run.message_path, clearsign_output, why))
    return failure(not_done + ": cannot write " + run.message_path + ": " + why +
                   ". The message is unchanged.");
  return success("Clear-signed.");
}

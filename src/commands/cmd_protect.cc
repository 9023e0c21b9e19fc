// The protection commands: E, S and 1.
#include <optional>
#include <string>

#include "armour_lines.h"
#include "sealkit_common.h"

#include "commands/commands.h"
#include "commands/message_guard.h"
#include "commands/pgp_lines.h"
#include "commands/pgp_report.h"
#include "commands/runner.h"
#include "commands/message_file.h"
#include "commands/outcome_lines.h"
#include "commands/undo.h"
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

// True when the file is one armoured MESSAGE block from its first line to
// its last (empty lines after it aside), with nothing but armour headers
// and base64 inside: an old block further down, text around it or in it,
// or a second block would go out as if it were the encryption.
bool file_is_one_message_block(const std::string& path) {
  namespace al = armour_lines;
  const result<unique_fd> fd = open_for_reading(path);
  if (!fd) return false;
  text_reader reader(fd->get());
  std::string line;
  enum { before, inside, after } where = before;
  std::optional<al::block_watch> block;
  bool whole_line = true;
  while (reader.read_chunk(line, 4096)) {
    const bool starts_line = whole_line;
    whole_line = !line.empty() && line.back() == '\n';
    // A line this long is no armour line and no line of gpg's armour.
    if (!starts_line) return false;
    const std::string_view text = al::trim_line(line);
    switch (where) {
      case before:
        if (al::begin_line(text).is != al::label::message) return false;
        block.emplace(al::begin_line(text));
        where = inside;
        break;
      case inside:
        if (block->line(text).ends_block) where = after;
        else if (!text.empty() && !al::is_base64_line(text) && !al::is_header_line(text))
          return false;
        break;
      case after:
        if (!text.empty()) return false;
        break;
    }
  }
  return !reader.failed() && where == after;
}

bool is_empty_message(const std::string& path) {
  if (kind_of(path) == path_kind::missing) return true;
  const result<unique_fd> fd = open_for_reading(path);
  std::string some;
  return fd && read_all(fd->get(), some, 1) && some.empty();
}

// The copy for U, taken before the command changes anything; afterwards
// completed with what the command left.
std::optional<undo_copy> take_undo(const run_context& run, char command) {
  undo_copy copy;
  copy.command = command;
  copy.mode = file_mode(run.message_path).value_or(-1);
  copy.held_decrypted_text = run.holds_decrypted_text;
  copy.last_protection_failed = run.last_protection_failed;
  if (!read_for_undo(run.message_path, copy.before)) return std::nullopt;
  return copy;
}

void keep_undo(run_context& run, std::optional<undo_copy> copy) {
  run.undo.reset();
  if (copy && read_for_undo(run.message_path, copy->after, 2)) run.undo = std::move(copy);
}

outcome encrypt_with(run_context& run, bool sign) {
  const std::string not_done =
      sign ? "The message was not signed and encrypted" : "The message was not encrypted";
  clear_screen();
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) return refused(no);
  if (std::optional<outcome> missing = pgp_missing(run)) return *missing;
  if (const result<> may = check_message(run.message_path); !may)
    return refused(not_done + ": " + may.why() + ".");
  if (kind_of(run.message_path) == path_kind::missing)
    return refused(not_done + ": " + run.message_path + " does not exist.");
  if (is_empty_message(run.message_path))
    return refused(not_done + ": the message is empty.");
  const std::optional<std::string> user_id = ask_recipients();
  if (!user_id) {
    clear_screen();
    return {};
  }

  std::optional<undo_copy> before = take_undo(run, sign ? 'S' : 'E');
  run.undo.reset();
  message_guard guard(run.message_path, sign ? 'S' : 'E');
  if (!guard.made())
    return refused(not_done + ": " + guard.made().why() + ". The message is unchanged.");
  std::string report;
  const int status = run_pgp(run.config.pgp_path,
                             sign ? pgp_sign_encrypt(run.message_path, *user_id)
                                  : pgp_encrypt(run.message_path, *user_id),
                             report);
  // PGP's word alone is not enough: a program that exits 0 and writes
  // nothing would send the message in the clear, and a block the message
  // held already would pass for the encryption.
  const bool changed = status == 0 && guard.message_changed();
  if (changed && file_is_one_message_block(run.message_path)) {
    run.holds_decrypted_text = false;
    run.last_protection_failed = false;
    keep_undo(run, std::move(before));
    const std::vector<pgp_fact> facts = read_pgp_report(report);
    std::string to = key_names(facts, report_channel::encrypted_for);
    if (to.empty()) to = recipients_of(*user_id);
    std::string done = "Encrypted";
    if (sign) {
      const std::string by = key_names(facts, report_channel::signed_by);
      done = by.empty() ? "Signed and encrypted" : "Signed as " + by + " and encrypted";
    }
    return success((to.empty() ? done + "." : done + " for: " + to + ".") + undo_note(run));
  }
  run.last_protection_failed = true;
  const std::string why =
      status != 0 ? pgp_end(status)
      : changed   ? pgp_end(0) + " but the message is not one encrypted message"
                  : pgp_end(0) + " but wrote no encrypted message";
  return failure(not_done + ": " + why + ". " + guard.put_back());
}

// Writes the signed text over the message through a file beside it, so the
// message is replaced whole or not at all, keeping its mode.
result<> replace_message_with(const std::string& message_path, const std::string& signed_file) {
  const result<unique_fd> from = open_work_file_for_reading(signed_file);
  if (!from) return from.failure();
  std::string temp;
  result<unique_fd> to = create_temp_beside(message_path, temp);
  if (!to) return to.failure();
  result<> put = copy_content(from->get(), to->get());
  if (put) put = to->close();
  if (put) put = replace_file(temp, message_path);
  if (!put) {
    *to = unique_fd();
    remove_file(temp);
  }
  return put;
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
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) return refused(no);
  if (std::optional<outcome> missing = pgp_missing(run)) return *missing;
  for (const char* work : {clearsign_input, clearsign_output}) {
    if (const result<> may = check_message(run.message_path, work); !may)
      return refused(not_done + ": " + may.why() + ".");
  }
  if (kind_of(run.message_path) == path_kind::missing)
    return refused(not_done + ": " + run.message_path + " does not exist.");
  // As E: a signature over nothing says nothing.
  if (is_empty_message(run.message_path))
    return refused(not_done + ": the message is empty.");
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
    const result<unique_fd> from = open_for_reading(run.message_path);
    result<> copied = from ? done() : from.failure();
    if (from) {
      result<unique_fd> to = create_work_file(clearsign_input);
      files.made = true;
      copied = to ? copy_content(from->get(), to->get()) : to.failure();
      if (copied) copied = to->close();
    }
    if (!copied)
      return refused(not_done + ": cannot copy the message to " + clearsign_input + ": " +
                     copied.why() + ". The message is unchanged.");
  }

  std::optional<undo_copy> before = take_undo(run, '1');
  run.undo.reset();
  std::string report;
  const int status = run_pgp(run.config.pgp_path, pgp_clearsign(), report);
  if (status != 0 || !file_holds_armour_block(clearsign_output, armour_kind::signed_message)) {
    const std::string why = status == 0
                                ? pgp_end(0) + " but wrote no whole clear-signed text"
                                : pgp_end(status);
    return failure(not_done + ": " + why + ". The message is unchanged.");
  }
  if (const result<> put = replace_message_with(run.message_path, clearsign_output); !put)
    return failure(not_done + ": cannot write " + run.message_path + ": " + put.why() +
                   ". The message is unchanged.");
  keep_undo(run, std::move(before));
  const std::string by = key_names(read_pgp_report(report), report_channel::signed_by);
  return success((by.empty() ? "Clear-signed." : "Clear-signed as " + by + ".") + undo_note(run));
}

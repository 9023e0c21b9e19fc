// A and P: moving public keys between the message and the keyring.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sealkit_common.h"

#include "commands/commands.h"
#include "commands/pgp_lines.h"
#include "commands/pgp_report.h"
#include "commands/runner.h"
#include "commands/message_file.h"
#include "commands/outcome_lines.h"
#include "console/console.h"
#include "message/armour.h"
#include "message/armour_check.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "screens/notice.h"
#include "screens/prompts.h"

namespace {

// No key block is anywhere near this long; a larger file is not PGP's.
constexpr std::size_t export_limit = 16 * 1024 * 1024;

// The exported key as text: CR LF read as one line end, a Ctrl-Z ending it,
// as every text file is read.
result<std::string> read_export() {
  const result<unique_fd> fd = open_work_file_for_reading(export_file);
  if (!fd) {
    if (fd.missing()) return failed{"PGP wrote no " + std::string(export_file)};
    return failed{"cannot read " + std::string(export_file) + ": " + fd.why()};
  }
  text_reader reader(fd->get());
  std::string piece;
  std::string key;
  while (reader.read_chunk(piece, 64 * 1024)) {
    key += piece;
    if (key.size() > export_limit)
      return failed{std::string(export_file) + " is too large for a key block"};
  }
  if (reader.failed()) return failed{"cannot read " + std::string(export_file) + ": " + reader.why()};
  return key;
}

// Appends the key in one write; on failure the message is cut back to its
// old length.
result<> append_key(const std::string& message_path, const std::string& key) {
  result<unique_fd> message = open_for_append(message_path, true);
  if (!message) return message.failure();
  const result<long long> point = append_point(message->get());
  if (result<> written = write_fully(message->get(), key); !written) {
    if (point) undo_append(message->get(), *point);
    return written;
  }
  return message->close();
}

bool same_keyring(const std::string& a, const std::string& b) {
  return same_file(a, b) || real_path_of(a) == real_path_of(b);
}

// A's result line from what PGP reported; without a report, status 0 is all
// that is known (its questions may have been answered No).
outcome added_outcome(const std::vector<pgp_fact>& facts) {
  if (reported(facts, report_channel::nothing_changed)) return warning("Nothing was changed.");
  std::string added, keyring;
  for (const pgp_fact& f : facts) {
    if (f.word != report_channel::key_added) continue;
    if (!added.empty()) added += ", ";
    added += key_name(f);
    keyring = f.keyring;
  }
  if (added.empty()) return success(pgp_end(0) + ".");
  const std::string line = "Added " + added + " to " + keyring + ".";
  const std::string home = gnupg_home();
  if (home.empty()) return success(line);
  // E reads the home's keyring, and the PGP command's keyring of PGP 2.x
  // keys beside it, where its A puts them whatever keyring is named.
  const std::string read_by_e = default_keyring_path();
  if (same_keyring(keyring, read_by_e) || same_keyring(keyring, home + "/" + pgp2_home_keyring))
    return success(line);
  return warning(line + " E reads " + read_by_e + " and will not find it there.");
}

outcome export_steps(run_context& run, const std::string& user_id) {
  const std::string not_done = "No key was posted";
  if (const result<> may = check_message(run.message_path, export_file); !may)
    return refused(not_done + ": " + may.why() + ".");
  // A file left from an earlier run must not pass for PGP's answer now.
  if (const result<> removed = remove_file(export_file); !removed && !removed.missing())
    return refused(not_done + ": cannot remove the old " + std::string(export_file) + ": " +
                   removed.why() + ".");

  // From here the export file is the command's own: it goes on every way out.
  const removed_at_end gone_afterwards(export_file);
  std::string report;
  const int status =
      run_pgp(run.config.pgp_path, pgp_extract_key(user_id, run.config.keyring_path), report);
  if (status != 0) return failure(not_done + ": " + pgp_end(status) + ". The message is unchanged.");
  const result<std::string> key = read_export();
  if (!key) return failure(not_done + ": " + key.why() + ". The message is unchanged.");
  // A part of a key block would go out as if it were the key.
  if (!holds_armour_block(*key, armour_kind::public_key))
    return failure(not_done + ": " + std::string(export_file) +
                   " holds no whole public key block. The message is unchanged.");
  if (const result<> added = append_key(run.message_path, *key); !added)
    return failure(not_done + ": cannot add the key to " + run.message_path + ": " + added.why() +
                   ". The message is unchanged.");
  const std::string posted = key_names(read_pgp_report(report), report_channel::key_posted);
  if (posted.empty()) return success("The public key was added to the end of the message.");
  return success("The public key of " + posted + " was added to the end of the message.");
}

}  // namespace

outcome cmd_add_key(run_context& run) {
  const std::string not_done = "No key was added";
  clear_screen();
  if (std::optional<outcome> missing = pgp_missing(run)) return *missing;
  if (const result<> may = check_message(run.message_path, armour_file); !may)
    return refused(not_done + ": " + may.why() + ".");
  // PGP is run only on a block freshly cut out of this message.
  const result<armour_found> cut = extract_armour(run.message_path, armour_file);
  if (!cut) return refused(not_done + ": " + cut.why() + ".");
  if (cut->status == armour_status::no_block)
    return refused(not_done + ": " + run.message_path + " holds no PGP block.");
  const removed_at_end armour_gone(armour_file);
  clear_screen();
  std::string report;
  const int status = run_pgp(run.config.pgp_path, pgp_add_key(run.config.keyring_path), report);
  if (status != 0) return failure(not_done + ": " + pgp_end(status) + ".");
  return added_outcome(read_pgp_report(report));
}

outcome cmd_post_key(run_context& run) {
  clear_screen();
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) return refused(no);
  if (std::optional<outcome> missing = pgp_missing(run)) return *missing;
  const std::optional<std::string> user_id = ask_export_user_id();
  if (!user_id || !ask_post_confirm()) {
    clear_screen();
    return {};
  }
  clear_screen();
  run.undo.reset();
  return export_steps(run, *user_id);
}

// D: the reply's PGP block decrypted or checked, then the editor.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/message_guard.h"
#include "commands/pgp_lines.h"
#include "commands/pgp_report.h"
#include "commands/runner.h"
#include "commands/message_file.h"
#include "commands/outcome_lines.h"
#include "console/console.h"
#include "message/armour.h"
#include "platform/files.h"
#include "screens/menu_screen.h"
#include "screens/notice.h"
#include "sealkit_common.h"

namespace {

// "The reply was not decrypted: " and why. (A function, not a string made
// as the program loads: that was one more page of code to fault in before
// the first screen.)
std::string not_done(std::string_view why) { return "The reply was not decrypted: " + std::string(why); }

bool wrote_text(int status) {
  return status == 0 || status == status_signature_unchecked ||
         status == status_not_integrity_protected;
}

// What D says of one signature fact, after its first word; weight orders
// the facts of several signatures, the worst said.
struct signature_verdict {
  int weight = -1;
  outcome::kind what = outcome::kind::success;
  std::string text;
};

signature_verdict verdict_of(const pgp_fact& f) {
  namespace rc = report_channel;
  const std::string key = key_name(f);
  if (f.word == rc::bad_signature)
    return {5, outcome::kind::alarm,
            " BAD signature from " + key +
                ": the text was changed after it was signed, or the signature was forged."};
  if (f.word == rc::revoked_key)
    return {4, outcome::kind::alarm,
            " Signature from " + key + ", but the key is revoked: the signature may be forged."};
  if (f.word == rc::no_public_key)
    return {3, outcome::kind::warning,
            " Signed by key " + key_id_of(f) +
                ", which is not in your keyring; the signature was not checked."};
  if (f.word == rc::expired_key)
    return {2, outcome::kind::warning,
            " Signature from " + key + ", but the key has expired: it is not counted as good."};
  if (f.word != rc::good_signature) return {};
  // Only a key someone the user trusts has certified says who signed.
  if (f.validity == rc::trust_fully || f.validity == rc::trust_ultimate)
    return {0, outcome::kind::success, " Good signature from " + key + "."};
  if (f.validity == rc::trust_marginal)
    return {1, outcome::kind::warning,
            " Good signature from " + key + ", but the key is only marginally certified."};
  return {1, outcome::kind::warning, " Good signature from " + key + ", but the key is not certified."};
}

// D's line: with pausing off nobody sees PGP's own lines, so it says what
// PGP reported of the block and of every signature, the worst. Without a
// report the status alone is known.
outcome decrypt_outcome(int status, const std::string& report, bool clear_signed) {
  const std::vector<pgp_fact> facts = read_pgp_report(report);
  // A block that was only signed is checked, not decrypted; without a
  // report its armour tells.
  const bool checked = reported(facts, report_channel::signature_checked) ||
                       (clear_signed && !reported(facts, report_channel::decrypted));
  const std::string first = checked ? "Signature checked" : "Decrypted";
  signature_verdict worst;
  for (const pgp_fact& f : facts) {
    signature_verdict v = verdict_of(f);
    if (v.weight > worst.weight) worst = std::move(v);
  }
  if (status == status_not_integrity_protected) {
    outcome o = warning(first + ", but the message was not integrity protected: it may have been "
                        "changed on the way (" + std::to_string(status) + ")." + worst.text);
    if (worst.what == outcome::kind::alarm) o.what = outcome::kind::alarm;
    return o;
  }
  // A status 30 with nothing reported against a signature is still no good one.
  if (status == status_signature_unchecked && worst.weight <= 0)
    return warning(first + ", but the signature is bad or could not be checked (" +
                   std::to_string(status) + ").");
  if (worst.weight < 0) return success(first + ".");
  return {worst.what, first + "." + worst.text};
}

// The reply's own line end, from its first line: CR LF, LF or CR alone (a
// CR at the end of what is looked at counts as CR LF's start only when an
// LF follows). The platform's when the reply has no line end at all. The
// new reply is written in it, PGP's text too, so a reader that gave the
// editor CR LF or CR lines gets them back.
std::string line_end_of_reply(const std::string& message_path) {
  const result<unique_fd> fd = open_for_reading(message_path);
  char buffer[4096];
  std::uint64_t offset = 0;
  while (fd) {
    const result<std::size_t> got = read_at(fd->get(), buffer, sizeof buffer, offset);
    if (!got || *got == 0) break;
    for (std::size_t i = 0; i < *got; ++i) {
      if (buffer[i] == '\n') return "\n";
      if (buffer[i] != '\r') continue;
      if (i + 1 < *got) return buffer[i + 1] == '\n' ? "\r\n" : "\r";
      char next = 0;
      const result<std::size_t> one = read_at(fd->get(), &next, 1, offset + i + 1);
      return one && *one == 1 && next == '\n' ? "\r\n" : "\r";
    }
    offset += *got;
  }
  return std::string(text_line_end());
}

// Puts the block's text where the block stood: the whole reply is written
// beside the message and renamed over it, keeping its mode, so the message
// is replaced whole or not at all.
result<> put_in_place(const run_context& run, std::size_t index, const block_place& place,
                      const std::string& text_path, int status, removal_behind& behind) {
  const std::string beside = "beside " + run.message_path;
  std::string temp;
  // Nameless until whole where the platform allows: a run killed while it
  // writes leaves no decrypted text under any name.
  bool named = false;
  result<unique_fd> out = create_unnamed_d_work_file(run.message_path, temp, named);
  if (!out) return failed{"cannot write " + beside + ": " + out.why()};
  const result<rewrite_status> r = write_with_block_replaced(
      run.message_path, index, text_path, out->get(), {"what PGP wrote", beside},
      line_end_of_reply(run.message_path), &place);
  result<> put = r.ok() ? done() : r.failure();
  if (r && *r == rewrite_status::written) {
    if (!named) {
      put = name_new_file(out->get(), temp);
      named = put.ok();
    }
    if (put) put = out->close();
    // The old reply, as large as the new, is freed beside the editor's start.
    if (put) behind.hold_until_replaced(run.message_path);
    if (put) put = replace_file(temp, run.message_path);
    if (put) return done();
    put = failed{"cannot write " + run.message_path + ": " + put.why()};
  } else if (r && *r == rewrite_status::no_text) {
    put = failed{pgp_end(status) + " but wrote no text"};
  } else if (r) {
    put = failed{run.message_path + " changed while PGP ran"};
  }
  *out = unique_fd();
  if (named) overwrite_and_remove(temp);
  return put;
}

// Why the block's text must not replace the lines D took out, or empty:
// PGP said it read fewer of them than there are, so the lines after those
// it read are not known to be the block's.
std::string stopped_short(const std::vector<pgp_fact>& facts, std::size_t lines) {
  for (const pgp_fact& f : facts) {
    if (f.word != report_channel::block_lines) continue;
    const std::string last = report_channel::unescape_field(f.user_id);
    if (f.fingerprint == "1" && last == std::to_string(lines)) return {};
    return "PGP read lines " + f.fingerprint + " to " + last + " of the " +
           std::to_string(lines) + " lines of the quoted block, so the lines after them may not "
           "be the block's";
  }
  return {};
}

// One block through PGP. PGP writes the text into a file of its own beside
// the message, never into the message: a block that is not the user's, or a
// PGP that fails half-way, leaves the reply as it was. The configured PGP
// may be any program, so the message is still kept beside itself and put
// back should PGP have changed it all the same. The message is read once
// for the block and that copy, and once more to put the text in place; the
// work files go only once the new reply stands.
struct attempt {
  std::optional<platform::result<armour_found>> cut;  // unset: not got as far
  int status = -1;
  outcome result;
};

// What is said of a block PGP could not read when a later one is tried.
std::string passed_over(armour_kind kind) {
  return kind == armour_kind::signed_message
             ? "A quoted signed text that could not be read was passed over."
             : "A quoted message for another key was passed over.";
}

// The block numbered index through PGP; last_kind is the kind of the one
// tried before it, if any. When a.cut is a failure or no_block, nothing ran.
attempt try_block(const run_context& run, std::size_t index, armour_kind last_kind,
                  removal_behind& behind) {
  attempt a;
  std::string refusal;
  {
    // No work file outlives PGP: all are gone before anything is shown
    // (the large ones by name, freed beside the editor's start).
    const removed_at_end armour_gone(armour_file, false, &behind);
    std::string text_path;
    result<unique_fd> made = create_d_work_file(run.message_path, text_path);
    if (!made) {
      refusal = "cannot write beside " + run.message_path + ": " + made.why();
    } else {
      *made = unique_fd();
      const removed_at_end text_gone(text_path, true);
      message_guard guard(run.message_path, 'D', [&](int copy_fd) -> result<> {
        message_copy copy{copy_fd, {}};
        a.cut = extract_readable_block(run.message_path, armour_file, index, &copy);
        if (!copy.why.empty()) return failed{"cannot keep a copy of the message beside it: " + copy.why};
        return done();
      });
      guard.remove_copy_by(behind);
      // (A message that is not there needs no copy.)
      if (guard.made() && !a.cut) a.cut = extract_readable_block(run.message_path, armour_file, index);
      if (index == 0) clear_screen();
      if (!guard.made()) {
        refusal = guard.made().why();
        a.cut.reset();
      } else if (!*a.cut || (*a.cut)->status == armour_status::no_block) {
        return a;
      } else {
        if (index > 0) put("\n" + passed_over(last_kind) + "\n");
        std::string report;
        const std::size_t block_lines = (*a.cut)->lines;
        a.status = run_pgp(run.config.pgp_path, pgp_decrypt(text_path), report);
        result<> put = failed{pgp_end(a.status)};
        if (wrote_text(a.status)) {
          const std::string short_read = stopped_short(read_pgp_report(report), block_lines);
          put = short_read.empty() ? put_in_place(run, index, (*a.cut)->place, text_path, a.status, behind)
                                   : failed{short_read};
        }
        const bool clear_signed = (*a.cut)->kind == armour_kind::signed_message;
        a.result = put ? decrypt_outcome(a.status, report, clear_signed)
                       : failure(not_done(put.why() + ". " + guard.put_back()));
      }
    }
  }
  if (!refusal.empty())
    a.result = refused(not_done(refusal + ". The message is unchanged."));
  return a;
}

// D's steps up to and including PGP; the editor follows whatever they give.
// The blocks PGP can read are tried in the order they stand, until one is
// the user's.
outcome decrypt_steps(run_context& run, removal_behind& behind) {
  if (const result<> may = check_message(run.message_path, armour_file); !may) {
    clear_screen();
    return refused(not_done(may.why() + "."));
  }
  outcome result;
  armour_kind last_kind = armour_kind::message;
  for (std::size_t index = 0;; ++index) {
    attempt a = try_block(run, index, last_kind, behind);
    if (!a.cut) return std::move(a.result);  // refused before PGP
    const auto& cut = *a.cut;
    if (!cut) return refused(not_done(cut.why() + "."));
    if (cut->status == armour_status::no_block) {
      if (index == 0)
        return refused(not_done(run.message_path + " holds no PGP block."));
      break;
    }
    last_kind = cut->kind;
    result = std::move(a.result);
    if (result.seen) return result;
    if (a.status != status_not_decrypted) {
      // A clear-signed text was readable by anyone already.
      if (result.what != outcome::kind::failure && cut->kind == armour_kind::message)
        run.holds_decrypted_text = true;
      break;
    }
  }
  if (result.what == outcome::kind::failure) {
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
  const message_hold hold(run.message_path);
  if (const std::string no = hold.refusal(); !no.empty()) {
    clear_screen();
    return refused(no);
  }
  // Decrypted text of a D that was killed must not outlive it.
  sweep_d_work_files(run.message_path);
  // D changes the message: U has nothing left to put back over it.
  run.undo.reset();
  std::optional<outcome> missing = pgp_missing(run);
  removal_behind behind(run.message_path);
  outcome result = missing ? *missing : decrypt_steps(run, behind);
  behind.start();
  // The reply is written all the same: the editor opens on the message.
  const int edited = run_or_report(run.config.editor_path, {run.message_path});
  if (edited > 0 && result.what == outcome::kind::success) {
    result = warning(result.line + " " + ended_line(run, configured_program::editor, edited));
    result.seen = true;
  }
  if (edited == -1) {
    const std::string line = not_started_line(run, configured_program::editor);
    show_notice(line, true);
    if (result.what == outcome::kind::success) result = failure(line);
    result.seen = true;
  }
  clear_screen();
  return result;
}

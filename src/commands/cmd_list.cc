// L: the keyring listed page by page, with disabling, revoking and removing.
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sealkit_common.h"

#include "commands/commands.h"
#include "commands/pgp_lines.h"
#include "commands/pgp_report.h"
#include "commands/runner.h"
#include "commands/outcome_lines.h"
#include "console/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "screens/notice.h"
#include "screens/prompts.h"

namespace {

constexpr std::size_t chunk_chars = 79;
constexpr long long page_chunks = 18;
constexpr int still_running = -2;

// PGP's listing as it arrives through the pipe, one chunk at a time, so the
// first page shows as soon as it is there. What is left can be taken in
// whole, so that the listing program has ended before another PGP runs.
class listing {
 public:
  explicit listing(running_program& program) : program_(program), reader_(program.output()) {}

  bool next(std::string& chunk) {
    if (!ended()) {
      if (reader_.read_chunk(chunk, chunk_chars)) return true;
      finish();
    }
    if (rest_.empty()) return false;
    chunk = std::move(rest_.front());
    rest_.pop_front();
    return true;
  }

  // Reads the rest into memory and waits for the program.
  void take_rest() {
    std::string chunk;
    while (!ended() && reader_.read_chunk(chunk, chunk_chars)) rest_.push_back(chunk);
    if (!ended()) finish();
  }

  void stop() {
    program_.stop();
    status_ = 0;
  }

  bool ended() const { return status_ != still_running; }
  int status() const { return status_; }
  bool read_failed() const { return read_failed_; }

 private:
  void finish() {
    read_failed_ = reader_.failed();
    status_ = program_.wait();
  }

  running_program& program_;
  text_reader reader_;
  std::deque<std::string> rest_;
  int status_ = still_running;
  bool read_failed_ = false;
};

constexpr int ctrl_c = 3;

std::string not_done_for(int key) {
  return key == 'R' || key == 'r' ? "The key was not removed"
                                  : "The key was not disabled or revoked";
}

// Runs a disable, revoke or remove; its result line names what PGP
// reported it changed. Without a report, status 0 is all that is known
// (the user may have answered PGP's question No).
outcome key_action(run_context& run, int key, const arg_list& args) {
  std::string report;
  const int status = run_pgp(run.config.pgp_path, args, report);
  if (status != 0) return failure(not_done_for(key) + ": " + pgp_end(status) + ".");
  const std::vector<pgp_fact> facts = read_pgp_report(report);
  if (reported(facts, report_channel::nothing_changed)) return warning("Nothing was changed.");
  std::string line;
  const struct {
    std::string_view word;
    const char* done;
  } changes[] = {{report_channel::key_disabled, "Disabled: "},
                 {report_channel::key_revoked, "Revoked: "},
                 {report_channel::key_removed, "Removed: "}};
  for (const auto& change : changes) {
    const std::string names = key_names(facts, change.word);
    if (names.empty()) continue;
    if (!line.empty()) line += ' ';
    line += change.done + names + ".";
  }
  return success(line.empty() ? pgp_end(status) + "." : line);
}

// The end prompt and what follows it: the listing is over.
outcome end_of_list(run_context& run) {
  show_end_prompt();
  const int key = read_key();
  if (key != 'R' && key != 'r' && key != 'D' && key != 'd') {
    clear_screen();
    return {};
  }
  const std::optional<std::string> user_id = ask_list_user_id();
  if (!user_id) {
    clear_screen();
    return {};
  }
  return key_action(run, key,
                    key == 'R' || key == 'r'
                        ? pgp_remove_key(*user_id, run.config.keyring_path)
                        : pgp_disable_key_in(*user_id, run.config.keyring_path));
}

// Shows the listing 18 chunks a page, each chunk as PGP wrote it.
outcome browse_keys(run_context& run, listing& list) {
  std::string chunk;
  // Never reset after "any other key": it runs past 18 and the rest of the
  // list goes through without a pause.
  long long shown = 0;
  while (list.next(chunk)) {
    ++shown;
    put_outside(chunk);
    if (shown != page_chunks) continue;
    show_page_prompt();
    const int key = read_key();
    switch (key) {
      case 'C': case 'c':
        clear_screen();
        shown = 0;
        break;
      case 'D': case 'd':
      case 'R': case 'r': {
        const std::optional<std::string> user_id = ask_list_user_id();
        if (!user_id) {
          list.stop();
          clear_screen();
          return {};
        }
        // One outside program at a time: the listing ends first.
        list.take_rest();
        const outcome done = key_action(run, key, key == 'D' || key == 'd'
                                                      ? pgp_disable_key(*user_id)
                                                      : pgp_remove_key(*user_id,
                                                                       run.config.keyring_path));
        // The listing goes on: what was done, or not, is read here.
        if (done.what != outcome::kind::success || done.line != pgp_end(0) + ".")
          show_notice(done.line, true);
        clear_screen();
        shown = 0;
        break;
      }
      case 'Q': case 'q':
      case ctrl_c:
        list.stop();
        clear_screen();
        return {};
      default:
        clear_screen();
        break;
    }
  }
  if (list.read_failed() || list.status() != 0) {
    const std::string why = list.read_failed() ? "the listing could not be read"
                                               : pgp_end(list.status());
    show_notice("The keyring was not listed whole: " + why + ".", true);
    clear_screen();
  }
  return end_of_list(run);
}

}  // namespace

outcome cmd_list_keys(run_context& run) {
  clear_screen();
  if (std::optional<outcome> missing = pgp_missing(run)) return *missing;

  running_program program;
  if (!start_or_report(run.config.pgp_path, pgp_list_keys(run.config.keyring_path), program)) {
    show_notice(not_started_line(run, configured_program::pgp), true);
    clear_screen();
    return end_of_list(run);
  }
  clear_screen();
  listing list(program);
  return browse_keys(run, list);
}

// L: the keyring listed page by page, with disabling, revoking and removing.
#include <deque>
#include <string>

#include "commands/commands.h"
#include "commands/pgp_lines.h"
#include "commands/runner.h"
#include "commands/steps.h"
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

// Runs a disable, revoke or remove; returns how PGP ended.
int key_action(run_context& run, const arg_list& args) {
  return run_or_report(run.config.pgp_path, args);
}

std::string not_done_for(int key) {
  return key == 'R' || key == 'r' ? "The key was not removed"
                                  : "The key was not disabled or revoked";
}

// The end prompt and what follows it: the listing is over.
outcome end_of_list(run_context& run) {
  show_end_prompt();
  const int key = read_key();
  arg_list args;
  switch (key) {
    case 'R': case 'r':
      args = pgp_remove_key(ask_list_user_id(), run.config.keyring_path);
      break;
    case 'D': case 'd':
      args = pgp_disable_key_in(ask_list_user_id(), run.config.keyring_path);
      break;
    default:
      clear_screen();
      return {};
  }
  const int status = key_action(run, args);
  // The user may have answered PGP's question No: status 0 is all that is
  // known.
  if (status == 0) return success(pgp_end(status) + ".");
  return failure(not_done_for(key) + ": " + pgp_end(status) + ".");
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
        const std::string user_id = ask_list_user_id();
        // One outside program at a time: the listing ends first.
        list.take_rest();
        const int status = key_action(run, key == 'D' || key == 'd'
                                               ? pgp_disable_key(user_id)
                                               : pgp_remove_key(user_id, run.config.keyring_path));
        if (status != 0) show_notice(not_done_for(key) + ": " + pgp_end(status) + ".", true);
        clear_screen();
        shown = 0;
        break;
      }
      case 'Q': case 'q':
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

  running_program program;
  if (!start_or_report(run.config.pgp_path, pgp_list_keys(run.config.keyring_path), program)) {
    show_notice("The keyring was not listed: PGP could not be started.", true);
    clear_screen();
    return end_of_list(run);
  }
  clear_screen();
  listing list(program);
  return browse_keys(run, list);
}

#include "commands/runner.h"

#include <cstdio>

#include "config/config.h"
#include "console/console.h"
#include "screens/notice.h"
#include "platform/process.h"
#include "platform/terminal.h"

using platform::result;

namespace {

// The reason of the most recent start that failed; report_spawn_error reads
// it, so a later successful start does not clear it. Made at its first use:
// made as the program loads, it was one more page of code to fault in
// before the first screen.
std::string& last_failure() {
  static std::string why = spawn_error_text(0);
  return why;
}

// Everything written so far must be on the screen before the program writes
// over it.
void flush_everything() {
  // What the program writes is not the system's to repaint after a stop.
  program_output_follows();
  flush_output();
  std::fflush(stdout);
  std::fflush(stderr);
}

std::vector<std::string> argument_list(std::string_view program,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

int start(std::string_view program, const std::vector<std::string>& argv, int stdout_fd) {
  flush_everything();
  const result<int> ended = spawn_and_wait(program, argv, stdout_fd);
  if (!ended) last_failure() = ended.why();
  // A SIGTERM or SIGHUP came while it ran: the run ends now, each step on
  // the way out cleaning up after itself.
  if (int sig = pending_ending_signal()) throw ending_signal{sig};
  return ended ? *ended : -1;
}

}  // namespace

int run_program(std::string_view program, const std::vector<std::string>& args) {
  return start(program, argument_list(program, args), -1);
}

int run_or_report(std::string_view program, const std::vector<std::string>& args) {
  const int result = run_program(program, args);
  if (result == -1) report_spawn_error();
  return result;
}

int run_pgp(std::string_view program, const std::vector<std::string>& args, std::string& report) {
  flush_everything();
  const result<int> ended = spawn_and_wait_reporting(program, argument_list(program, args), report);
  if (!ended) {
    last_failure() = ended.why();
    report_spawn_error();
  }
  if (int sig = pending_ending_signal()) throw ending_signal{sig};
  return ended ? *ended : -1;
}

bool start_or_report(std::string_view program, const std::vector<std::string>& args,
                     running_program& listing) {
  flush_everything();
  // What PGP says of a keyring it cannot read comes in the listing, in its
  // own words, where the user reads the keys.
  const result<> started = listing.start(program, argument_list(program, args), true);
  if (started) return true;
  last_failure() = started.why();
  report_spawn_error();
  return false;
}


int replace_with_program(std::string_view program, std::string_view arg) {
  flush_everything();
  // The program takes over the terminal as the system found it, with
  // nothing of our signal handling left behind.
  terminal_restore();
  restore_default_signals();
  last_failure() = exec_in_place(program, {std::string(program), std::string(arg)}).why;
  // The system goes on, so its ending signals must again put the terminal
  // back. The terminal is in its original mode now, so the mode recorded
  // again is the same one.
  terminal_init();
  return -1;
}

void report_spawn_error() {
  flush_everything();
  // One write, so the line cannot be split by other output.
  write_all(2, "Spawn Error: " + last_failure() + "\n");
}

namespace {

// How a notice names a configured program: its role and its line as written.
struct program_name {
  const char* role;
  const std::string& written;
  int line;
};

program_name name_of(const run_context& run, configured_program which) {
  switch (which) {
    case configured_program::speller: return {"The spell checker", run.written.speller_path, 2};
    case configured_program::pgp: return {"The PGP program", run.written.pgp_path, 3};
    case configured_program::editor: break;
  }
  return {"The editor", run.written.editor_path, 1};
}

}  // namespace

std::string ended_line(const run_context& run, configured_program which, int status) {
  const program_name name = name_of(run, which);
  return std::string(name.role) + " \"" + name.written + "\" ended with status " +
         std::to_string(status) + ".";
}

std::string not_started_line(const run_context& run, configured_program which,
                             std::string_view why) {
  const program_name name = name_of(run, which);
  std::string text = std::string(name.role) + " \"" + name.written + "\"";
  if (!run.config_file.empty())
    text += " (line " + std::to_string(name.line) + " of " + with_home_as_tilde(run.config_file) +
            ")";
  text += " could not be started: ";
  text += why.empty() ? std::string_view(last_failure()) : why;
  return text + ".";
}

std::optional<outcome> pgp_missing(const run_context& run) {
  const platform::result<std::string> found = find_program(run.config.pgp_path);
  if (found) return std::nullopt;
  last_failure() = found.why();
  clear_screen();
  report_spawn_error();
  outcome stop = failure(not_started_line(run, configured_program::pgp));
  show_notice(stop.line, true);
  stop.seen = true;
  return stop;
}

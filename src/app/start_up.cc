#include "app/start_up.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu.h"
#include "app/setup.h"
#include "commands/command.h"
#include "commands/runner.h"
#include "commands/message_file.h"
#include "config/config.h"
#include "config/config_location.h"
#include "console/console.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "screens/confirm_box.h"
#include "screens/notice.h"

namespace {

// The one argument that is not a message: what a packaged program answers.
bool answered_as_command(const std::vector<std::string>& args) {
  if (args.size() != 2) return false;
  const std::string_view arg = args[1];
  if (arg == "--version") {
    std::fputs("sealkit " SEALKIT_VERSION "\n", stdout);
  } else if (arg == "--help") {
    std::fputs("usage: sealkit MESSAGE   work on the reply MESSAGE (as a mail reader's editor)\n"
               "       sealkit           run the setup dialogue\n"
               "       sealkit --version | --help\n",
               stdout);
  } else {
    return false;
  }
  return true;
}

// A configuration that opens but cannot be used: said before anything
// else, and held until a key, since a mail reader may paint over whatever
// its editor leaves on the screen.
int refuse_config(const std::string& why) {
  terminal_init_signals();
  clear_screen();
  show_notice("sealkit: " + why + ".");
  // The line stays; whatever comes next starts below it.
  put("\n");
  return 1;
}

// What the menu first shows: the panel, and a warning below it that
// nothing ran to stop over, so it goes straight onto the menu.
outcome first_outcome() {
  outcome first;
  // Every command's work files go in the current folder: say at once when
  // none can be made there, rather than at each command.
  if (!folder_writable("."))
    first = warning(
        "The current folder cannot be written: the PGP commands cannot make their work files "
        "here.");
  first.seen = true;
  first.keep_screen = true;
  return first;
}

}  // namespace

int start_up(const std::vector<std::string>& args) {
  if (answered_as_command(args)) return 0;
  // The signal handlers come once the first screen is out.
  terminal_init_mode();
  // The plain text in memory must never reach the disk in a core file.
  disable_core_dumps();
  // POSIX terminals take the escape sequences as they are: nothing to switch.
  const std::string program = own_program_path(args.empty() ? "sealkit" : args[0].c_str());
  // The dialogue writes where an installed or an own copy should.
  if (args.size() <= 1) return run_setup(program);

  config_to_load found = open_config_to_read(program);
  result<std::optional<PathConfig>> read = load_config_from(found.path, std::move(found.file));
  if (!read) return refuse_config(read.why());
  if (!read.value()) return run_setup(program);
  run_context run;
  run.written = std::move(*read.value());
  run.config = expand_config(run.written);
  run.config_file = std::move(found.path);
  run.message_path = args[1];

  clear_screen();
  // A copy that an ended SEALKIT left is dealt with before anyone works on
  // the message; the line says which way.
  if (const std::optional<left_copy> left = recover_left_copy(run.message_path)) {
    put("\033[1H");
    put_outside(left->line);
    run.kept_copy = left->kept;
  }
  // It may hold decrypted text: it goes with the run that showed it.
  struct wiped_at_end {
    const std::string& path;
    ~wiped_at_end() {
      if (!path.empty()) overwrite_and_remove(path);
    }
  } kept_gone{run.kept_copy};
  draw_confirm_box();
  flush_first_screen();
  const int key = read_key();
  if (key != 'Y' && key != 'y') {
    // Returns only when the editor cannot be started; the menu then serves,
    // after the line that says why it came instead of the editor.
    // The run ends here for good when the editor starts: so does the copy.
    if (!run.kept_copy.empty()) overwrite_and_remove(run.kept_copy);
    run.kept_copy.clear();
    replace_with_program(run.config.editor_path, run.message_path);
    // Seen at once: a key typed ahead is the menu's, as without the line.
    outcome first = failure(not_started_line(run, configured_program::editor));
    first.seen = true;
    menu_loop(run, first);
    return 0;
  }
  menu_loop(run, first_outcome());
  return 0;
}

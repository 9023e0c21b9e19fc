#include "app/start_up.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "app/menu.h"
#include "commands/command.h"
#include "commands/runner.h"
#include "config/config.h"
#include "config/config_location.h"
#include "config/setup.h"
#include "console/console.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "screens/confirm_box.h"
#include "screens/menu_screen.h"

namespace {

// The one argument that is not a message: what a packaged program answers.
bool answered_as_command(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view arg = argv[1];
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

[[noreturn]] void setup_for(const std::string& program) {
  const config_target target = config_target_for(program);
  run_setup(target.path, target.folder_error);
}

}  // namespace

int start_up(int argc, char** argv) {
  if (answered_as_command(argc, argv)) return 0;
  terminal_init();
  // POSIX terminals take the escape sequences as they are: nothing to switch.
  const std::string program = own_program_path(argc > 0 ? argv[0] : "sealkit");
  if (argc <= 1) setup_for(program);

  run_context run;
  if (!load_config(config_path_to_read(program), run.config)) setup_for(program);
  run.message_path = argv[1];

  clear_screen();
  draw_confirm_box();
  const int key = read_key();
  if (key != 'Y' && key != 'y') {
    // Returns only when the editor cannot be started; the menu then serves.
    replace_with_program(run.config.editor_path, run.message_path);
  }
  // Every command's work files go in the current folder: say at once when
  // none can be made there, rather than at each command.
  if (!folder_writable("."))
    draw_menu(false, result_tone::warning,
              "The current folder cannot be written: the PGP commands cannot make their work "
              "files here.");
  else
    redraw_menu(false);
  menu_loop(run);
  return 0;
}

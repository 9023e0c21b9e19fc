#include "app/start_up.h"

#include <string>

#include "app/menu.h"
#include "commands/command.h"
#include "commands/runner.h"
#include "config/config.h"
#include "config/setup.h"
#include "console/console.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "screens/confirm_box.h"
#include "screens/menu_screen.h"

int start_up(int argc, char** argv) {
  terminal_init();
  // POSIX terminals take the escape sequences as they are: nothing to switch.
  const std::string config_path =
      config_path_for(own_program_path(argc > 0 ? argv[0] : "sealkit"));
  if (argc <= 1) run_setup(config_path);

  run_context run;
  if (!load_config(config_path, run.config)) run_setup(config_path);
  run.message_path = argv[1];

  clear_screen();
  draw_confirm_box();
  const int key = read_key();
  if (key != 'Y' && key != 'y') {
    // Returns only when the editor cannot be started; the menu then serves.
    replace_with_program(run.config.editor_path, run.message_path);
  }
  redraw_menu(false);
  menu_loop(run);
  return 0;
}

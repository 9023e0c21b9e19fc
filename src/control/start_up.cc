/*
 * Takes the program from launch to its key-driven menu. start_up loads the configuration, asks for
 * a confirming key, and then either gives way to the editor or draws the panel and enters
 * menu_loop. The loop turns each key into one command on the message file and holds the pause
 * setting that it hands to the commands and to redraw_menu.
 */
#include "control/start_up.h"

#include <cstdio>
#include <string>

#include "commands/commands.h"
#include "commands/runner.h"
#include "config/config.h"
#include "config/setup.h"
#include "control/console.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "screens/main_panel.h"

int start_up(int argc, char** argv) {
  terminal_init();
  // POSIX terminals take the escape sequences as they are: nothing to switch.
  const std::string config_path =
      config_path_for(own_program_path(argc > 0 ? argv[0] : "sealkit"));
  if (argc <= 1) run_setup(config_path);

  PathConfig config;
  if (!load_config(config_path, config)) run_setup(config_path);
  const std::string message_path = argv[1];

  clear_screen();
  draw_confirm_box();
  int key = read_key();
  // Y goes on to the menu; any other key, Enter included, opens the message in the editor.
  if (key != 'Y' && key != 'y') {
    // Returns only when the editor cannot be started; the menu then serves.
    replace_with_program(config.editor_path, message_path);
  }
  redraw_menu(0);
  menu_loop(config, message_path);
  return 0;
}

void redraw_menu(int pausing) {
  if (pausing) {
    put("\033[23H\033[30C\033[0;1;5mPRESS ANY KEY TO CONTINUE\033[0m\033[255D\033[20H");
    // Flushed before read_key blocks, so that the prompt is visible while it waits.
    flush_output();
    read_key();
    put("\033[23H\033[30C                            \033[20H\n");
    draw_main_panel();
    // Row 10, column 70: 69 steps right of column 1. The blank after ON makes the coloured field
    // as wide as OFF.
    put("\033[10H\033[69C\033[0;1;33;44mON \033[40m\033[20H");
  } else {
    draw_main_panel();
    put("\033[10H\033[69C\033[0;1;33;44mOFF\033[40m\033[20H");
  }
  flush_output();
}

void menu_loop(PathConfig& config, const std::string& message_path) {
  // Starts at 0 to agree with the OFF that start_up has just drawn.
  int pausing = 0;
  for (;;) {
    int key = read_key();
    switch (key) {
      // decode_key gives 0 for function keys and Alt combinations, so these end the menu as well.
      case 0:
        return;
      case '1':
        cmd_clearsign(config.pgp_path, message_path, pausing);
        break;
      case '2':
        // From 0 this gives 1, and redraw_menu waits for a key before it shows ON; the next press
        // gives 0 and shows OFF at once.
        pausing = pausing ? 0 : 1;
        redraw_menu(pausing);
        break;
      case 'A': case 'a':
        cmd_add_key(config.pgp_path, config.keyring_path, message_path, pausing);
        break;
      case 'C': case 'c':
        // "NOS" exactly means no spell checker is configured.
        if (config.speller_path != "NOS")
          cmd_check_spelling(config.speller_path, message_path, pausing);
        break;
      case 'D': case 'd':
        cmd_decrypt_reply(config.pgp_path, config.editor_path, message_path, pausing);
        break;
      case 'E': case 'e':
        cmd_encrypt(config.pgp_path, message_path, pausing);
        break;
      case 'K': case 'k':
        cmd_kill_message(config.pgp_path, message_path);
      case 'L': case 'l':
        cmd_list_keys(config.pgp_path, config.keyring_path, pausing);
        break;
      case 'M': case 'm':
        cmd_edit_message(config.editor_path, message_path, pausing);
        break;
      case 'P': case 'p':
        cmd_post_key(config.pgp_path, config.keyring_path, message_path, pausing);
        break;
      case 'Q': case 'q':
        cmd_quit_save(message_path, pausing);
        break;
      case 'S': case 's':
        cmd_sign_encrypt(config.pgp_path, message_path, pausing);
        break;
      default:
        break;  // not in the table: nothing is drawn
    }
  }
}

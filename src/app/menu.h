// The main menu loop: one key, one command from the table, one outcome
// shown, and the next key.
#pragma once

#include "commands/command.h"

// Reads keys and runs their commands until key code 0 or a command that
// ends the run. The menu that start-up drew is there already (pausing OFF).
// Returns only for key code 0; a command that ends the run ends the program
// with status 0 itself.
void menu_loop(run_context& run);

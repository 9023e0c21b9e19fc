// The main menu loop: one key, one command from the table, one outcome
// shown, and the next key.
#pragma once

#include "commands/command.h"

// Shows first as the outcome before the first key (start-up's: the menu
// over the question box, and any warning below it), then reads keys and
// runs their commands, showing each outcome, until key code 0 (the screen
// is then cleared) or an outcome that ends the run. Returns then; main
// ends the program.
void menu_loop(run_context& run, const outcome& first);

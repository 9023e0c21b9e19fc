// The program's entry, and the main menu loop.
#pragma once

#include <string>

#include "config/config.h"

// Runs the whole program; returns its exit status when the menu loop ends.
int start_up(int argc, char** argv);

// Repaints the menu panel and the pausing status; with pausing on, first
// shows the pause prompt on row 23 and waits for a key.
void redraw_menu(int pausing);

// Reads keys and runs their commands until key code 0.
void menu_loop(PathConfig& config, const std::string& message_path);

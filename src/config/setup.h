// The setup dialogue that writes the configuration file.
#pragma once

#include <string>

// Shows the introduction panel, asks for the four paths and writes them to
// config_path. Never returns: ends the program.
[[noreturn]] void run_setup(const std::string& config_path);

// Paints rows 1 to 22 of the introduction panel, leaving the colours reset
// and the cursor at row 24, column 1.
void draw_setup_panel();

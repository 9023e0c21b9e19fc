// The setup dialogue that writes the configuration file.
#pragma once

#include <string>

// Shows the introduction panel, asks for the four paths and writes them to
// config_path. Never returns: ends the program. A non-zero folder_error is
// the file service's code for the configuration folder that could not be
// made: the dialogue then reports that it cannot write config_path.
[[noreturn]] void run_setup(const std::string& config_path, int folder_error = 0);

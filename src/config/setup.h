// The setup dialogue that writes the configuration file.
#pragma once

#include <string>

// Shows the introduction panel, asks for the four paths and writes them to
// config_path. Never returns: ends the program.
[[noreturn]] void run_setup(const std::string& config_path);

// The program's entry: configuration, the start-up question, the menu.
#pragma once

#include <string>
#include <vector>

// Runs the whole program up to its end and returns its exit status, for
// main to end with: when the setup dialogue ends, when the menu loop
// returns, or when the configuration cannot be used. The editor started in
// the program's place after an answer other than Y never returns here.
// args are the command line's words in UTF-8, the program's name first.
int start_up(const std::vector<std::string>& args);

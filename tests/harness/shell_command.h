// Running a shell command line from a test, for setting up throwaway GnuPG
// homes and checking their results.
#pragma once

#include <string>

struct command_result {
  int status = -1;  // as pclose gives it; -1 when the shell did not start
  std::string out;  // everything the command wrote on its standard output
};

// Runs line with /bin/sh. Only for lines made of fixed test paths.
command_result run_command(const std::string& line);

// The last line of text, without its line end.
std::string last_line(std::string text);

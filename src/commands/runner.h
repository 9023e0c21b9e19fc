// Starting outside programs: the editor, the speller and PGP.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Flushes the screen output, starts program with args (argument 0 is the
// program name itself; every element of args reaches it as one argument),
// waits for it and returns its exit code (128 plus the signal for a killed
// one). Returns -1, keeping the reason for report_spawn_error, when it
// cannot be started.
int run_program(std::string_view program, const std::vector<std::string>& args);

// As run_program; when the program cannot be started the spawn error is
// reported at once (report_spawn_error), so no caller forgets it.
int run_or_report(std::string_view program, const std::vector<std::string>& args);

// As run_or_report, for a PGP command: what it writes on its report
// channel (common/sealkit_common.h) until it has ended is put in report,
// empty when it wrote nothing there.
int run_pgp(std::string_view program, const std::vector<std::string>& args, std::string& report);

// Starts program with args, its standard output into a pipe that the caller
// reads from listing.output(); reports the spawn error and returns false
// when it cannot be started.
class running_program;
bool start_or_report(std::string_view program, const std::vector<std::string>& args,
                     running_program& listing);

// Restores the terminal, flushes, and replaces the system with program,
// given arg as its one argument. Returns -1, keeping the reason, and only
// when that fails.
int replace_with_program(std::string_view program, std::string_view arg);

// Writes "Spawn Error: <reason>" and a line end to standard error, after
// flushing the screen output. The reason is that of the last failed start.
void report_spawn_error();

// Starting outside programs: the editor, the speller and PGP.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"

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

// Starts program with args, its standard output and error into a pipe that
// the caller reads from listing.output(); reports the spawn error and returns false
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

// The configured programs, as the notices name them.
enum class configured_program { editor, speller, pgp };

// The line that names a program that could not be started, its
// configuration line as written, the file and why: 'The editor "vmi" (line
// 1 of ~/.config/sealkit/sealkit.cfg) could not be started: No such file or
// directory.' The reason is that of the last failed start unless given.
std::string not_started_line(const run_context& run, configured_program which,
                             std::string_view why = {});

// The line for a configured program that ended with a status other than
// 0: 'The spell checker "aspell" ended with status 1.'
std::string ended_line(const run_context& run, configured_program which, int status);

// Finds the configured PGP program by the runner's own search, without
// running it; none when it is there, else not_started_line's failure,
// shown as a notice (Spawn Error line above it) and read, so a command can
// stop before it asks anything.
std::optional<outcome> pgp_missing(const run_context& run);

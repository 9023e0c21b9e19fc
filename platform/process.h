// Process service: finding and starting outside programs.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

// Looks for a program the way the system starts one and hands each candidate
// path to attempt, which returns 0 when it started the candidate and an
// errno value otherwise. A name holding '/' is tried as written only. A bare
// name is tried in each directory of path_env (split at ':', joined with '/',
// an empty entry meaning the current directory), in order; the search goes
// on only while attempts fail with ENOENT or ENOTDIR. An empty name, or a
// bare name with path_env null, fails with ENOENT without an attempt; a
// candidate longer than PATH_MAX ends the search with E2BIG. Returns 0 or
// the errno of the last attempt.
int search_program(std::string_view name, const char* path_env,
                   const std::function<int(const std::string&)>& attempt);

// Finds the file the runner would start for name, by the same search,
// without starting anything: the path, or the failure whose why is
// spawn_error_text's (a folder, or a file that may not be run, is
// "Permission denied").
platform::result<std::string> find_program(std::string_view name);

// The system's text for a failed start's errno ("No such file or
// directory", "Permission denied", ... "unknown error").
const char* spawn_error_text(int error);

// Starts name (searched as above) with argv as its whole argument list,
// argv[0] included, and waits for it. SIGINT and SIGQUIT are ignored while
// it runs and restored afterwards; the child gets them at their defaults,
// or ignored when they were ignored before the call (as across an exec).
// When stdout_fd is not -1 it becomes the child's standard output. Gives
// the exit code, 128 plus the signal number for a killed program, or, when
// it cannot be started (or waited for), the failure whose why is
// spawn_error_text's.
platform::result<int> spawn_and_wait(std::string_view name, const std::vector<std::string>& argv,
                                     int stdout_fd);

// As spawn_and_wait, with the report channel (common/sealkit_common.h):
// the child finds a pipe's write end named in SEALKIT_REPORT_FD (a
// descriptor number on POSIX, an inherited handle's value on Windows), and
// everything written to it until the child has ended is put in report
// (bounded; the rest is read and dropped, so the child never blocks on
// it).
platform::result<int> spawn_and_wait_reporting(std::string_view name,
                                               const std::vector<std::string>& argv,
                                               std::string& report);

// Turns off core dumps for this process and what it starts: a dump would
// put the plain text in memory on disk.
void disable_core_dumps();

// Replaces the process image with name (searched as above). Returns only
// when that fails, with why (spawn_error_text's). The caller restores the
// terminal and signals first.
platform::failed exec_in_place(std::string_view name, const std::vector<std::string>& argv);

// A program started with its standard output into a pipe, and not waited
// for: the caller reads what it writes as it comes. SIGINT and SIGQUIT are
// ignored while the object lives, as while spawn_and_wait waits.
class running_program {
 public:
  running_program();
  ~running_program();  // stops a program still running (stop())
  running_program(running_program&&) noexcept;
  running_program& operator=(running_program&&) noexcept;
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;

  // Starts name (searched as spawn_and_wait does) with argv; the failure's
  // why is spawn_error_text's.
  // With errors_too its standard error goes into the same pipe, so that
  // what it says of a failure is read with its output.
  platform::result<> start(std::string_view name, const std::vector<std::string>& argv,
                           bool errors_too = false);
  // The read end of the program's standard output; -1 when none.
  int output() const;
  // Closes the pipe and waits for the program to end; returns its exit code
  // as spawn_and_wait does (the program may meet a closed pipe first).
  int wait();
  // Closes the pipe, asks the program to end (SIGTERM) and waits for it.
  void stop();
  bool running() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// ---- The process itself, as sealkit-pgp sets it up and asks about it.

// The process's start: what it or the programs it starts create is for the
// user alone (a umask of 077 where there is one), no core file is written
// (where the system writes them), and a write to a closed pipe fails with
// EPIPE rather than ending the program.
void set_up_process();
// True when the process of that id is running (or cannot be told);
// false only when no such process exists.
bool process_exists(long long pid);
// This process's id.
long long own_process_id();
// The descriptor that an inherited number names (a descriptor on POSIX, a
// handle's value on Windows) when it is open for writing to a pipe or a
// regular file and is none of the standard streams; it is not passed on to
// programs started later. Else why it cannot be used.
platform::result<int> inherited_output(const char* number);
// Removes the variable from the environment, for this program and every
// program it starts.
void forget_variable(const char* name);
// The calendar time in UTC (gmtime_r).
std::tm utc_time(std::time_t t);

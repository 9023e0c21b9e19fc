// What both systems' run_gpg share once gpg runs: its arguments, and what
// is done with its status lines (questions answered), its log and its
// output as pieces of them arrive. Only the driver includes this.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "driver/gpg_run.h"

// gpg's whole argument list, its name first: the status and command
// descriptors as gpg is to read them, the options every run takes, then
// the job's.
std::vector<std::string> gpg_arguments(const gpg_job& job, const std::string& status_fd,
                                       const std::string& command_fd);

class gpg_session {
 public:
  // answer writes one line to gpg's command descriptor and returns false
  // when it could not (gpg may have ended); give_up closes that descriptor,
  // which gpg takes as no answer to every further question.
  gpg_session(const gpg_job& job, std::function<bool(std::string_view)> answer, std::function<void()> give_up);

  void status(std::string_view piece);
  void log(std::string_view piece);
  void output(std::string_view piece);
  // Delivers lines that had no line end; gpg has ended.
  void finish();
  // gpg's last message line, for gpg_end.
  std::string last_message() const { return last_message_; }

 private:
  const gpg_job& job_;
  std::function<bool(std::string_view)> answer_;
  std::function<void()> give_up_;
  bool answering_ = true;
  std::string last_message_;
  line_splitter status_lines_, log_lines_;
};

// One gpg process of this system, in the three steps of a run. Each
// system's gpg_run-*.cc holds them.
class gpg_process {
 public:
  gpg_process();
  ~gpg_process();
  gpg_process(const gpg_process&) = delete;
  gpg_process& operator=(const gpg_process&) = delete;

  // Makes gpg's pipes and starts program with the job's arguments; fails
  // (exit_other) with why, as gpg_end::error gives it, when gpg could not
  // be started.
  step start(const std::string& program, const gpg_job& job);
  // Hands what gpg writes on its status, log and output descriptors to
  // the session, and feeds its input, until those descriptors have ended.
  void pump(const gpg_job& job, gpg_session& session);
  // Waits for gpg's end (the session's last lines delivered first) and
  // gives the facts of it.
  gpg_end finish(gpg_session& session);

  // Writes one line to gpg's command descriptor; false when it could not.
  bool answer(std::string_view line);
  // Closes the command descriptor: no answer to every further question.
  void give_up();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// The text for a gpg that did not exit by itself (a signal number on
// POSIX, an exception code on Windows), for gpg_end::failure.
std::string abnormal_end_text(int value);

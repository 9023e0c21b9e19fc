// An operation's runs of gpg (gpg_run.h), judged by their status lines
// (gpg_status.h), with the pass phrases gpg asks for asked on the
// terminal: the one pass-phrase asker, for every command and both engines.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/gpg_run.h"
#include "driver/gpg_status.h"

// Pass phrase tries of one operation, across its runs.
struct pass_phrases {
  int tries = 0;
  bool introduced = false;
};

// gpg's questions other than the pass phrase, answered by the operation
// (a key edit's answers); nothing cancels.
using question_answerer = std::function<std::optional<std::string>(const gpg_status&)>;

// What one run works on, beyond its arguments.
struct operation_io {
  int input_fd = -1;                          // else on_input, else nothing
  std::function<std::string_view()> on_input;
  int output_fd = -1;                         // else on_output
  std::function<void(std::string_view)> on_output;
  question_answerer answer;                   // questions not about the phrase
  // Called while gpg still runs, as soon as it has named a signature's
  // key (VALIDSIG), with the report so far: that signature is its last.
  std::function<void(const gpg_report&)> on_signature;
  std::function<void()> on_started;  // gpg_job's
  // Each status line as it comes, after the report has taken it.
  std::function<void(const gpg_status&)> on_status;
};

// Runs the engine with args (options the operations share are added),
// answering pass phrase questions on the terminal.
gpg_report run_operation(const gpg_engine& engine, const std::vector<std::string>& args,
                         const operation_io& io, pass_phrases& phrases);

// Runs attempt until it succeeds, fails for another reason than a wrong
// pass phrase, or three phrases were wrong; "Error:  Bad pass phrase." is
// shown after each wrong one. The last attempt's report is returned.
gpg_report with_pass_phrase(pass_phrases& phrases, const std::function<gpg_report()>& attempt);

// Why a run failed, in a few words: "bad pass phrase", "no pass phrase
// given", or how gpg ended.
std::string run_failure_reason(const gpg_report& report);

// One run of gpg (gpg 2 or GnuPG 1.4, any program that speaks gpg's
// status protocol): its status lines read as they come, its questions
// (GET_HIDDEN, GET_BOOL, GET_LINE) answered on its command descriptor, its
// standard output read by the caller or pointed at an open file, and how
// it ended known exactly (exit code or signal). This is the only place
// that starts gpg: once per run, no version question, nothing in between.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/secret_buffer.h"
#include "platform/environment.h"

// The program of that name along PATH (an absolute path), or empty when
// there is none.
std::string program_along_path(std::string_view name);
// gpg along PATH, found once.
const std::string& gpg_program();
// Why gpg_program() is empty: where it was looked for.
std::string gpg_not_found_text();

// gnupg_home and default_keyring_path are the platform's.

// One status line, "[GNUPG:] KEYWORD ARGS" without its prefix.
struct gpg_status {
  std::string_view keyword;
  std::string_view args;
};

// The status line's text split off its "[GNUPG:] " prefix; false for a
// line that is no status line.
bool parse_status_line(std::string_view line, gpg_status& status);

// Which gpg runs, and the options every run of it takes (its keyrings).
struct gpg_engine {
  std::string program;               // absolute path; empty when missing
  std::vector<std::string> options;  // put in front of each job's arguments
  std::string label;                 // the public keyring, as the user knows it
  bool gnupg1 = false;               // GnuPG 1.4: no pinentry modes, no agent
  std::string missing;               // the line to show when program is empty
};

// gpg 2 (gpg_program()) with the keyring options given; label names their
// keyring, or is the home's default keyring when empty.
gpg_engine gpg2_engine(std::vector<std::string> options = {}, std::string label = {});

struct gpg_job {
  // gpg's arguments after its name. The status and command descriptors
  // and the options every run needs are put in front of them.
  std::vector<std::string> args;
  int input_fd = -1;   // gpg's standard input; -1 for on_input or /dev/null
  // When set (and no input_fd), gpg's standard input is a pipe fed with
  // what this gives, piece by piece, until it gives an empty piece. The
  // piece must stay valid until the next call.
  std::function<std::string_view()> on_input;
  int output_fd = -1;  // gpg's standard output; -1 for a pipe to on_output
  std::function<void(std::string_view)> on_output;  // pieces as they come
  std::function<void(const gpg_status&)> on_status;
  // The answer (without line end) to a GET_ line; nothing cancels: gpg's
  // command descriptor is closed and gpg takes it as no answer. The answer
  // is written from its own buffer, line end and all, and wiped.
  std::function<std::optional<secret_buffer>(const gpg_status&)> on_question;
  // Each line of gpg's log (its standard error), without "gpg: ".
  std::function<void(std::string_view)> on_log;
  // Called once gpg has been started, before anything of it is read.
  std::function<void()> on_started;
};

struct gpg_end {
  bool started = false;  // else error says why
  bool exited = false;   // else killed by signal value
  int value = 0;
  std::string error;
  // gpg's last message line (its log, without "gpg: "), as gpg wrote it.
  std::string last_message;
  bool ok() const { return started && exited && value == 0; }
  // Why the run cannot count as a success, for one-line messages, with
  // gpg's last message (made printable); empty when it ended with 0 (or
  // with any exit code when any_exit).
  std::string failure(bool any_exit = false) const;
};

// Runs gpg (program) for the job and waits for it to end. Questions are
// only answered while gpg runs; a signal that ends this program takes gpg
// with it.
gpg_end run_gpg(const std::string& program, const gpg_job& job);
// Runs the engine's program with its options in front of the job's.
gpg_end run_gpg(const gpg_engine& engine, const gpg_job& job);

// gpg's input (gpg_job::on_input): the bytes begin to end of an open
// file, a piece at a time, or a text held in memory, given once.
class input_feed {
 public:
  input_feed(int fd, std::uint64_t begin, std::uint64_t end) : fd_(fd), begin_(begin), end_(end) {}
  explicit input_feed(std::string_view text) : text_(text) {}
  std::string_view operator()();
  void rewind() { at_ = 0; }

 private:
  int fd_ = -1;
  std::uint64_t begin_ = 0, end_ = 0, at_ = 0;
  std::string_view text_;
  std::string chunk_;
};

// Splits a stream of text into lines (without line ends) as pieces come.
class line_splitter {
 public:
  explicit line_splitter(std::function<void(std::string_view)> each) : each_(std::move(each)) {}
  void feed(std::string_view piece);
  void finish();  // the last line when it had no line end

 private:
  std::function<void(std::string_view)> each_;
  std::string partial_;
};

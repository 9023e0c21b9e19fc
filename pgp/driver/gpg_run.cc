/*
 * Runs gpg once for a job and reports how it ended. The engine form of run_gpg joins the engine's
 * options to the job's arguments, and the program form starts the process, pumps its streams
 * through a gpg_session and collects the result. The session cuts status and log text into lines,
 * hands them to the job's callbacks and sends replies to gpg's questions back through the process.
 */
#include "driver/gpg_run.h"

#include <algorithm>

#include "driver/gpg_session.h"
#include "base/printable.h"
#include "output/messages.h"
#include "platform/files.h"

gpg_engine gpg2_engine(std::vector<std::string> options, std::string label) {
  gpg_engine engine;
  engine.program = gpg_program();
  engine.options = std::move(options);
  engine.label = label.empty() ? default_keyring_path() : std::move(label);
  return engine;
}

std::string gpg_end::failure(bool any_exit) const {
  if (!started) return error.empty() ? "gpg could not be started" : error;
  if (!exited) return abnormal_end_text(value);
  // Exit code 127 counts as a failed start even when any_exit accepts other non-zero codes, so
  // this test must stay ahead of the next one.
  if (value == 127) return "gpg could not be started";
  if (!any_exit && value != 0) {
    std::string why = "gpg ended with exit code " + std::to_string(value);
    if (!last_message.empty()) why += ": " + printable_name(last_message);
    return why;
  }
  return {};
}

std::string_view input_feed::operator()() {
  // For a text, at_ counts calls, so only the first call after construction or rewind() gives it;
  // for a file, at_ is a byte offset from begin_.
  if (fd_ < 0) return at_++ == 0 ? text_ : std::string_view();
  const std::uint64_t from = begin_ + at_;
  if (from >= end_) return {};
  // A piece is at most 262144 bytes: with begin_ 100 and end_ 300000 the first request covers 100
  // to 262244, and the next starts where the bytes received ended.
  auto bytes = bytes_at(fd_, from, std::min<std::uint64_t>(end_, from + (1 << 18)));
  if (!bytes) return {};  // gpg then finds its input cut short
  // The member keeps the bytes alive, since the returned view must last until the next call.
  chunk_ = std::move(*bytes);
  at_ += chunk_.size();
  return chunk_;
}

// Pieces may break anywhere: "ab\ncd" then "e\n" gives "ab" and "cde". The view handed on is valid
// only during the callback.
void line_splitter::feed(std::string_view piece) {
  for (;;) {
    const auto end = piece.find('\n');
    if (end == std::string_view::npos) break;
    if (partial_.empty()) {
      each_(piece.substr(0, end));
    } else {
      partial_.append(piece.substr(0, end));
      each_(partial_);
      partial_.clear();
    }
    piece.remove_prefix(end + 1);
  }
  partial_.append(piece);
}

void line_splitter::finish() {
  if (!partial_.empty()) each_(partial_);
  partial_.clear();
}

bool parse_status_line(std::string_view line, gpg_status& status) {
  constexpr std::string_view prefix = "[GNUPG:] ";
  if (!line.starts_with(prefix)) return false;
  line.remove_prefix(prefix.size());
  const auto blank = line.find(' ');
  // Both views point into the caller's line. "[GNUPG:] GET_BOOL x" gives "GET_BOOL" and "x";
  // without a blank, args is empty.
  status = {line.substr(0, blank),
            blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1)};
  return true;
}

gpg_end run_gpg(const std::string& program, const gpg_job& job) {
  gpg_end end;
  if (program.empty()) {
    end.error = gpg_not_found_text();
    return end;
  }
  gpg_process gpg;
  if (step why = gpg.start(program, job)) {
    end.error = std::move(why->line);
    return end;
  }
  if (job.on_started) job.on_started();
  // The lambdas refer to gpg, so it is declared first and outlives the session.
  gpg_session session(
      job, [&](std::string_view line) { return gpg.answer(line); }, [&] { gpg.give_up(); });
  gpg.pump(job, session);
  return gpg.finish(session);
}

gpg_end run_gpg(const gpg_engine& engine, const gpg_job& job) {
  if (engine.program.empty() && !engine.missing.empty()) {
    gpg_end end;
    end.error = engine.missing;
    return end;
  }
  gpg_job full = job;
  full.args = engine.options;
  full.args.insert(full.args.end(), job.args.begin(), job.args.end());
  return run_gpg(engine.program, full);
}


std::vector<std::string> gpg_arguments(const gpg_job& job, const std::string& status_fd,
                                       const std::string& command_fd) {
  std::vector<std::string> args = {"gpg", "--status-fd", status_fd, "--command-fd", command_fd,
                                   "--no-tty", "--charset", "utf8", "--exit-on-status-write-error"};
  args.insert(args.end(), job.args.begin(), job.args.end());
  return args;
}

// The line callbacks capture this, so the object must stay where it was built.
gpg_session::gpg_session(const gpg_job& job, std::function<bool(std::string_view)> answer,
                         std::function<void()> give_up)
    : job_(job),
      answer_(std::move(answer)),
      give_up_(std::move(give_up)),
      status_lines_([this](std::string_view line) {
        gpg_status st;
        if (!parse_status_line(line, st)) return;
        if (job_.on_status) job_.on_status(st);
        if (!st.keyword.starts_with("GET_")) return;
        std::optional<secret_buffer> reply = job_.on_question ? job_.on_question(st) : std::nullopt;
        // After one question without a reply, answering_ stays false, and later questions are
        // given up even if a reply exists.
        if (!reply || !answering_) {
          answering_ = false;
          give_up_();
          return;
        }
        // gpg may have ended meanwhile: it then takes no answer at all.
        if (!answer_(reply->line())) {
          answering_ = false;
          give_up_();
        }
      }),
      log_lines_([this](std::string_view line) {
        if (line.starts_with("gpg: ")) line.remove_prefix(5);
        if (job_.on_log) job_.on_log(line);
        // Trimmed only after on_log has seen the line, so failure() can append "No secret key"
        // without its full stop. A line left empty keeps the earlier message.
        while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) {
          line.remove_suffix(1);
        }
        if (line.empty()) return;
        last_message_.assign(line.substr(0, 512));
      }) {}

void gpg_session::status(std::string_view piece) { status_lines_.feed(piece); }

void gpg_session::log(std::string_view piece) { log_lines_.feed(piece); }

void gpg_session::output(std::string_view piece) {
  if (job_.on_output) job_.on_output(piece);
}

// Call after the last piece, or a final line without a line end is lost.
void gpg_session::finish() {
  status_lines_.finish();
  log_lines_.finish();
}

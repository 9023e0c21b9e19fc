#include "driver/gpg_ops.h"

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "armour_lines.h"
#include "platform/files.h"
#include "base/printable.h"
#include "output/terminal.h"

namespace {

// True when the file's last line is an armour's end line ("-----END PGP
// SIGNATURE-----"): gpg writes nothing after it.
bool ends_with_armour_end(int fd) {
  const auto size = regular_file_size(fd);
  if (!size || *size < 16) return false;
  char tail[80];
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(*size, sizeof tail));
  const auto got = read_at(fd, tail, want, *size - want);
  if (!got || *got != want) return false;
  std::string_view text(tail, want);
  if (!text.ends_with('\n')) return false;
  text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  const std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
  return armour_lines::is_end_line(line);
}

// The output file's flush to disk, started before gpg has ended: at once
// when gpg has said its output is whole, else (a signature is made) as
// soon as the file ends with the armour's end line, looked at every
// 100 microseconds. It gives up when the run is over; the commit's own
// flush after the run is what counts, this one only spares it the work.
class early_flush {
 public:
  explicit early_flush(int fd) : fd_(fd) {}
  ~early_flush() { stop(); }
  early_flush(const early_flush&) = delete;
  early_flush& operator=(const early_flush&) = delete;

  void output_whole() {
    whole_ = true;
    start();
  }
  void signature_made() {
#ifndef _WIN32
    start();
#endif
    // (Windows: a positioned read moves the file pointer gpg.exe shares
    // with this handle, under gpg's writes; only a whole output is flushed.)
  }
  void stop() {
    over_ = true;
    if (worker_.joinable()) worker_.join();
  }

 private:
  void start() {
    if (fd_ < 0 || worker_.joinable()) return;
    worker_ = std::thread([this] {
      while (!over_) {
        if (whole_ || ends_with_armour_end(fd_)) {
          flush_to_disk(fd_);
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  int fd_;
  std::atomic<bool> whole_{false}, over_{false};
  std::thread worker_;
};

}  // namespace

gpg_report run_operation(const gpg_engine& engine, const std::vector<std::string>& args,
                         const operation_io& io, pass_phrases& phrases) {
  gpg_report report;
  gpg_job job;
  // GnuPG 1.4 asks on the command descriptor without being told, and knows
  // no pinentry modes.
  if (!engine.gnupg1) job.args = {"--pinentry-mode", "loopback"};
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.input_fd = io.input_fd;
  job.on_input = io.on_input;
  job.output_fd = io.output_fd;
  job.on_output = io.on_output;
  job.on_started = io.on_started;
  // gpg has written the whole message to its output file when it says its
  // encryption or decryption ended, a moment before it has itself ended;
  // a clear or armoured signature is whole at its end line, written after
  // SIG_CREATED. The flush to disk starts then, beside gpg's own end.
  early_flush flush(io.output_fd);
  job.on_status = [&](const gpg_status& st) {
    read_status(report, st);
    if (io.on_status) io.on_status(st);
    if (st.keyword == "VALIDSIG" && io.on_signature && !report.signatures.empty()) io.on_signature(report);
    else if (st.keyword == "END_ENCRYPTION" || st.keyword == "END_DECRYPTION") flush.output_whole();
    else if (st.keyword == "SIG_CREATED") flush.signature_made();
  };
  job.on_question = [&](const gpg_status& st) -> std::optional<secret_buffer> {
    if (st.keyword != "GET_HIDDEN" || st.args != "passphrase.enter") {
      std::optional<std::string> answer = io.answer ? io.answer(st) : std::nullopt;
      if (!answer) return std::nullopt;
      return secret_buffer::of(*answer);
    }
    // Three wrong phrases end the operation as a wrong phrase does.
    if (phrases.tries >= 3) return std::nullopt;
    if (report.bad_passphrase) tell_user("Error:  Bad pass phrase.\n");
    if (!phrases.introduced) {
      phrases.introduced = true;
      // A message encrypted with a pass phrase alone has no key to name.
      if (report.symmetric_phrase || report.hint.empty())
        tell_user("\nYou need a pass phrase to decrypt this file.\n");
      else
        tell_user("\nYou need a pass phrase to unlock your secret key.\nKey for user ID: " +
                  printable_user_id(report.hint) + "\n\n");
    }
    report.asked = true;
    report.bad_passphrase = false;
    // The phrase is read into the buffer it is written to gpg from.
    secret_buffer phrase(1023);
    const long length = read_secret("Enter pass phrase: ", phrase.data(), phrase.capacity() + 1);
    if (length < 0) {
      report.gave_up = true;
      return std::nullopt;
    }
    ++phrases.tries;
    phrase.set_size(static_cast<std::size_t>(length));
    return phrase;
  };
  report.end = run_gpg(engine, job);
  flush.stop();
  return report;
}

gpg_report with_pass_phrase(pass_phrases& phrases, const std::function<gpg_report()>& attempt) {
  phrases = {};
  for (;;) {
    gpg_report report = attempt();
    if (report.end.ok()) return report;
    // A message key that was found was unlocked by the phrase: the
    // failure lies in the message.
    const bool wrong_phrase = report.asked && !report.session_key &&
                              (report.bad_passphrase || report.no_secret_key || report.failure ||
                               report.invalid_signer);
    if (!wrong_phrase || report.gave_up || !report.end.exited) return report;
    tell_user("Error:  Bad pass phrase.\n");
    if (phrases.tries >= 3) {
      report.gave_up = false;
      report.bad_passphrase = true;
      return report;
    }
    tell_user("\n");
  }
}

std::string run_failure_reason(const gpg_report& report) {
  if (!report.end.started || !report.end.exited) return report.end.failure();
  if (report.gave_up) return "no pass phrase given";
  if (report.bad_passphrase) return "bad pass phrase";
  return report.end.failure();
}

#include "driver/gpg_ops.h"

#include <thread>

#include "output/file_calls.h"
#include "output/printable.h"
#include "output/terminal.h"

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
  // gpg has written the whole message to its output file when it says its
  // encryption or decryption ended, a moment before it has itself ended:
  // the flush to disk starts then, beside gpg's own end, and the flush of
  // the commit after the run finds little or nothing left to write.
  std::thread early_flush;
  job.on_status = [&](const gpg_status& st) {
    read_status(report, st);
    if (io.output_fd >= 0 && !early_flush.joinable() &&
        (st.keyword == "END_ENCRYPTION" || st.keyword == "END_DECRYPTION")) {
      early_flush = std::thread([fd = io.output_fd] { flush_to_disk(fd); });
    }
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
  if (early_flush.joinable()) early_flush.join();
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

#include "commands/key_edit.h"

#include <optional>
#include <string_view>

#include "base/exit_codes.h"
#include "driver/gpg_ops.h"

namespace {

// Where one run of the edit stands in its script.
struct edit_answers {
  const edit_script& script;
  std::size_t next = 0;
  bool unforeseen = false;  // gpg asked what the script does not know

  std::optional<std::string> answer(const gpg_status& question) {
    const std::string_view asked = question.args;
    if (asked == "keyedit.prompt") {
      return next < script.commands.size() ? script.commands[next++] : script.last;
    }
    if (asked == "keyedit.revoke.subkey.okay" || asked == "ask_revocation_reason.okay" ||
        asked == "keyedit.save.okay") {
      return "y";
    }
    if (asked == "ask_revocation_reason.code") return "0";
    if (asked.starts_with("ask_revocation_reason.text")) return "";
    unforeseen = true;
    return std::nullopt;
  }
};

}  // namespace

step edit_key(const gpg_engine& engine, const std::string& fingerprint, const edit_script& script) {
  pass_phrases phrases;
  bool unforeseen = false;
  const gpg_report r = with_pass_phrase(phrases, [&] {
    edit_answers answers{script};
    operation_io io;
    io.answer = [&](const gpg_status& st) { return answers.answer(st); };
    gpg_report report = run_operation(engine, {"--edit-key", fingerprint}, io, phrases);
    unforeseen = answers.unforeseen;
    return report;
  });
  auto failed = [](std::string why) { return failure{exit_key_disable, std::move(why)}; };
  if (std::string why = run_failure_reason(r); !why.empty()) return failed(std::move(why));
  // gpg takes a closed descriptor as "quit" and may end well: nothing was
  // saved, which is no success.
  if (unforeseen) return failed("gpg asked a question this program does not answer");
  if (r.gave_up) return failed("no pass phrase given");
  if (r.bad_passphrase) return failed("bad pass phrase");
  return std::nullopt;
}

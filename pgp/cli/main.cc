// sealkit-pgp: PGP 2.6's command lines over GnuPG, for the front end and
// for users who know PGP's commands.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "cli/args.h"
#include "commands/crypto_ops.h"
#include "driver/gpg_run.h"
#include "base/exit_codes.h"
#include "commands/key_ops.h"
#include "listing/listing_keeper.h"
#include "output/report.h"
#include "output/messages.h"
#include "output/terminal.h"
#include "output/wipe.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  // args[0] is the program name, so a size of 2 below means exactly one argument.
  const std::vector<std::string> args = program_arguments(argc, argv);
  // What a packaged program answers; PGP 2.6 had no such options.
  if (args.size() == 2 && args[1] == "--version") {
    std::fputs("sealkit-pgp " SEALKIT_VERSION "\n", stdout);
    return exit_ok;
  }
  if (args.size() == 2 && args[1] == "--help") {
    std::fputs(usage_text(), stdout);
    return exit_ok;
  }
  // Whatever this program or gpg creates is for the user alone.
  set_up_process();
  // The keeper run ends here, before the report channel, the interrupt handlers and the parser
  // come into play.
  if (argc == 2 && std::string(argv[1]) == keeper_argument) {
    keep_home_listing();
    return exit_ok;
  }
  open_report_channel();
  install_interrupt_handlers();

  // Drops the program name. The test for empty keeps begin() + 1 from passing end() when there is
  // not even a name.
  const auto parsed = parse_arguments(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (!parsed) {
    // The parser's own line comes first, then the hint; the exit code is what the second report
    // returns.
    report(parsed.why());
    return report(failure{exit_bad_arguments, "For a summary of commands, type: sealkit-pgp -h"});
  }
  const pgp_request& request = *parsed;
  if (request.action == pgp_action::usage) {
    std::fputs(usage_text(), stdout);
    // The same text serves both cases: -h ends well, while an empty command line counts as bad
    // arguments.
    return request.help ? exit_ok : exit_bad_arguments;
  }
  set_batch_mode(request.batch);

  // Handled ahead of the gpg check, so wiping a file works where GnuPG is not installed.
  if (request.action == pgp_action::wipe) {
    if (request.operands.empty()) return report(failure{exit_bad_arguments, "No file name given to wipe."});
    const auto wiped = wipe_file(request.operands.front());
    if (!wiped) return report(wiped.why());
    say("\n" + *wiped);
    return exit_ok;
  }

  if (gpg_program().empty()) return report(failure{exit_other, "GnuPG is not usable: " + gpg_not_found_text() + "."});
  // The lambda turns each case's return into a value, so control still reaches leave_kept_listing
  // below whatever code the command gave.
  const int code = [&] {
    switch (request.action) {
      case pgp_action::protect: return run_protect(request);
      case pgp_action::read_input: return run_read_input(request);
      case pgp_action::key_add: return run_key_add(request);
      case pgp_action::key_extract: return run_key_extract(request);
      case pgp_action::key_view: return run_key_view(request);
      case pgp_action::key_disable: return run_key_disable(request);
      case pgp_action::key_remove: return run_key_remove(request);
      case pgp_action::key_sign: return run_key_sign(request);
      // Usage and wipe have already returned above, so this is reached only by an action that has
      // no case here.
      default: return report(failure{exit_other, "Internal error: no command."});
    }
  }();
  // The run's output is in place and its report told.
  leave_kept_listing();
  return code;
}

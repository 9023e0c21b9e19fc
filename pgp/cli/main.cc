// sealkit-pgp: PGP 2.6's command lines over GnuPG, for the front end and
// for users who know PGP's commands.
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli/args.h"
#include "commands/crypto_ops.h"
#include "driver/engine_wrapper.h"
#include "driver/gpg_run.h"
#include "cli/exit_codes.h"
#include "commands/key_ops.h"
#include "output/support.h"
#include "output/terminal.h"
#include "output/wipe.h"

int main(int argc, char** argv) {
  run_as_engine_if_asked(argv);
  // What a packaged program answers; PGP 2.6 had no such options.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::fputs("sealkit-pgp " SEALKIT_VERSION "\n", stdout);
    return exit_ok;
  }
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(usage_text(), stdout);
    return exit_ok;
  }
  // Whatever this program or gpg creates is for the user alone.
  umask(077);
  std::signal(SIGPIPE, SIG_IGN);
  install_interrupt_handlers();

  const parse_result parsed = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.request) {
    fail(exit_bad_arguments, parsed.error);
    return fail(exit_bad_arguments, "For a summary of commands, type: sealkit-pgp -h");
  }
  const pgp_request& request = *parsed.request;
  if (request.action == pgp_action::usage) {
    std::fputs(usage_text(), stdout);
    return request.help ? exit_ok : exit_bad_arguments;
  }
  set_batch_mode(request.batch);

  if (request.action == pgp_action::wipe) {
    if (request.operands.empty()) return fail(exit_bad_arguments, "No file name given to wipe.");
    const wipe_result result = wipe_file(request.operands.front());
    if (result.exit_code != exit_ok) return fail(result.exit_code, result.message);
    say("\n" + result.message);
    return exit_ok;
  }

  // gpg is started directly for the common operations and through GPGME
  // for the others, which set GPGME up (and the locale it passes on) when
  // they first need it.
  if (gpg_program().empty()) return fail(exit_other, "GnuPG is not usable: gpg was not found along PATH.");
  switch (request.action) {
    case pgp_action::protect: return run_protect(request);
    case pgp_action::read_input: return run_read_input(request);
    case pgp_action::key_add: return run_key_add(request);
    case pgp_action::key_extract: return run_key_extract(request);
    case pgp_action::key_view: return run_key_view(request);
    case pgp_action::key_disable: return run_key_disable(request);
    case pgp_action::key_remove: return run_key_remove(request);
    default: return fail(exit_other, "Internal error: no command.");
  }
}

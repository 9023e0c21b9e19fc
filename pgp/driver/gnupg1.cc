#include "driver/gnupg1.h"

#include <string_view>

#include "base/exit_codes.h"
#include "base/names.h"
#include "driver/gpg_status.h"
#include "output/messages.h"
#include "platform/files.h"
#include "sealkit_common.h"

#ifdef _WIN32
// No GnuPG 1.4 is built for Windows alongside gpg.exe, so none is looked for.
const char* const gnupg1_missing =
    "PGP 2.x keys and messages need GnuPG 1.4, which sealkit-pgp cannot use on Windows: "
    "read them with sealkit-pgp on Linux.";
static std::string gnupg1_program() { return {}; }
#else
const char* const gnupg1_missing =
    "PGP 2.x keys and messages need GnuPG 1.4, which is not installed: "
    "install the package gnupg1 (the program gpg1).";
static std::string gnupg1_program() { return program_along_path("gpg1"); }
#endif

gnupg1_files gnupg1_files_in_home() {
  const std::string home = gnupg_home();
  return {home + "/" + pgp2_home_keyring, home + "/pgp2-secring.gpg", home + "/pgp2-trustdb.gpg"};
}

bool gnupg1_keyrings_exist() {
  const gnupg1_files files = gnupg1_files_in_home();
  return kind_of(files.pubring) != path_kind::missing || kind_of(files.secring) != path_kind::missing;
}

gpg_engine gnupg1_engine(const std::string& pubring) {
  const gnupg1_files files = gnupg1_files_in_home();
  gpg_engine engine;
  engine.program = gnupg1_program();
  engine.missing = gnupg1_missing;
  engine.gnupg1 = true;
  engine.label = pubring.empty() ? files.pubring : pubring;
  // The home's gpg.conf is gpg 2's and may hold options that 1.4 stops
  // at, and its random_seed is gpg 2's too. PGP 2.x signed with MD5, and
  // its keys often carry user IDs without a self-signature. Validity is
  // kept in GnuPG 1.4's own trust database, checked on its own runs.
  engine.options = {"--no-options", "--no-random-seed-file", "--allow-weak-digest-algos",
                    "--allow-non-selfsigned-uid", "--secret-keyring", files.secring,
                    "--trustdb-name", files.trustdb, "--no-default-keyring", "--keyring",
                    engine.label, "--no-auto-check-trustdb"};
  return engine;
}

step encrypt_pgp2(const pgp2_encryption& job) {
  gpg_engine engine = gnupg1_engine(job.pubring);
  gpg_job run;
  run.args = {"--batch",
              // The user accepted each key already.
              "--trust-model", "always", "--pgp2", "--output", "-"};
  if (job.armour) run.args.push_back("--armor");
  if (job.text) run.args.push_back("--textmode");
  for (const auto& id : job.key_ids) run.args.insert(run.args.end(), {"--recipient", id});
  run.args.insert(run.args.end(), {"--encrypt", "--", absolute_path(job.input)});
  run.output_fd = job.output_fd;
  gpg_report report;
  run.on_status = [&](const gpg_status& st) { read_status(report, st); };
  // gpg1 leaves PGP 2 mode, with a warning only, for what PGP 2.6 could
  // not read: that would be a message in another form than was asked.
  std::string left_pgp2;
  run.on_log = [&](std::string_view line) {
    if (left_pgp2.empty() && (line.find("not usable by PGP 2") != std::string_view::npos ||
                              line.find("--pgp2 mode") != std::string_view::npos)) {
      left_pgp2 = std::string(line);
    }
  };
  report.end = run_gpg(engine, run);
  auto failed = [](std::string why) { return failure{exit_encryption, std::move(why)}; };
  if (!report.end.started) return failed(report.end.failure());
  if (!left_pgp2.empty()) return failed("gpg1 could not write the PGP 2.6 form: " + left_pgp2);
  if (!report.end.ok() || !report.encryption_done) {
    if (!report.end.last_message.empty() && report.end.exited) return failed(report.end.last_message);
    if (report.end.ok()) return failed("gpg1 gave no result");
    return failed(report.end.failure());
  }
  return std::nullopt;
}

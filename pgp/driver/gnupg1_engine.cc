/*
 * Finds gpg1 along PATH and runs it on keyrings and a trust database of its own in the GnuPG home.
 * Other operations get a gpg_session opened on those files, while encryption to PGP 2.6's form
 * starts gpg1 directly with fork and execv. That direct run writes its result to the caller's
 * descriptor and is judged afterwards from its collected log and exit code.
 */
#include "driver/gnupg1_engine.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/gpg_run.h"
#include "cli/names.h"
#include "output/support.h"

const char* const gnupg1_missing =
    "PGP 2.x keys and messages need GnuPG 1.4, which is not installed: "
    "install the package gnupg1 (the program gpg1).";

namespace {

std::string gpg1_along_path() { return program_along_path("gpg1"); }

// The last line of gpg's messages that is not a status line, for a
// one-line reason.
std::string last_message(std::string_view log) {
  // Each later message replaces the one before, and status lines are passed over because they
  // share the log. "gpg: a\n[GNUPG:] X\n" gives "a"; a log without messages gives an empty string.
  std::string last;
  while (!log.empty()) {
    const auto end = log.find('\n');
    std::string_view line = log.substr(0, end);
    if (!line.empty() && !line.starts_with("[GNUPG:]")) {
      if (line.starts_with("gpg: ")) line.remove_prefix(5);
      last = std::string(line);
    }
    if (end == std::string_view::npos) break;
    log.remove_prefix(end + 1);
  }
  return last;
}

}  // namespace

gnupg1_files gnupg1_files_in_home() {
  const std::string home = gnupg_home();
  return {home + "/pgp2-pubring.gpg", home + "/pgp2-secring.gpg", home + "/pgp2-trustdb.gpg"};
}

// Either keyring is enough; a trust database alone does not count.
bool gnupg1_keyrings_exist() {
  const gnupg1_files files = gnupg1_files_in_home();
  return file_exists(files.pubring) || file_exists(files.secring);
}

// An empty pubring selects the home's public keyring; the secret keyring and trust database are
// the home's in both cases.
std::optional<gpg_session> open_gnupg1(std::string& error, const std::string& pubring) {
  const std::string gpg1 = gpg1_along_path();
  if (gpg1.empty()) {
    error = gnupg1_missing;
    return std::nullopt;
  }
  const gnupg1_files files = gnupg1_files_in_home();
  return gpg_session::open_gnupg1(gpg1, pubring.empty() ? files.pubring : pubring, files.secring,
                                  files.trustdb, error);
}

std::string encrypt_pgp2(const pgp2_encryption& job) {
  const std::string gpg1 = gpg1_along_path();
  if (gpg1.empty()) return gnupg1_missing;
  const gnupg1_files files = gnupg1_files_in_home();
  // Status lines go to descriptor 2, so one pipe carries them together with the messages. Unlike
  // open_gnupg1, job.pubring is passed as it is, with no fallback to the home's keyring.
  std::vector<std::string> args = {
      "gpg1", "--no-options", "--no-random-seed-file", "--allow-non-selfsigned-uid",
      "--no-default-keyring", "--keyring", job.pubring,
      "--secret-keyring", files.secring, "--trustdb-name", files.trustdb, "--batch", "--no-tty",
      "--status-fd", "2", "--no-auto-check-trustdb",
      // The user accepted each key already.
      "--trust-model", "always", "--pgp2", "--output", "-"};
  if (job.armour) args.push_back("--armor");
  if (job.text) args.push_back("--textmode");
  for (const auto& id : job.key_ids) args.insert(args.end(), {"--recipient", id});
  args.insert(args.end(), {"--encrypt", "--", absolute_path(job.input)});
  // These pointers lead into the strings of args, which must stay unchanged until execv.
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);

  int log_pipe[2];
  if (pipe2(log_pipe, O_CLOEXEC) != 0) return "cannot start gpg1";
  const pid_t child = fork();
  if (child < 0) {
    close(log_pipe[0]);
    close(log_pipe[1]);
    return "cannot start gpg1";
  }
  // The copies made by dup2 stay open across execv, while the pipe's own ends close. A failed
  // execv leaves an empty log and is reported as exit code 127.
  if (child == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, 0) < 0 || dup2(job.output_fd, 1) < 0 ||
        dup2(log_pipe[1], 2) < 0) {
      _exit(127);
    }
    execv(gpg1.c_str(), raw.data());
    _exit(127);
  }
  // With this copy open, the read loop would never see the end of the log.
  close(log_pipe[1]);
  std::string log;
  char buffer[4096];
  // The log is drained before waitpid, since gpg1 could block on a full pipe and never end.
  for (;;) {
    const ssize_t n = read(log_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    log.append(buffer, static_cast<std::size_t>(n));
  }
  close(log_pipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return "gpg1 was lost";
  }
  if (!WIFEXITED(status)) return "gpg1 was killed by signal " + std::to_string(WTERMSIG(status));
  // gpg1 leaves PGP 2 mode, with a warning only, for what PGP 2.6 could
  // not read: that would be a message in another form than was asked.
  if (log.find("not usable by PGP 2") != std::string::npos ||
      log.find("--pgp2 mode") != std::string::npos) {
    return "gpg1 could not write the PGP 2.6 form: " + last_message(log);
  }
  // Exit code 0 alone is not success: the END_ENCRYPTION status line must be there too.
  if (WEXITSTATUS(status) != 0 || log.find("[GNUPG:] END_ENCRYPTION") == std::string::npos) {
    const std::string why = last_message(log);
    return why.empty() ? "gpg1 ended with exit code " + std::to_string(WEXITSTATUS(status)) : why;
  }
  return {};
}

// -kx: one key written to a file, armoured with -a.
#include "commands/key_ops.h"

#include <unistd.h>

#include <cstdio>

#include "base/exit_codes.h"
#include "base/names.h"
#include "commands/command_key.h"
#include "listing/key_listing.h"
#include "listing/key_match.h"
#include "output/safe_output.h"
#include "output/report.h"
#include "output/messages.h"
#include "output/terminal.h"

namespace {

// gpg exports straight into the descriptor of a safe_output, and commit is reached only after gpg
// ended without failure and the output holds data. Returns before that leave the export
// uncommitted.
step extract_key(const pgp_request& request) {
  chosen_key chosen;
  // The keyring is operand 2 here, not 1 as for -kd, because operand 1 is the output file.
  if (auto f = choose_command_key(request,
                             {"A user ID is required to select the key you want to extract. ",
                              "Enter the key's user ID: ", 2, exit_key_extract, false, false},
                             chosen)) return f;
  if (!chosen.found) return std::nullopt;
  const key_info& key = chosen.key;
  put_text(stdout, "\n");
  put_text(stdout, key_lines(key));
  std::string name = request.operands.size() > 1 ? request.operands[1] : std::string();
  // No answer and an empty answer both leave name empty, which the next line refuses.
  if (name.empty()) name = ask_line("\nExtract the above key into which file? ").value_or("");
  if (name.empty()) return failure{exit_key_extract, "No file name given; no key extracted."};
  const std::string output = replace_extension(name, request.armour ? ".asc" : ".pgp");

  if (auto f = may_write(output, request, exit_key_extract)) return f;
  auto out = safe_output::create(output, exit_key_extract);
  if (!out) return out.why();
  gpg_job job;
  job.args = {"--batch"};
  if (request.armour) job.args.push_back("--armor");
  // The fingerprint, not the typed user ID, keeps the export to the one key shown above; "--" ends
  // gpg's options.
  job.args.insert(job.args.end(), {"--export", "--", key.fingerprint});
  job.output_fd = out->fd();
  const gpg_end end = run_gpg(chosen.engine, job);
  // gpg's own failure takes precedence. Only without one does the size decide: seeking to the end
  // gives the length, so 0 (empty) and -1 (seek failed) both become "No data".
  std::string why = end.failure();
  // GnuPG exports nothing, and says nothing, for a key it cannot export.
  if (why.empty() && lseek(out->fd(), 0, SEEK_END) <= 0) why = "No data";
  if (!why.empty()) {
    return failure{exit_key_extract,
                "Key not extracted (" + why + "); nothing was written to '" + output + "'."};
  }
  if (auto f = out->commit(exit_key_extract)) return f;
  say("\nKey extracted to file '" + output + "'.");
  report_key(report_channel::key_posted, key, matched_user_id(key, chosen.uid));
  return std::nullopt;
}

}  // namespace

int run_key_extract(const pgp_request& request) { return report(extract_key(request)); }

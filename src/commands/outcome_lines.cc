#include "commands/outcome_lines.h"

#include "screens/notice.h"
#include "sealkit_common.h"

std::string pgp_end(int status) {
  if (status == -1) return "PGP could not be started";
  if (status == 0) return "PGP ended without an error";
  // Any PGP's statuses are named as the bundled one defines them; one it
  // does not define keeps its number alone.
  if (const char* words = pgp_status_words(status))
    return "PGP " + std::string(words) + " (" + std::to_string(status) + ")";
  return "PGP ended with status " + std::to_string(status);
}

outcome refused(std::string line) {
  show_notice(line);
  outcome o = failure(std::move(line));
  o.seen = true;
  return o;
}

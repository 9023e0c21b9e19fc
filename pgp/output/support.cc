/*
 * Carries the messages, the overwrite question and the span reads that commands share. Text for
 * either standard stream passes through printable_text first, and the failures made here carry a
 * code and a line that report later turns into output and an exit code.
 */
#include "output/support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/file_calls.h"
#include "base/exit_codes.h"
#include "base/failure.h"
#include "base/printable.h"
#include "output/safe_output.h"
#include "output/terminal.h"

void say(std::string_view line) {
  const std::string shown = printable_text(line);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int report(const failure& why) {
  // Some failures were told on the way (what a key file held): no line.
  if (why.line.empty()) return why.code;
  // After what standard output holds so far, so that both keep their order.
  std::fflush(stdout);
  const std::string shown = printable_text(why.line);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fputc('\n', stderr);
  return why.code;
}

int report(const step& outcome) { return outcome ? report(*outcome) : exit_ok; }

step may_write(const std::string& target, const pgp_request& request, int code) {
  bool exists = false;
  // This check runs before force is looked at, so force skips the question but not a refusal by
  // check_output_target.
  if (std::string why = check_output_target(target, exists); !why.empty()) return failure{code, why};
  if (!exists || request.force) return std::nullopt;
  if (ask_yes_no("\nOutput file '" + target + "' already exists. Overwrite (y/N)? ")) return std::nullopt;
  return failure{code, "Output file '" + target + "' not overwritten."};
}

// end must not lie before begin: the unsigned difference would wrap to a huge size. An empty span
// gives an empty string without reading.
std::optional<std::string> bytes_at(int fd, std::uint64_t begin, std::uint64_t end) {
  std::string bytes(static_cast<std::size_t>(end - begin), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    // A short read resumes where it stopped: for 100 to 350, a first read of 200 bytes leaves 50
    // to fetch at offset 300.
    const long long n = read_at(fd, bytes.data() + got, bytes.size() - got, begin + got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before end, so the partial bytes are dropped.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

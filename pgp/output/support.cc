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
#include "platform/terminal.h"

void put_text(std::FILE* stream, std::string_view text) {
  // Only a console needs the stream emptied first: a listing to a file
  // stays one buffered write.
  if (is_windows_console(fileno(stream))) {
    std::fflush(stream);
    if (write_to_console(fileno(stream), text)) return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
}

void say(std::string_view line) {
  put_text(stdout, printable_text(line) + "\n");
  std::fflush(stdout);
}

int report(const failure& why) {
  // Some failures were told on the way (what a key file held): no line.
  if (why.line.empty()) return why.code;
  // After what standard output holds so far, so that both keep their order.
  std::fflush(stdout);
  put_text(stderr, printable_text(why.line) + "\n");
  return why.code;
}

int report(const step& outcome) { return outcome ? report(*outcome) : exit_ok; }

step may_write(const std::string& target, const pgp_request& request, int code) {
  bool exists = false;
  if (std::string why = check_output_target(target, exists); !why.empty()) return failure{code, why};
  if (!exists || request.force) return std::nullopt;
  if (ask_yes_no("\nOutput file '" + target + "' already exists. Overwrite (y/N)? ")) return std::nullopt;
  return failure{code, "Output file '" + target + "' not overwritten."};
}

std::optional<std::string> bytes_at(int fd, std::uint64_t begin, std::uint64_t end) {
  std::string bytes(static_cast<std::size_t>(end - begin), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const long long n = read_at(fd, bytes.data() + got, bytes.size() - got, begin + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

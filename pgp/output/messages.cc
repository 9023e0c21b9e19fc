#include "output/messages.h"

#include <cstdio>

#include "base/exit_codes.h"
#include "base/failure.h"
#include "base/printable.h"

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

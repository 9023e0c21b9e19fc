#include "output/messages.h"

#include <cstdio>

#include "base/exit_codes.h"
#include "base/failure.h"
#include "base/printable.h"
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

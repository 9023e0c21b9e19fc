/*
 * Puts questions to the user through one console state, set up on first use from user_console and
 * shared by the functions here. Prompts go out through tell_user; answers come back through
 * read_console_line, unless batch mode has ended the call before anything is shown. The interrupt
 * handler undoes what a question or an unfinished output file leaves behind.
 */
#include "output/terminal.h"

#include <cstdio>
#include <unistd.h>

#include "base/exit_codes.h"
#include "platform/console.h"
#include "base/printable.h"
#include "output/safe_output.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace {

struct console {
  int in = 0;
  int out = 2;
  bool batch = false;
};

console& the_console() {
  static console c = [] {
    console made;
    made.in = user_console().in;
    made.out = user_console().out;
    return made;
  }();
  return c;
}

void on_interrupt(int) {
  restore_echo();
  remove_pending_output();
  // _exit, since exit would run atexit handlers and flush stdio, which a signal handler must not
  // do.
  _exit(exit_interrupted);
}

}  // namespace

void tell_user(std::string_view text) {
  std::fflush(stdout);
  const std::string shown = printable_text(text);
  if (!write_to_console(the_console().out, shown)) write_fully(the_console().out, shown);
}

void set_batch_mode(bool on) { the_console().batch = on; }

std::optional<std::string> ask_line(std::string_view prompt) {
  console& c = the_console();
  if (c.batch) return std::nullopt;
  tell_user(prompt);
  char buffer[1024];
  std::size_t length = 0;
  // Enter alone succeeds with length 0, so callers get an empty string, distinct from nothing at
  // end of input. At most 1023 bytes are kept.
  if (!read_console_line(c.in, buffer, sizeof buffer, length)) {
    write_fully(c.out, "\n");
    return std::nullopt;
  }
  return std::string(buffer, length);
}

bool ask_yes_no(std::string_view question) {
  auto answer = ask_line(question);
  return answer && !answer->empty() && (answer->front() == 'y' || answer->front() == 'Y');
}

long read_secret(std::string_view prompt, char* buffer, std::size_t capacity) {
  console& c = the_console();
  // A capacity of 0 has no room even for the terminator.
  if (c.batch || capacity == 0) return -1;
  std::size_t length = 0;
  bool got = false;
  {
    // Echo goes off (dropping what was typed before) ahead of the prompt:
    // what is typed once the prompt shows must not be lost.
    echo_off quiet(c.in);
    tell_user(prompt);
    got = read_console_line(c.in, buffer, capacity, length);
  }
  // The line feed the user typed was not echoed.
  write_fully(c.out, "\n");
  // An empty secret gives 0; only a failed read, batch mode or zero capacity gives -1.
  return got ? static_cast<long>(length) : -1;
}

void install_interrupt_handlers() {
  on_interrupts(on_interrupt);
}

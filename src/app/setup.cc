#include "app/setup.h"

#include <string>
#include <string_view>

#include "config/config.h"
#include "config/config_location.h"
#include "console/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "screens/setup_screen.h"

namespace {

// Larger than any path the file holds, so that a longer answer is seen
// whole enough to be refused rather than cut; read_line drops the rest of
// a still longer line, so it never becomes the next answer.
constexpr std::size_t answer_capacity = 256;

// The reason on one line, on the screen as it stands; the old file has not
// been touched.
int give_up(const std::string& line) {
  flush_output();
  write_all(2, "sealkit: " + line + "\n");
  return 1;
}

// One question, asked again while the answer is too long for the file.
// False when the input ended before an answer, or Ctrl-C cancelled it.
bool ask(const setup_question& q, bool on_cleared_screen, std::string& answer) {
  std::string refusal;
  for (;;) {
    if (!on_cleared_screen) clear_screen();
    on_cleared_screen = false;
    // On row 1: the question's own line ends then still put it on row 4.
    if (!refusal.empty()) put(refusal);
    put(q.text);
    put(q.example);
    const interrupt_cancels ctrl_c_cancels;
    if (!read_line(answer, answer_capacity) || ctrl_c_cancels.interrupted()) return false;
    if (answer.size() <= config_field_limit) return true;
    // Short enough for one row, which keeps the question on row 4.
    refusal = "That path has more than " + std::to_string(config_field_limit) +
              " characters, the most the file holds.";
  }
}

// What each answer names once expanded as the file is read: a line for
// each that names no program that can be started, or no file (the
// keyring), so that a typo is seen before the first message needs it.
void name_what_is_missing(const PathConfig& written) {
  const PathConfig expanded = expand_config(written);
  struct answer {
    const char* role;
    const std::string& as_written;
    const std::string& path;
    bool program;
  };
  const answer answers[] = {
      {"editor", written.editor_path, expanded.editor_path, true},
      {"spell checker", written.speller_path, expanded.speller_path, true},
      {"PGP program", written.pgp_path, expanded.pgp_path, true},
      {"keyring", written.keyring_path, expanded.keyring_path, false},
  };
  int line = 0;
  for (const answer& a : answers) {
    ++line;
    if (a.program && a.path == "NOS" && line == 2) continue;  // no speller at all
    std::string why;
    if (a.program) {
      const result<std::string> found = find_program(a.path);
      if (found) continue;
      why = "names no program that can be started: " + found.why();
    } else {
      if (path_exists(a.path)) continue;
      why = "names no file that exists";
    }
    put_outside("Line " + std::to_string(line) + ", the " + a.role + " \"" + a.as_written +
                "\", " + why + ".");
    put("\n");
  }
}

}  // namespace

int run_setup(std::string_view program_path) {
  clear_screen();
  draw_setup_panel();
  flush_first_screen();
  int key = read_key();
  // Ctrl-C at the panel leaves as E does: nothing is written.
  if (key == 'E' || key == 'e' || key == 3) return 0;

  clear_screen();
  // Found only now: the panel is on the screen sooner without these looks
  // at the file system, and E leaves without the per-user folder made.
  const result<std::string> target = config_target_for(program_path);
  if (!target) return give_up(target.why());
  const std::string& path = target.value();
  if (result<> writable = check_config_writable(path); !writable) return give_up(writable.why());

  PathConfig config;
  std::string* fields[setup_question_count] = {&config.editor_path, &config.speller_path,
                                               &config.pgp_path, &config.keyring_path};
  for (std::size_t i = 0; i < setup_question_count; ++i) {
    // The first question stands on the screen cleared above.
    if (!ask(setup_question_at(i), i == 0, *fields[i])) {
      clear_screen();
      return give_up("setup was not completed; " + shown_path(path) + " was not changed");
    }
  }

  clear_screen();
  if (result<> written = write_config(path, config); !written) return give_up(written.why());
  // The old file would be read no more: say so, or its lines would seem
  // to have been rewritten.
  if (const std::string left_alone = config_left_alone(program_path, path); !left_alone.empty()) {
    put_outside(shown_path(left_alone) + ", beside the installed program, was left as it is.");
    put("\n");
  }
  put("The configuration was written to ");
  put_outside(shown_path(path));
  put(".\n");
  name_what_is_missing(config);
  return 0;
}

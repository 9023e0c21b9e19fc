#include "config/setup.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "screens/setup_screen.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace {

// An answer holds at most 79 characters; read_line drops the rest of a
// longer line, so it never becomes the next answer.
constexpr std::size_t answer_capacity = 80;

// The reason and the file on one line, on the screen as it stands; the
// program then ends without having touched the old file.
[[noreturn]] void give_up(const std::string& line) {
  flush_output();
  write_all(2, "sealkit: " + line + "\n");
  end_program(1);
}

[[noreturn]] void cannot_write(const std::string& config_path, int error) {
  give_up("cannot write the configuration file " + config_path + ": " + error_text(error));
}

// Finds out before the first question whether the file can be written: a
// folder in its place, an old file the user may not write, or a folder in
// which no new file can be made. Returns 0 or the file service's code of
// the failure.
// The test file is removed again at once, so an answer-time interruption
// (Ctrl-C, a hang-up) leaves nothing behind.
int check_writable(const std::string& config_path) {
  {
    unique_fd old = open_for_append(config_path, false);
    if (!old && !is_missing_error(last_file_error())) return last_file_error();
  }
  std::string temp;
  unique_fd probe = create_temp_beside(config_path, temp);
  if (!probe) return last_file_error();
  probe.close();
  remove_file(temp);
  return 0;
}

// Writes the new file beside the old one and renames it into place, so the
// old file stays whole until the new one is complete. Returns 0 or the code
// of the failure; nothing is left behind on failure.
int write_config(const std::string& config_path, std::string_view content) {
  std::string temp;
  unique_fd fd = create_temp_beside(config_path, temp);
  if (!fd) return last_file_error();
  if (!write_fully(fd.get(), content) || !fd.close() || !replace_file(temp, config_path)) {
    int error = last_file_error();
    fd = unique_fd();
    remove_file(temp);
    return error;
  }
  return 0;
}

}  // namespace

void run_setup(const std::string& config_path, int folder_error) {
  clear_screen();
  draw_setup_panel();
  int key = read_key();
  if (key == 'E' || key == 'e') end_program(0);

  clear_screen();
  if (folder_error) cannot_write(config_path, folder_error);
  if (int error = check_writable(config_path)) cannot_write(config_path, error);

  std::string content;
  bool first = true;
  for (std::size_t i = 0; i < setup_question_count; ++i) {
    const setup_question& q = setup_question_at(i);
    // The first question stands on the screen cleared above.
    if (!first) clear_screen();
    first = false;
    put(q.text);
    put(q.example);
    std::string answer;
    if (!read_line(answer, answer_capacity)) {
      clear_screen();
      give_up("setup was not completed; " + config_path + " was not changed");
    }
    content += answer;
    content += '\n';
  }

  clear_screen();
  if (int error = write_config(config_path, content)) cannot_write(config_path, error);
  end_program(0);
}

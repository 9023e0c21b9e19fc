#include <cerrno>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "commands/pgp_lines.h"
#include "commands/runner.h"
#include "control/console.h"
#include "control/start_up.h"
#include "platform/files.h"

namespace {

// Three line ends, then the tagline line; one write, so it is all or nothing.
constexpr std::string_view tagline_block = "\n\n\n~~~ SEALKIT/2 2.5 \n";

// Appends the tagline block; on failure the message is cut back to its old
// length, or removed again when this append created it, and the reason left
// in errno.
bool append_tagline(const std::string& message_path) {
  const bool existed = path_exists(message_path);
  unique_fd fd = open_for_append(message_path, true);
  if (!fd) return false;
  long long point = append_point(fd.get());
  if (!write_fully(fd.get(), tagline_block)) {
    undo_append(fd.get(), point);
    if (!existed && point == 0) {
      int saved = errno;
      remove_file(message_path);
      errno = saved;
    }
    return false;
  }
  return fd.close();
}

}  // namespace

void cmd_edit_message(const std::string& editor_path, const std::string& message_path,
                      int pausing) {
  clear_screen();
  if (run_program(editor_path, {message_path}) == -1) report_spawn_error();
  clear_screen();
  redraw_menu(pausing);
}

void cmd_check_spelling(const std::string& speller_path, const std::string& message_path,
                        int pausing) {
  clear_screen();
  if (run_program(speller_path, {message_path}) == -1) report_spawn_error();
  // The panel goes over the speller's last screen, so its report stays on row 1.
  redraw_menu(pausing);
}

void cmd_kill_message(const std::string& pgp_path, const std::string& message_path) {
  clear_screen();
  if (run_program(pgp_path, pgp_wipe(message_path)) == -1) report_spawn_error();
  end_program(0);
}

void cmd_quit_save(const std::string& message_path, int pausing) {
  clear_screen();
  if (append_tagline(message_path)) end_program(0);
  // The message stays as it was; the user can still leave another way.
  std::string reason = std::strerror(errno);
  put_raw("Cannot add the tagline to " + message_path + ": " + reason +
          "  Press any key.");
  read_key();
  clear_screen();
  redraw_menu(pausing);
}

// A and P: moving public keys between the message and the keyring.

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "commands/pgp_lines.h"
#include "commands/runner.h"
#include "control/console.h"
#include "control/start_up.h"
#include "message/armour.h"
#include "platform/files.h"

namespace {

constexpr std::size_t chunk_chars = 79;

// One line, then a key, so the notice is read before the screen is cleared.
void notice(const std::string& text) {
  put_raw(text + "  Press any key.");
  read_key();
}

std::string reason() { return std::strerror(errno); }

// PGP's output file, opened to be read: never through a symbolic link, and
// only when it is a regular file, so that nothing but what PGP wrote can end
// up in the message.
unique_fd open_export_file() { return open_work_file_for_reading(export_file); }

// Appends the export file to the message chunk by chunk, each as it was
// read. On a failed read or write the message is cut back to its old length
// and false returned with the reason in errno.
bool append_key(int key_fd, int message_fd) {
  long long point = append_point(message_fd);
  text_reader reader(key_fd);
  std::string chunk;
  bool ok = true;
  while (reader.read_chunk(chunk, chunk_chars)) {
    if (!write_fully(message_fd, chunk)) {
      ok = false;
      break;
    }
  }
  if (ok && !reader.failed()) return true;
  undo_append(message_fd, point);
  return false;
}

// Steps 7 to 9 of the export: the key, if PGP wrote one, goes to the end of
// the message; anything that stops it is said on one line.
void copy_export_to_message(const std::string& message_path) {
  unique_fd key = open_export_file();
  if (!key) {
    if (errno == ENOENT)
      notice("\nNo key was exported: PGP wrote no " + std::string(export_file) + ".");
    else
      notice("\nCannot read " + std::string(export_file) + ": " + reason() + ".");
    return;
  }
  unique_fd message = open_for_append(message_path, true);
  if (!message) {
    notice("\nCannot add the key to " + message_path + ": " + reason() + ".");
    return;
  }
  if (!append_key(key.get(), message.get()) || !message.close())
    notice("\nCannot add the key to " + message_path + ": " + reason() + ".");
}

}  // namespace

void cmd_add_key(const std::string& pgp_path, const std::string& keyring_path,
                 const std::string& message_path, int pausing) {
  // PGP is run only on a block freshly cut out of this message. The message
  // is tried first so that a failure names the right file.
  if (!open_for_reading(message_path)) {
    std::string why = reason();
    clear_screen();
    notice("Cannot read " + message_path + ": " + why + ".");
  } else if (!extract_armour(message_path, armour_file)) {
    std::string why = reason();
    clear_screen();
    notice("Cannot copy the key block to " + std::string(armour_file) + ": " + why + ".");
  } else {
    clear_screen();
    if (run_program(pgp_path, pgp_add_key(keyring_path)) == -1) report_spawn_error();
  }
  remove_file(armour_file);
  clear_screen();
  redraw_menu(pausing);
}

void cmd_post_key(const std::string& pgp_path, const std::string& keyring_path,
                  const std::string& message_path, int pausing) {
  clear_screen();
  put("Enter USER ID.  One word Only.  (If you need to enter more than\n");
  put("one word press Enter.  Then enter USER ID at the PGP prompt. \n");
  put("When PGP prompts you for a file name Enter   TMPRING.)\n\n");
  put("USER ID:>");
  std::string user_id;
  read_line(user_id, user_id_capacity);
  put("Post Public Key?\n");
  put("[A] to Abort any other key to Post Public Key");
  int key = read_key();
  if (key == 'A' || key == 'a') {
    clear_screen();
    redraw_menu(pausing);
    return;
  }

  clear_screen();
  // A file left from an earlier run must not pass for PGP's answer now.
  if (!remove_file(export_file) && errno != ENOENT) {
    notice("Cannot remove the old " + std::string(export_file) + ": " + reason() + ".");
  } else {
    if (run_program(pgp_path, pgp_extract_key(user_id, keyring_path)) == -1)
      report_spawn_error();
    copy_export_to_message(message_path);
    remove_file(export_file);
  }
  clear_screen();
  redraw_menu(pausing);
}

// The protection commands: E, S, 1 and D.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands/commands.h"
#include "commands/pgp_lines.h"
#include "commands/runner.h"
#include "control/console.h"
#include "control/start_up.h"
#include "message/armour.h"
#include "platform/files.h"

namespace {

// One line that must be read before the screen goes: the notice with its
// hint, then a key. Paths and system texts come from outside, so the line
// is written unchanged.
void notify(const std::string& text) {
  put_raw(text + "  Press any key.");
  read_key();
}

std::string reason_now() { return std::strerror(errno); }

std::string read_user_id() {
  put("Enter the USER ID for the Recipients' or Recipient\n");
  put("USER ID:");
  std::string user_id;
  read_line(user_id, user_id_capacity);
  return user_id;
}

void encrypt_with(const arg_list& args, const std::string& pgp_path, int pausing) {
  if (run_program(pgp_path, args) == -1) {
    report_spawn_error();
    // Cleared at once, the report would go unseen, and a message still in
    // plain text could be sent as if it were sealed.
    notify("The message was not encrypted and is unchanged.");
  }
  clear_screen();
  redraw_menu(pausing);
}

// The size of a plain file of that name (never through a link), -1 for
// anything else.
long long plain_file_size(const std::string& name) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(name, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return -1;
  auto size = std::filesystem::file_size(name, ec);
  return ec ? -1 : static_cast<long long>(size);
}

// Puts the message back under its own name after an unsigned run; says
// where it is when that cannot be done.
std::string restore_unsigned(const std::string& message_path) {
  if (rename_no_replace(clearsign_input, message_path))
    return "The message was not signed and is unchanged.";
  return std::string("The message was not signed; it is in ") + clearsign_input +
         ", since it cannot be renamed to " + message_path + ": " + reason_now() + ".";
}

}  // namespace

void cmd_encrypt(const std::string& pgp_path, const std::string& message_path, int pausing) {
  clear_screen();
  std::string user_id = read_user_id();
  encrypt_with(pgp_encrypt(message_path, user_id), pgp_path, pausing);
}

void cmd_sign_encrypt(const std::string& pgp_path, const std::string& message_path,
                      int pausing) {
  clear_screen();
  std::string user_id = read_user_id();
  encrypt_with(pgp_sign_encrypt(message_path, user_id), pgp_path, pausing);
}

void cmd_clearsign(const std::string& pgp_path, const std::string& message_path, int pausing) {
  clear_screen();

  // Whatever "pgptemp.asc" is there now would be taken for PGP's output.
  if (path_exists(clearsign_output)) {
    notify(std::string("Not signed: an old ") + clearsign_output + " is in the way.");
    clear_screen();
    redraw_menu(pausing);
    return;
  }
  // PGP reads the message under the fixed name; when it cannot get that
  // name (another file system, an old "pgptemp.txt"), PGP would sign
  // something else.
  if (!rename_no_replace(message_path, clearsign_input)) {
    notify("Not signed: cannot rename " + message_path + " to " + clearsign_input + ": " +
           reason_now() + ".");
    clear_screen();
    redraw_menu(pausing);
    return;
  }

  int result = run_program(pgp_path, pgp_clearsign());

  // From here the message exists only as "pgptemp.txt": it is deleted only
  // once the signed text has taken the message's name.
  std::string notice;
  long long signed_size = plain_file_size(clearsign_output);
  // A clear-signed text is never empty, so an empty file is no signature.
  if (signed_size > 0) {
    if (rename_no_replace(clearsign_output, message_path)) {
      remove_file(clearsign_input);
    } else {
      notice = std::string("Cannot rename ") + clearsign_output + " to " + message_path +
               ": " + reason_now() + "; the message is kept in " + clearsign_input + ".";
    }
  } else {
    // An empty one is PGP's own leftover of this run and holds nothing.
    if (signed_size == 0) remove_file(clearsign_output);
    notice = restore_unsigned(message_path);
  }

  if (result == -1) {
    report_spawn_error();
  } else if (!notice.empty()) {
    put_raw("\n");  // below whatever PGP left on its last line
  }
  if (!notice.empty()) notify(notice);
  clear_screen();
  redraw_menu(pausing);
}

void cmd_decrypt_reply(const std::string& pgp_path, const std::string& editor_path,
                       const std::string& message_path, int pausing) {
  bool extracted = extract_armour(message_path, armour_file);
  int extract_errno = errno;
  clear_screen();

  if (extracted) {
    if (run_program(pgp_path, pgp_decrypt(message_path)) == -1) report_spawn_error();
  } else {
    // PGP on an empty or partial armour file would only confuse: say why
    // instead. The message opens in the editor all the same, as it is.
    std::string reason = std::strerror(extract_errno);
    bool message_readable = open_for_reading(message_path).valid();
    notify(message_readable
               ? std::string("Not decrypted: cannot write ") + armour_file + ": " + reason + "."
               : "Not decrypted: cannot read " + message_path + ": " + reason + ".");
  }

  remove_file(armour_file);

  // Keeps PGP's output in view; after a notice the user has pressed a key
  // already.
  if (pausing && extracted) {
    put("\033[24H\033[30C\033[0;1;5mPRESS ANY KEY TO CONTINUE\033[0m\033[255D\033[20H");
    flush_output();
    read_key();
  }

  if (run_program(editor_path, {message_path}) == -1) report_spawn_error();
  clear_screen();
  redraw_menu(pausing);
}

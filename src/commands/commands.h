// The menu commands. Those that return redraw the menu themselves as their
// last step; cmd_kill_message and cmd_quit_save end the program.
#pragma once

#include <string>

void cmd_encrypt(const std::string& pgp_path, const std::string& message_path, int pausing);
void cmd_sign_encrypt(const std::string& pgp_path, const std::string& message_path,
                      int pausing);
void cmd_clearsign(const std::string& pgp_path, const std::string& message_path, int pausing);
void cmd_decrypt_reply(const std::string& pgp_path, const std::string& editor_path,
                       const std::string& message_path, int pausing);

void cmd_edit_message(const std::string& editor_path, const std::string& message_path,
                      int pausing);
void cmd_check_spelling(const std::string& speller_path, const std::string& message_path,
                        int pausing);
[[noreturn]] void cmd_kill_message(const std::string& pgp_path, const std::string& message_path);
// Returns only when the tagline could not be written (after telling the
// user), so that the menu can offer another way out.
void cmd_quit_save(const std::string& message_path, int pausing);

void cmd_add_key(const std::string& pgp_path, const std::string& keyring_path,
                 const std::string& message_path, int pausing);
void cmd_post_key(const std::string& pgp_path, const std::string& keyring_path,
                  const std::string& message_path, int pausing);
// Lower-cases keyring_path in place; the change lasts for the run.
void cmd_list_keys(const std::string& pgp_path, std::string& keyring_path, int pausing);

#include "commands/commands.h"

// Interim: commands not built yet do nothing.
void cmd_encrypt(const std::string&, const std::string&, int) {}
void cmd_sign_encrypt(const std::string&, const std::string&, int) {}
void cmd_clearsign(const std::string&, const std::string&, int) {}
void cmd_decrypt_reply(const std::string&, const std::string&, const std::string&, int) {}

#include "commands/commands.h"

// Interim: commands not built yet do nothing.
void cmd_add_key(const std::string&, const std::string&, const std::string&, int) {}
void cmd_post_key(const std::string&, const std::string&, const std::string&, int) {}

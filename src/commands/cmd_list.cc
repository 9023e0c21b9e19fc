#include "commands/commands.h"

// Interim: commands not built yet do nothing.
void cmd_list_keys(const std::string&, std::string&, int) {}

// What U can be given: the message read for it, and what the result line
// says of it.
#pragma once

#include <cstddef>
#include <string>

#include "commands/command.h"

// The message kept for U, if it is not over 16 MiB (limit_factor times
// that, for what a command left: armour makes a text a third larger):
// false (content empty) when it is larger or cannot be read.
bool read_for_undo(const std::string& message_path, std::string& content,
                   std::size_t limit_factor = 1);

// What the result line of E, S and 1 ends with: " U undoes." or why not.
std::string undo_note(const run_context& run);

// Finding the armoured PGP block in a message, also inside quoted reply text.
#pragma once

#include <string>

// Copies the message from its first armour header chunk on, each chunk
// freed of the quote prefix, into a new armour file (armour_path, created
// afresh, mode 0600). Clears the screen once both files are open. Returns
// false, writing nothing, when either file cannot be opened (errno kept).
bool extract_armour(const std::string& message_path,
                    const std::string& armour_path = "sealkit.tmp");

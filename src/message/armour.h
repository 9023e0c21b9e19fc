// Finding the armoured PGP block in a message, also inside quoted reply text.
#pragma once

#include <string>

// Copies the message from its first armour header chunk on, each chunk
// freed of the quote prefix, into a new armour file (armour_path, created
// afresh, mode 0600, never through a symbolic link). Clears the screen once
// both files are open. Returns false, writing nothing, when either file
// cannot be opened (errno kept); the armour file is not made when the
// message cannot be opened. Returns false too when reading the message or
// writing the armour file fails, and then removes the armour file, so that
// PGP is never given a part of the block. True whether or not a header was
// found: without one the armour file is empty.
bool extract_armour(const std::string& message_path,
                    const std::string& armour_path = "sealkit.tmp");

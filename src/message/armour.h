// Finding the armoured PGP block in a message, also inside quoted reply text.
#pragma once

#include <string>

enum class armour_status {
  copied,              // a header was found; the block (and the rest) is in the armour file
  no_block,            // no header in the message; the armour file was not left behind
  message_unreadable,  // the message cannot be opened or read (error set)
  armour_unwritable,   // the armour file cannot be made or written (error set)
};
struct armour_result {
  armour_status status;
  int error = 0;  // the file service's code of the failure
};

// Copies the message from its first armour header chunk on, each chunk
// freed of the quote prefix, into a new armour file (armour_path, created
// afresh, mode 0600, never through a symbolic link). Writes nothing to the
// screen. Leaves no armour file unless the result is copied, so that PGP is
// never given an empty or partial block.
armour_result extract_armour(const std::string& message_path,
                             const std::string& armour_path = "sealkit.tmp");

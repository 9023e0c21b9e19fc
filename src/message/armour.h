// Finding the armoured PGP block in a message, also inside quoted reply text.
#pragma once

#include <string>
#include <string_view>

#include "sealkit_common.h"

enum class armour_status {
  copied,              // a header was found; the block (and the rest) is in the armour file
  no_block,            // no header in the message; the armour file was not left behind
  message_unreadable,  // the message cannot be opened or read (error set)
  armour_unwritable,   // the armour file cannot be made or written (error set)
};

struct armour_result {
  armour_status status;
  int error = 0;  // the file service's code of the failure (errno)
};

// Copies the block into a new armour file (created afresh, mode 0600, never
// through a symbolic link); writes nothing to the screen (callers clear it).
//
// The message is read as a text file (CR LF and LF are one line end, a
// Ctrl-Z byte ends it) in chunks of at most 79 characters. The header is the
// first chunk holding "-----BEGIN PGP MESSAGE-----" (or a part of a
// multi-part message, "-----BEGIN PGP MESSAGE, PART 01/02-----"),
// "-----BEGIN PGP SIGNED MESSAGE-----" or
// "-----BEGIN PGP PUBLIC KEY BLOCK-----" with nothing but blanks, tabs and
// CRs after it in that chunk. The quote prefix is what stands before the
// header in that chunk. Copying runs from the header to the end of the
// message: a line that begins with the prefix loses it; a line that is the
// prefix without its trailing blanks and tabs becomes an empty line; any
// other line is copied whole. Only the start of a line is looked at, so the
// later chunks of a long line are never cut.
//
// On any status but copied no armour file is left: neither a new one nor one
// that stood under that name before.
armour_result extract_armour(const std::string& message_path,
                             const std::string& armour_path = armour_file);

// Where an armour header, as extract_armour recognises it, starts in one
// chunk (its line end included), or std::string_view::npos when the chunk
// holds none. What stands before it is the quote prefix.
std::size_t find_armour_header(std::string_view chunk);

// What the message commands share about their input file.
#pragma once

#include <string>

#include "base/failure.h"
#include "output/support.h"

// The failure for a path that cannot be read, by errno: missing (exit 2)
// or otherwise unreadable (exit 1).
failure unreadable(const std::string& path);

// The input, open for reading; a folder or a FIFO is no message.
step open_input(const std::string& path, unique_fd& in);

// Whether the output made from this input is worth writing to disk while
// gpg works (background_writeback): a mail-sized one is flushed at once.
bool large_output(int in_fd);

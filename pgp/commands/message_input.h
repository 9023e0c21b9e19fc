// What the message commands share about their input file.
#pragma once

#include <string>

#include "platform/files.h"
#include "base/failure.h"
#include "output/messages.h"

// The failure for a path that cannot be read: missing (exit 2) or
// otherwise unreadable (exit 1); without a reason given, errno's.
failure unreadable(const std::string& path, const platform::failed& why);
failure unreadable(const std::string& path);

// The input, open for reading; a folder or a FIFO is no message.
step open_input(const std::string& path, unique_fd& in);

// Whether the output made from this input is worth writing to disk while
// gpg works (background_writeback): a mail-sized one is flushed at once.
bool large_output(int in_fd);

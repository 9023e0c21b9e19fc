// -w: overwrite a file's whole contents, flush that to disk, truncate the
// file and delete it.
#pragma once

#include <string>

#include "base/failure.h"

// Refuses a missing file (exit 3, "File 'X' does not exist."), a symbolic
// link and anything but a regular file (exit 1): wiping through a link
// would destroy a file the caller did not name. Gives the line that
// reports the wipe (without line end).
result<std::string> wipe_file(const std::string& path);

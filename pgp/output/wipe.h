// -w: overwrite a file's whole contents, flush that to disk, truncate the
// file and delete it.
#pragma once

#include <string>

struct wipe_result {
  int exit_code;        // 0 when wiped and deleted
  std::string message;  // one line without line end: the report or the error
};

// Refuses a missing file (exit 3, "File 'X' does not exist."), a symbolic
// link and anything but a regular file (exit 1): wiping through a link
// would destroy a file the caller did not name.
wipe_result wipe_file(const std::string& path);

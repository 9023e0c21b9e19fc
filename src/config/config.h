// The configuration file: four paths, one a line, beside the executable.
// This unit only reads and writes the file; the dialogue that asks for the
// paths belongs to the program's start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

using platform::done;
using platform::failed;
using platform::result;

// The run's four configured paths, each at most config_field_limit
// characters.
struct PathConfig {
  std::string editor_path;
  std::string speller_path;
  std::string pgp_path;
  std::string keyring_path;
};

// The most characters a configured path holds, line end not counted.
inline constexpr std::size_t config_field_limit = 59;

// The program's path with its last three characters replaced by "cfg". A
// file name without an extension is taken with ".exe" appended first, so
// /usr/bin/sealkit gives /usr/bin/sealkit.cfg.
std::string config_path_for(std::string_view program_path);

// Reads the file's first four lines into the record, in the order editor,
// spell checker, PGP, keyring, each without its line end (CR LF or LF); a
// field the file does not reach is empty. No record when the file cannot
// be opened for reading (the setup dialogue then makes one). Failed, naming
// the file and the line's number, when one of the four lines is longer than
// config_field_limit, and when reading fails: nothing is cut or guessed.
result<std::optional<PathConfig>> load_config(const std::string& path);

// Finds out, before anything is asked, whether the file can be written: a
// folder in its place, an old file the user may not write, or a folder in
// which no new file can be made all fail, naming the file and the reason.
// Leaves nothing behind.
result<> check_config_writable(const std::string& path);

// Writes the four fields, each followed by the platform's text line end,
// into a new file beside the old one and renames it into place, so that the
// old file stays whole until the new one is complete. On failure, naming
// the file and the reason, nothing is left behind and the old file stands.
result<> write_config(const std::string& path, const PathConfig& config);

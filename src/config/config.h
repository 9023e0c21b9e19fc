// The configuration file: four paths, one a line, beside the executable.
#pragma once

#include <string>
#include <string_view>

// The run's four configured paths, each at most 59 characters as read.
struct PathConfig {
  std::string editor_path;
  std::string speller_path;
  std::string pgp_path;
  std::string keyring_path;
};

// Capacity of one configuration read, terminator included: a read stores at
// most 59 characters.
inline constexpr std::size_t config_read_capacity = 60;

// The program's path with its last three characters replaced by "cfg". A
// file name without an extension is taken with ".exe" appended first, so
// /usr/bin/sealkit gives /usr/bin/sealkit.cfg.
std::string config_path_for(std::string_view program_path);

// Fills config from the file's first four bounded reads (59 characters, or
// up to and including a line end), dropping one final line feed from each.
// Fields the file does not reach are left empty. Returns false, and leaves
// config untouched, when the file cannot be opened for reading.
bool load_config(const std::string& path, PathConfig& config);

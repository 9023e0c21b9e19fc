// Which configuration file a run reads and which one the setup dialogue
// writes: the per-user file, or the file beside the executable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"

using platform::done;
using platform::failed;
using platform::result;

// The two places a configuration file can be.
struct config_places {
  std::string beside;    // config_path_for of the program's own path
  std::string per_user;  // user_config_folder() + "/sealkit.cfg"; empty when unknown
};

// The places for a program at program_path (its absolute path).
config_places config_places_for(std::string_view program_path);

// The file to read: the per-user file when it exists, else the one beside
// the executable.
std::string config_to_read(const config_places& places, bool per_user_exists);

// The file the setup dialogue writes: beside the executable when no
// per-user file exists and the executable's folder is the user's own
// (folder_is_users_own: writable, the user's, no system folder), else the
// per-user file, root's included. With no per-user place known, always the
// file beside.
std::string config_to_write(const config_places& places, bool per_user_exists,
                            bool beside_folder_users_own);

// The folder a configuration path lies in ("/" for a file at the root,
// "." for a bare name).
std::string folder_of(const std::string& path);

// The file a run reads, opened once: its path, and its open's answer (the
// file, none when it is not there, or why it would not open).
struct config_to_load {
  std::string path;
  platform::result<std::optional<unique_fd>> file;
};

// config_to_read for this program, found by opening: the per-user file when
// it opens, or when it is there but will not open; else the file beside the
// executable. A per-user name that is a link to nothing names no file.
config_to_load open_config_to_read(std::string_view program_path);

// The path open_config_to_read takes.
std::string config_path_to_read(std::string_view program_path);

// config_to_write for this program, asking the file system, and making the
// per-user folder (mode 0700) when the per-user file is chosen. Failed when
// that folder cannot be made, naming the file that could not be written.
result<std::string> config_target_for(std::string_view program_path);

// The file beside the executable when one exists and the setup dialogue
// writes target instead: left as it is, and read no more once target is
// there. Empty otherwise.
std::string config_left_alone(std::string_view program_path, const std::string& target);

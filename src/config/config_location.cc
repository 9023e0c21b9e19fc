/*
 * Chooses between the per-user configuration file and the one beside the executable.
 * config_to_read and config_to_write decide purely from the facts handed to them, while
 * open_config_to_read and config_target_for build both places, ask the file system and pass on the
 * answers. When user_config_first() is false, an existing file beside wins before those two are
 * asked, for reading and writing alike.
 */
#include "config/config_location.h"

#include "config/config.h"
#include "platform/dirs.h"
#include "platform/files.h"

config_places config_places_for(std::string_view program_path) {
  config_places places;
  places.beside = config_path_for(program_path);
  const std::string folder = user_config_folder();
  if (!folder.empty()) places.per_user = folder + "/sealkit.cfg";
  return places;
}

std::string config_to_read(const config_places& places, bool per_user_exists) {
  return per_user_exists && !places.per_user.empty() ? places.per_user : places.beside;
}

std::string config_to_write(const config_places& places, bool per_user_exists,
                            bool beside_folder_users_own) {
  if (places.per_user.empty()) return places.beside;
  // An existing per-user file is the one the next start reads: write it.
  if (per_user_exists) return places.per_user;
  return beside_folder_users_own ? places.beside : places.per_user;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // substr(0, 0) would give an empty string for /sealkit.cfg, so the root is named outright.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

config_to_load open_config_to_read(std::string_view program_path) {
  const config_places places = config_places_for(program_path);
  if (!user_config_first() && path_exists(places.beside))
    return {places.beside, open_for_reading_if_there(places.beside)};
  // One open where a look first and an open after it were two system
  // calls; only an unusual failure asks whether the file is there.
  if (!places.per_user.empty()) {
    result<std::optional<unique_fd>> file = open_for_reading_if_there(places.per_user);
    // A failed open still settles on the per-user file when something stands there, so its reason
    // reaches the caller instead of the file beside being read unnoticed.
    if ((file && *file) || (!file && path_exists(places.per_user))) {
      return {config_to_read(places, true), std::move(file)};
    }
  }
  return {config_to_read(places, false), open_for_reading_if_there(places.beside)};
}

std::string config_path_to_read(std::string_view program_path) {
  return open_config_to_read(program_path).path;
}

result<std::string> config_target_for(std::string_view program_path) {
  const config_places places = config_places_for(program_path);
  const bool per_user_exists = !places.per_user.empty() && path_exists(places.per_user);
  if (!user_config_first() && path_exists(places.beside)) return places.beside;
  // Ownership of the program's folder is looked up only without a per-user file; with one,
  // config_to_write returns before using the flag.
  std::string path = config_to_write(places, per_user_exists,
                                     !per_user_exists && folder_is_users_own(folder_of(places.beside)));
  // Only the per-user choice needs its folder made, and that has to happen before the path is
  // handed out for writing.
  if (path == places.per_user && !places.per_user.empty()) {
    if (const result<> made = make_private_folder(folder_of(places.per_user)); !made)
      return failed{"cannot write the configuration file " + path + ": " + made.why()};
  }
  return path;
}

std::string config_left_alone(std::string_view program_path, const std::string& target) {
  const config_places places = config_places_for(program_path);
  return target != places.beside && path_exists(places.beside) ? places.beside : std::string();
}

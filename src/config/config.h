// The configuration file: four paths, one a line, beside the executable.
// This unit only reads and writes the file; the dialogue that asks for the
// paths belongs to the program's start.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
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

// How a configured path names an environment variable: $NAME and ${NAME}
// on POSIX, %NAME% on Windows (where '$' is an ordinary path character, as
// in \\server\c$).
enum class variable_form { dollar, percent };

// The value of a variable, none when it is unset.
using variable_lookup = std::function<std::optional<std::string>(const std::string&)>;

// A path as the user wrote it made into the path it names: a leading "~/"
// (on Windows "~\\" too) or a lone "~" is the home folder, and each variable
// in the given form its value. A variable that is unset, and "~" while no
// home is known, stay as written, so the path names nothing rather than
// another file. Values are not expanded again.
std::string expand_config_path(std::string_view written, variable_form form,
                               const variable_lookup& lookup, const std::string& home);

// The same with this platform's form, its environment and home folder.
std::string expand_config_path(std::string_view written);

// Each of the four fields expanded; the speller's "NOS" stays as it is.
PathConfig expand_config(const PathConfig& written);

// The path with the home folder at its start written as "~", as a user
// writes it: /home/you/.config/sealkit/sealkit.cfg is
// ~/.config/sealkit/sealkit.cfg.
std::string with_home_as_tilde(const std::string& path);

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

// load_config of the file at path, already opened: file is the open's
// answer (none when the file is not there; a failed open fails as a failed
// read does, since a file that cannot be read is not the same as none). The
// file is closed on return.
result<std::optional<PathConfig>> load_config_from(const std::string& path,
                                                   platform::result<std::optional<unique_fd>> file);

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

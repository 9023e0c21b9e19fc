// Folder service: where this user's configuration lives, whether a folder
// takes new files, and making a private folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

// The per-user configuration folder of the program, from the two values a
// POSIX system gives for it: XDG_CONFIG_HOME + "/sealkit" when that is an
// absolute path, else home + "/.config/sealkit". A relative or empty
// XDG_CONFIG_HOME counts as unset. Empty when neither is usable (home null,
// empty or relative). Null pointers stand for unset variables.
std::string user_config_folder_from(const char* xdg_config_home, const char* home);

// The per-user configuration folder for this process: the rule above with
// XDG_CONFIG_HOME and HOME, taking the home folder from the user database
// when HOME is unset or empty. Empty when no home folder can be found.
std::string user_config_folder();

// True when this process, with its effective user and groups, may create
// files in the existing folder (write and search permission, and a file
// system mounted writable). False for anything else: a question, not a
// step that fails, so it gives no reason.
bool folder_writable(const std::string& folder);

// True when a configuration file beside a program in this folder is the
// user's own to write: the folder is writable (folder_writable) and, on
// POSIX, owned by the effective user and neither under /usr, /bin, /sbin,
// /lib, /opt, /etc or /var nor, through links, really there. Files there
// belong to an installed program, which every user shares and a package
// removal would leave behind. On Windows, writable and under none of the
// Program Files folders (%ProgramFiles%, %ProgramFiles(x86)%,
// %ProgramW6432%) nor %SystemRoot%: an installed copy keeps each user's
// configuration in %APPDATA%\sealkit, even where an administrator, or
// wine, could write beside it.
bool folder_is_users_own(const std::string& folder);

// True when the path, as written, is one of the system's folders named
// above or lies under one (on Windows whatever the case and separators).
bool in_system_folder(const std::string& path);

// Makes the folder and any missing parents, each new one with mode 0700
// whatever the umask. Folders that exist already are left as they are.
// Done when the path is a folder afterwards; else the system's reason (the
// text of ENOTDIR when something other than a folder is in the way).
platform::result<> make_private_folder(const std::string& folder);

// Which configuration file wins when both exist: true where the per-user
// file comes first (POSIX: an installed program is shared by every user),
// false where the file beside the program does (Windows: a program's own
// folder is its configuration, as it always was there).
bool user_config_first();

// The value of the environment variable name, as UTF-8; none when unset.
std::optional<std::string> environment_value(const std::string& name);

// This user's home folder: HOME, else the user database's (POSIX);
// USERPROFILE (Windows). Empty when none is known.
std::string home_folder();

// The system-wide options files GnuPG's gpg at gpg_program may read,
// whether they are there or not: POSIX /etc/gnupg/gpg.conf, and the one
// under the etc of gpg's own prefix (a gpg outside /usr); Windows the one
// in the machine's common application data (%ProgramData%\GNU\etc\gnupg),
// where GnuPG for Windows looks.
std::vector<std::string> gnupg_system_options_files(const std::string& gpg_program);

// The program's command line and environment as UTF-8, whatever the
// platform keeps them in: on Windows the wide forms (the narrow ones are in
// the ANSI code page and lose every character outside it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dirs.h"

// The command line's words, the program's name first. On POSIX argv as
// given; on Windows the UTF-16 command line, split as the C runtime splits
// it, and argc/argv are not looked at.
std::vector<std::string> program_arguments(int argc, char** argv);

// environment_value, the UTF-8 value of a variable, is the folder
// service's (platform/dirs.h).

// The GnuPG home: GNUPGHOME, else ~/.gnupg (on Windows %APPDATA%\gnupg);
// empty when neither variable is set.
std::string gnupg_home();

// The separator a path shown to the user has between its folders: '/', or
// on Windows its own '\\'.
char folder_separator();

// A path as it is shown to the user: on Windows with '\\' where the system
// joined folders with '/' (Windows takes either, its users read '\\').
std::string shown_path(std::string path);

// GnuPG's default public keyring in the home: pubring.kbx, or pubring.gpg
// when only that exists; empty when the home cannot be told.
std::string default_keyring_path();

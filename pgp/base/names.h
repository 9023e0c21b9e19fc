// Output file names as PGP 2.6 made them.
#pragma once

#include <string>
#include <string_view>

// The path without the extension of its last component: the part from the
// last "." on, when that "." is not the component's first character
// ("pgptemp.txt" -> "pgptemp", "a.d/msg" -> "a.d/msg", ".rc" -> ".rc").
std::string drop_extension(std::string_view path);

// The path with its extension replaced by (or, without one, extended by)
// the given one, which includes its dot.
std::string replace_extension(std::string_view path, std::string_view extension);

// The output name PGP gave an encrypted or signed file without -o:
// ".asc" when armoured, ".pgp" otherwise.
std::string protected_output_name(std::string_view input, bool armour);

// True for a path that does not depend on the current folder: "/x" on
// POSIX; "C:\x", "C:/x" and "\\server\share" on Windows, where "\" and "/"
// both separate folders (and "\x" or "C:x" still depend on the current one).
bool is_absolute_path(std::string_view path);

// An absolute path for a name given relative to the current folder; an
// absolute one is returned as it is.
std::string absolute_path(std::string_view path);

// The last component of a path: the name after its folder.
std::string name_of(std::string_view path);

// The folder part of a path, "." when it has none; a root keeps its
// separator ("/", "C:\").
std::string folder_of(std::string_view path);

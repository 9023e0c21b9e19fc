// Small helpers that every sealkit-pgp command shares: its messages, the
// overwrite question and reading input files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "args.h"

// A message for the user on standard output (PGP 2.6 wrote its reports
// there); a line end is added.
void say(std::string_view line);

// One error line on standard error; returns code for the caller to pass on.
int fail(int code, std::string_view line);

// Settles whether target may be written: refuses a link or a non-regular
// file, and asks "Output file 'X' already exists. Overwrite (y/N)? " for an
// existing file unless +force. Returns an error line, empty when writing
// may go ahead.
std::string may_write(const std::string& target, const pgp_request& request);

// The whole file, or nothing with error set; missing is set for a file
// that does not exist.
std::optional<std::string> read_file(const std::string& path, std::string& error, bool& missing);

// True when the file exists (following links: a keyring may be a link).
bool file_exists(const std::string& path);

// Writes all of text to fd; false with errno set on failure.
bool write_all(int fd, std::string_view text);

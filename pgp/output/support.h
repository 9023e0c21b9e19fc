// What every sealkit-pgp command shares for its messages and files: the
// report lines, the overwrite question and reading a span of a file.
// Descriptors, whole writes and file kinds are the platform layer's
// (platform/files.h), included here for the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/request.h"
#include "base/failure.h"
#include "platform/files.h"

// A message for the user on standard output (PGP 2.6 wrote its reports
// there); a line end is added.
void say(std::string_view line);

// Settles whether target may be written: refuses a link or a non-regular
// file, and asks "Output file 'X' already exists. Overwrite (y/N)? " for an
// existing file unless +force. Fails with code when it may not.
step may_write(const std::string& target, const pgp_request& request, int code);

// The bytes from begin to end of the open file, read in place (pread), or
// nothing when they cannot all be read.
std::optional<std::string> bytes_at(int fd, std::uint64_t begin, std::uint64_t end);

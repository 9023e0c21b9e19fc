// sealkit-pgp's messages for the user: report lines on standard output,
// as PGP 2.6 wrote them, and a failure's line on standard error
// (report(), declared with the failure in base/failure.h).
#pragma once

#include <cstdio>
#include <string_view>

// A message for the user on standard output (PGP 2.6 wrote its reports
// there); a line end is added.
void say(std::string_view line);

// Text (UTF-8, as gpg gives user IDs) on stream: a console shows its
// letters, a file or a pipe gets the bytes.
void put_text(std::FILE* stream, std::string_view text);

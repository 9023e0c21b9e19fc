// The command line of sealkit-pgp, read the way PGP 2.6 read its own:
// letter clusters after "-", "+keyword" or "+keyword=value" settings, and
// operands (files, user IDs, keyrings) in the order given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/request.h"

// Reads the arguments after the program name. An empty list gives the
// usage action with help false (the caller exits with "bad arguments").
// An option argument with blanks in it counts as the options it holds. A
// command line that cannot be read fails with exit 5 and one line, without
// line end.
result<pgp_request> parse_arguments(const std::vector<std::string>& args);

// The short usage text printed by -h.
const char* usage_text();

// What a command's outcome says in words of its own: how a PGP run ended,
// and a refusal found before anything ran.
#pragma once

#include <string>

#include "commands/command.h"

// How a PGP run ended, for a notice: "PGP could not be started" for the
// runner's -1, "PGP ended without an error" for 0, a status the PGP
// command defines in words with its number in brackets ("PGP was
// interrupted (6)"), any other as "PGP ended with status N".
std::string pgp_end(int status);

// A failure found before anything ran: shown on the screen as a notice
// (read there, so the menu does not stop for it again).
outcome refused(std::string line);

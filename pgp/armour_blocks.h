// Finding the armoured blocks in a file that may hold mail text around
// them, so that each block goes to GnuPG by itself: GnuPG rejects an input
// with several blocks as a whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct armour_block {
  std::string kind;  // header text between "BEGIN PGP " and "-----"
  std::string text;  // from the BEGIN line to the END line, both included
};

// The blocks in input order. A header line must start its line; trailing
// blanks and a carriage return are ignored. A clear-signed block ends with
// the END line of its signature; a block without END line runs to the end
// of the input (GnuPG then says what is wrong with it).
std::vector<armour_block> split_armour(std::string_view input);

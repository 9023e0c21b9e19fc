// Finding the armoured blocks in a file that may hold mail text around
// them, so that each block goes to GnuPG by itself: GnuPG rejects an input
// with several blocks as a whole.
//
// A header line must start its line; trailing blanks and a carriage
// return are ignored. A clear-signed block ends with the END line of its
// signature; a block without END line runs to the end of the input (GnuPG
// then says what is wrong with it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct armour_block {
  std::string kind;  // header text between "BEGIN PGP " and "-----"
  std::string text;  // from the BEGIN line to the END line, both included
};

// Where a block lies in its input: bytes begin to end, from the start of
// the BEGIN line to the end of the END line (its line feed included).
struct armour_span {
  std::string kind;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Reads an input line by line and notes its blocks. Lines longer than
// longest_header are never header lines, so only that much of a line is
// needed.
class armour_scanner {
 public:
  static constexpr std::size_t longest_header = 512;

  // The next line, from offset begin to end (its line feed included); head
  // is its start, at most longest_header bytes, or empty for a longer line.
  void feed(std::string_view head, std::uint64_t begin, std::uint64_t end);
  // The blocks, once the input (size bytes) has ended.
  std::vector<armour_span> finish(std::uint64_t size);

 private:
  std::vector<armour_span> blocks_;
  bool open_ = false;
  armour_span current_;
  std::string end_line_;
  bool in_signature_ = false;  // a clear-signed text reached its signature
};

// The blocks of an input held in memory, in input order; each text ends
// with a line feed.
std::vector<armour_block> split_armour(std::string_view input);

// The blocks of an open file, read from its start in pieces of the size
// given. Returns false, with errno set, when the file cannot be read.
bool find_armour(int fd, std::vector<armour_span>& blocks, std::uint64_t& size,
                 std::size_t piece = 1 << 20);

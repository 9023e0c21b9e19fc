// Finding the armoured blocks in a file that may hold mail text around
// them, so that each block goes to GnuPG by itself: GnuPG rejects an input
// with several blocks as a whole.
//
// LF, CR LF and CR alone each end a line, each line as it ends: FidoNet
// mail ends its lines with CR alone, and a text edited in several places
// may mix all three. A header line must start its line; trailing blanks
// are ignored. A clear-signed block ends with the END line of its
// signature; a block without END line runs to the end of the input (GnuPG
// then says what is wrong with it).
//
// GnuPG reads CR LF and LF, but neither CR alone (a whole block is one line
// to it) nor a block whose blank line after the BEGIN line and its
// "Key: value" armour headers is missing, as a reader that drops empty
// quoted lines leaves it; and it writes the text of a clear-signed message
// with the line ends that text has. Such a block is marked to be mended:
// its text is then handed to GnuPG as mended_block gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "armour_lines.h"
#include "platform/result.h"
#include "text_lines.h"

struct armour_block {
  std::string kind;  // header text between "BEGIN PGP " and "-----"
  std::string text;  // from the BEGIN line to the END line, both included
  bool mend = false;  // as armour_span::mend
};

// Where a block lies in its input: bytes begin to end, from the start of
// the BEGIN line to the end of the END line (its line end included).
struct armour_span {
  std::string kind;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  // A CR alone ends a line of the block (or any CR in the text of a
  // clear-signed message, which gpg writes with the line ends it has), or
  // a base64 line stands where the blank line after the armour headers
  // belongs: GnuPG must be given mended_block of its text instead.
  bool mend = false;
  // It ended with its END line (else it runs to the end of the input).
  bool ended = false;
};

// Reads an input line by line and notes its blocks. Lines longer than
// longest_header are never header lines, so only that much of a line is
// needed.
class armour_scanner {
 public:
  static constexpr std::size_t longest_header = armour_lines::longest_line;

  // The next line, from offset begin to end (its line end included); head
  // is its start, at most longest_header bytes, whole when that is all of
  // it. Only lines that start with a dash need to be given, and every line
  // while wants_every_line() is true. Returns true when the blank line
  // that ends the armour headers is missing before this line.
  bool feed(std::string_view head, bool whole, std::uint64_t begin, std::uint64_t end);
  // A CR at offset at ends a line, alone or with an LF after it: told
  // after that line was fed (if it was) and before the next line is.
  void carriage_return(std::uint64_t at, bool alone);
  // Right after a BEGIN line of a block with a base64 body, until the
  // first line that is no armour header.
  bool wants_every_line() const { return block_ && block_->in_headers(); }
  // The blocks, once the input (size bytes) has ended.
  std::vector<armour_span> finish(std::uint64_t size);

 private:
  std::vector<armour_span> blocks_;
  armour_span current_;
  std::optional<armour_lines::block_watch> block_;  // the open block's lines
};

// The lines (from 1) of input that gpg reads of the block at span: from
// its BEGIN line to its END line, or, when it has none, to the line after
// its checksum line (gpg reads no more of a body once it has the
// checksum), else to its last line.
struct line_range {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
line_range lines_read(std::string_view input, const armour_span& span);

// The blocks of an input held in memory, in input order; each text ends
// with a line end.
std::vector<armour_block> split_armour(std::string_view input);

// The blocks of an open file, in file order, and the size read.
struct armour_in_file {
  std::vector<armour_span> blocks;
  std::uint64_t size = 0;
};
// The blocks of the file, read from its start in pieces of the size
// given; the system's reason when it cannot be read.
platform::result<armour_in_file> find_armour(int fd, std::size_t piece = 1 << 20);

// A block's text (from its BEGIN line on) as GnuPG reads it: every line
// ended with LF, and the missing blank line after the armour headers put
// back. The text of a clear-signed message keeps its lines as they are,
// only their line ends become LF, which leaves its signature as good as it
// was: GnuPG signs text with its line ends made CR LF and its trailing
// blanks dropped.
std::string mended_block(std::string_view block);

#include "formats/armour_blocks.h"
#include "armour_lines.h"
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace al = armour_lines;

// find_armour's reading of one file, a piece at a time. Only a line that
// starts with a dash can begin or end a block (the scanner passes over
// every other line, but for the few it asks for after a BEGIN line), and
// base64 holds no dash: those lines are found with memchr for '-', so the
// body of a large block is skipped at memory speed. The CRs on the way,
// which the scanner is told of, are found with memchr for '\r'.
class piece_reader {
 public:
  explicit piece_reader(armour_scanner& scanner) : scanner_(scanner) {}

  // The next n bytes, from offset at. A CR that ends a piece must wait
  // for the next one (it may be the first half of a CR LF), unless the
  // file ends there.
  void scan(const char* first, std::size_t n, std::uint64_t at);
  // After the last piece: a last line without a line end.
  void finish(std::uint64_t size);

 private:
  // Keeps up to longest_header bytes of a line begun in an earlier piece.
  void keep(const char* from, std::size_t length);
  // Feeds the line from begin (head its start, whole when it is all of it)
  // whose line end starts at e; returns where the next line starts.
  const char* feed_line(std::string_view head, bool whole, std::uint64_t begin, const char* e);
  // Tells the scanner of every CR from from to to.
  void tell_crs(const char* from, const char* to);

  armour_scanner& scanner_;
  std::string head_;         // a line begun in an earlier piece
  bool collecting_ = false;  // such a line is still being read
  bool too_long_ = false;    // it is longer than a header
  bool line_start_ = true;   // the next byte starts a line
  std::uint64_t line_begin_ = 0;
  // The piece being read.
  const char* first_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t at_ = 0;
  std::uint64_t offset(const char* q) const { return at_ + static_cast<std::uint64_t>(q - first_); }
};

// What of a line is kept: a whole line (text shorter than the longest)
// with its line end, else its start.
constexpr std::size_t kept_head = armour_scanner::longest_header + 2;

// Whether the line whose start (line end included, when it is all there)
// is head is seen whole.
bool whole_line(std::string_view head) {
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.remove_suffix(1);
  return head.size() < armour_scanner::longest_header;
}

void piece_reader::keep(const char* from, std::size_t length) {
  if (too_long_) return;
  if (head_.size() + length > kept_head) {
    // Only its start is kept: it can be no armour line but an END line.
    too_long_ = true;
    length = kept_head - head_.size();
  }
  head_.append(from, length);
}

const char* piece_reader::feed_line(std::string_view head, bool whole, std::uint64_t begin,
                                    const char* e) {
  const char* next = after_line_end(e, end_);
  scanner_.feed(head, whole, begin, offset(next));
  if (*e == '\r') scanner_.carriage_return(offset(e), next == e + 1);
  return next;
}

void piece_reader::tell_crs(const char* from, const char* to) {
  while (from < to) {
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(to - from)));
    if (!cr) return;
    scanner_.carriage_return(offset(cr), cr + 1 == end_ || cr[1] != '\n');
    from = cr + 1;
  }
}

void piece_reader::scan(const char* first, std::size_t n, std::uint64_t at) {
  first_ = first;
  end_ = first + n;
  at_ = at;
  const char* p = first;
  if (n == 0) return;
  if (collecting_) {
    const char* e = line_end_in(p, end_);
    if (!e) {
      keep(p, n);
      return;
    }
    keep(p, static_cast<std::size_t>(after_line_end(e, end_) - p));
    p = feed_line(head_, !too_long_ && whole_line(head_), line_begin_, e);
    collecting_ = false;
    line_start_ = true;
  }
  while (p < end_) {
    if (line_start_ && (*p == '-' || scanner_.wants_every_line())) {
      const char* e = line_end_in(p, end_);
      if (!e) {
        // The line goes on in the next piece.
        collecting_ = true;
        too_long_ = false;
        head_.clear();
        line_begin_ = offset(p);
        keep(p, static_cast<std::size_t>(end_ - p));
        return;
      }
      const std::size_t length = static_cast<std::size_t>(after_line_end(e, end_) - p);
      const std::string_view head(p, std::min(length, kept_head));
      p = feed_line(head, whole_line(head), offset(p), e);
      continue;
    }
    // The next dash that starts a line (after a line end, or at the
    // piece's start when the last piece ended a line, which the first
    // branch takes).
    const char* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(end_ - p)));
    if (!dash) {
      tell_crs(p, end_);
      break;
    }
    tell_crs(p, dash);
    line_start_ = dash > p && (dash[-1] == '\n' || dash[-1] == '\r');
    p = line_start_ ? dash : dash + 1;
  }
  line_start_ = end_[-1] == '\n' || end_[-1] == '\r';
}

void piece_reader::finish(std::uint64_t size) {
  if (collecting_) scanner_.feed(head_, !too_long_ && whole_line(head_), line_begin_, size);
}

}  // namespace

bool armour_scanner::feed(std::string_view head, bool whole, std::uint64_t begin,
                          std::uint64_t end) {
  if (!block_) {
    const al::armour_line line = whole ? al::begin_line(head) : al::armour_line{};
    if (line) {
      current_ = {std::string(line.text), begin, end, false};
      block_.emplace(line, false);
    }
    return false;
  }
  current_.end = end;
  al::block_watch::verdict v;
  if (whole) v = block_->line(head);
  else v.ends_block = block_->long_line_ends_block(head);
  if (v.blank_missing) current_.mend = true;
  if (v.ends_block) {
    current_.ended = true;
    blocks_.push_back(std::move(current_));
    block_.reset();
  }
  return v.blank_missing;
}

void armour_scanner::carriage_return(std::uint64_t at, bool alone) {
  if (block_) {
    // gpg writes the text of a clear-signed message with the line ends
    // it has: CR LF too is mended there, so that the text written ends
    // its lines with LF.
    if (alone || block_->in_signed_text()) current_.mend = true;
  } else if (alone && !blocks_.empty() && at < blocks_.back().end) {
    blocks_.back().mend = true;  // the CR ends the END line
  }
}

std::vector<armour_span> armour_scanner::finish(std::uint64_t size) {
  if (block_) {
    current_.end = size;
    blocks_.push_back(std::move(current_));
    block_.reset();
  }
  return std::move(blocks_);
}


namespace {

// Feeds every line of input to the scanner, each with its lone CR;
// each_line is told of every line and of whether the blank line is
// missing before it.
template <typename each>
void scan_lines(std::string_view input, armour_scanner& scanner, each each_line) {
  for (std::size_t at = 0; at < input.size();) {
    const text_line line = line_at(input, at);
    const std::size_t next = at + line.text.size() + line.end.size();
    const std::string_view whole = input.substr(at, next - at);
    const bool blank_missing =
        scanner.feed(whole.substr(0, kept_head), whole_line(whole.substr(0, kept_head)), at, next);
    if (line.end.starts_with('\r')) scanner.carriage_return(at + line.text.size(), line.end.size() == 1);
    each_line(line, blank_missing);
    at = next;
  }
}

}  // namespace

line_range lines_read(std::string_view input, const armour_span& span) {
  line_range lines;
  std::uint64_t number = 1;
  bool checksum_seen = false;
  // A clear-signed text's checksum is in its signature.
  bool in_base64 = span.kind != "SIGNED MESSAGE";
  for (std::size_t at = 0; at < input.size() && at < span.end; ++number) {
    const text_line line = line_at(input, at);
    if (at >= span.begin) {
      if (lines.first == 0) lines.first = number;
      lines.last = number;
      // The line after the checksum is the last gpg reads.
      if (checksum_seen && !span.ended) break;
      checksum_seen = in_base64 && al::is_checksum_line(line.text);
      if (al::begin_line(line.text).is == al::label::signature) in_base64 = true;
    }
    at += line.text.size() + line.end.size();
  }
  return lines;
}

std::vector<armour_block> split_armour(std::string_view input) {
  armour_scanner scanner;
  scan_lines(input, scanner, [](const text_line&, bool) {});
  std::vector<armour_block> blocks;
  for (auto& span : scanner.finish(input.size())) {
    std::string text(input.substr(span.begin, span.end - span.begin));
    if (!text.ends_with('\n') && !text.ends_with('\r')) text += '\n';
    blocks.push_back({std::move(span.kind), std::move(text), span.mend});
  }
  return blocks;
}

std::string mended_block(std::string_view block) {
  armour_scanner scanner;
  std::string out;
  out.reserve(block.size() + 2);
  scan_lines(block, scanner, [&](const text_line& line, bool blank_missing) {
    if (blank_missing) out += '\n';
    out.append(line.text).push_back('\n');
  });
  return out;
}

platform::result<armour_in_file> find_armour(int fd, std::size_t piece) {
  armour_scanner scanner;
  piece_reader reader(scanner);
  // No bigger than the file: a mail-sized message need not pay for a
  // large buffer it never fills.
  struct stat st {};
  std::size_t wanted = piece > 0 ? piece : 1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) < wanted) {
    wanted = static_cast<std::size_t>(st.st_size) + 1;
  }
  // One byte more for a CR kept from the last piece.
  std::vector<char> buffer(wanted + 1);
  std::uint64_t at = 0;     // the offset of buffer[0]
  std::size_t carried = 0;  // a CR kept from the last piece, at buffer[0]
  for (;;) {
    const auto n = read_at(fd, buffer.data() + carried, wanted, at + carried);
    if (!n) return n.failure();
    const std::size_t have = carried + *n;
    if (have == 0) break;
    const bool ended = *n == 0;
    const std::size_t used = !ended && buffer[have - 1] == '\r' ? have - 1 : have;
    reader.scan(buffer.data(), used, at);
    at += used;
    carried = have - used;
    if (carried) buffer[0] = '\r';
    if (ended) break;
  }
  reader.finish(at);
  return armour_in_file{scanner.finish(at), at};
}

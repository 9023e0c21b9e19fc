#include "armour_blocks.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

static std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' ||
                           line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

static std::optional<std::string> header_kind(std::string_view line) {
  constexpr std::string_view begin = "-----BEGIN PGP ";
  constexpr std::string_view dashes = "-----";
  line = trimmed(line);
  if (!line.starts_with(begin) || !line.ends_with(dashes) ||
      line.size() < begin.size() + dashes.size() + 1) {
    return std::nullopt;
  }
  return std::string(line.substr(begin.size(), line.size() - begin.size() - dashes.size()));
}

void armour_scanner::feed(std::string_view head, std::uint64_t begin, std::uint64_t end) {
  if (!open_) {
    if (auto kind = header_kind(head)) {
      open_ = true;
      current_ = {*kind, begin, end};
      in_signature_ = false;
      end_line_ = *kind == "SIGNED MESSAGE" ? "" : "-----END PGP " + *kind + "-----";
    }
    return;
  }
  current_.end = end;
  // Only a line that starts with a dash can change anything.
  if (head.empty() || head.front() != '-') return;
  if (current_.kind == "SIGNED MESSAGE" && !in_signature_) {
    // Dash escaping keeps the signed text from holding a header line.
    if (trimmed(head) == "-----BEGIN PGP SIGNATURE-----") {
      in_signature_ = true;
      end_line_ = "-----END PGP SIGNATURE-----";
    }
    return;
  }
  if (!head.empty() && trimmed(head) == end_line_) {
    blocks_.push_back(std::move(current_));
    open_ = false;
  }
}

std::vector<armour_span> armour_scanner::finish(std::uint64_t size) {
  if (open_) {
    current_.end = size;
    blocks_.push_back(std::move(current_));
    open_ = false;
  }
  return std::move(blocks_);
}

std::vector<armour_block> split_armour(std::string_view input) {
  armour_scanner scanner;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t nl = input.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? input.size() : nl + 1;
    const std::string_view line = input.substr(pos, next - pos);
    scanner.feed(line.size() <= armour_scanner::longest_header ? line : std::string_view(), pos,
                 next);
    pos = next;
  }
  std::vector<armour_block> blocks;
  for (auto& span : scanner.finish(input.size())) {
    std::string text(input.substr(span.begin, span.end - span.begin));
    if (!text.ends_with('\n')) text += '\n';
    blocks.push_back({std::move(span.kind), std::move(text)});
  }
  return blocks;
}

bool find_armour(int fd, std::vector<armour_span>& blocks, std::uint64_t& size,
                 std::size_t piece) {
  armour_scanner scanner;
  // No bigger than the file: a mail-sized message need not pay for a
  // large buffer it never fills.
  struct stat st {};
  std::size_t wanted = piece > 0 ? piece : 1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) < wanted) {
    wanted = static_cast<std::size_t>(st.st_size) + 1;
  }
  std::vector<char> buffer(wanted);
  std::string head;       // the start of the current line
  bool too_long = false;  // the current line is longer than a header
  std::uint64_t line_begin = 0;
  std::uint64_t at = 0;
  // Appends a piece of the current line to its head, as far as a header
  // could reach.
  auto keep = [&](const char* from, std::size_t length) {
    if (too_long) return;
    if (head.size() + length > armour_scanner::longest_header) {
      too_long = true;
      head.clear();
      return;
    }
    head.append(from, length);
  };
  for (;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const char* p = buffer.data();
    const char* end = p + n;
    // Line by line with memchr: a big message is mostly long runs of
    // text that only need their line ends found.
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!nl) {
        keep(p, static_cast<std::size_t>(end - p));  // the line goes on in the next piece
        break;
      }
      const std::size_t length = static_cast<std::size_t>(nl + 1 - p);
      std::string_view line;
      if (head.empty() && !too_long) {
        // The whole line is in the buffer: no copy.
        if (length <= armour_scanner::longest_header) line = std::string_view(p, length);
      } else {
        keep(p, length);
        if (!too_long) line = head;
      }
      const std::uint64_t next = at + static_cast<std::uint64_t>(nl + 1 - buffer.data());
      scanner.feed(line, line_begin, next);
      head.clear();
      too_long = false;
      line_begin = next;
      p = nl + 1;
    }
    at += static_cast<std::uint64_t>(n);
  }
  if (line_begin < at) {
    scanner.feed(too_long ? std::string_view() : std::string_view(head), line_begin, at);
  }
  size = at;
  blocks = scanner.finish(at);
  return true;
}

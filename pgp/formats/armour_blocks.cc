#include "formats/armour_blocks.h"
#include "output/file_calls.h"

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
  // Only a line that starts with a dash can begin or end a block (the
  // scanner passes over every other line), and base64 holds no dash: the
  // lines that matter are found with memchr for '-', so the body of a
  // large block is skipped at memory speed.
  std::string head;          // a dash line begun in an earlier piece
  bool collecting = false;   // such a line is still being read
  bool too_long = false;     // it is longer than a header
  bool line_start = true;    // the next piece starts a line
  std::uint64_t line_begin = 0;
  std::uint64_t at = 0;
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
    const long long n = read_at(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const char* const first = buffer.data();
    const char* p = first;
    const char* const end = p + n;
    auto offset = [&](const char* q) { return at + static_cast<std::uint64_t>(q - first); };
    if (collecting) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      keep(p, static_cast<std::size_t>((nl ? nl + 1 : end) - p));
      if (nl) {
        scanner.feed(too_long ? std::string_view() : std::string_view(head), line_begin, offset(nl + 1));
        collecting = false;
        p = nl + 1;
        line_start = true;
      } else {
        p = end;
      }
    }
    while (p < end) {
      if (line_start && *p == '-') {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl) {
          // The line goes on in the next piece.
          collecting = true;
          too_long = false;
          head.clear();
          line_begin = offset(p);
          keep(p, static_cast<std::size_t>(end - p));
          p = end;
          break;
        }
        const std::size_t length = static_cast<std::size_t>(nl + 1 - p);
        scanner.feed(length <= armour_scanner::longest_header ? std::string_view(p, length)
                                                              : std::string_view(),
                     offset(p), offset(nl + 1));
        p = nl + 1;
        continue;
      }
      // The next dash that starts a line.
      const char* from = line_start ? p + 1 : p;
      const char* dash =
          static_cast<const char*>(std::memchr(from, '-', static_cast<std::size_t>(end - from)));
      if (!dash) break;
      // A dash at the piece's start follows a line begun in the last piece.
      line_start = dash > first && dash[-1] == '\n';
      p = line_start ? dash : dash + 1;
    }
    if (!collecting) line_start = end[-1] == '\n';
    at += static_cast<std::uint64_t>(n);
  }
  if (collecting) {
    scanner.feed(too_long ? std::string_view() : std::string_view(head), line_begin, at);
  }
  size = at;
  blocks = scanner.finish(at);
  return true;
}

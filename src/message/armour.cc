// Armoured block extraction.
#include "message/armour.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "message/block_reader.h"
#include "platform/files.h"

namespace {

constexpr std::size_t chunk_chars = 79;
constexpr std::size_t write_batch = 256 * 1024;

constexpr std::string_view begin_text = "-----BEGIN PGP ";
constexpr std::string_view dashes = "-----";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Length of the rest of a header after "-----BEGIN PGP ", or 0 when text
// does not start with one the system hands PGP.
std::size_t header_tail_length(std::string_view text) {
  for (std::string_view tail :
       {"MESSAGE-----", "SIGNED MESSAGE-----", "PUBLIC KEY BLOCK-----"}) {
    if (text.starts_with(tail)) return tail.size();
  }
  // A part of a message split into several mails: "MESSAGE, PART 01/02-----".
  constexpr std::string_view part = "MESSAGE, PART ";
  if (!text.starts_with(part)) return 0;
  std::size_t at = part.size();
  auto digits = [&] {
    std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at > start;
  };
  if (!digits()) return 0;
  if (at < text.size() && text[at] == '/') {
    ++at;
    if (!digits()) return 0;
  }
  if (!text.substr(at).starts_with(dashes)) return 0;
  return at + dashes.size();
}

// The armour file's writes, gathered into large ones.
class batched_output {
 public:
  explicit batched_output(int fd) : fd_(fd) { out_.reserve(write_batch); }
  bool append(std::string_view text) {
    if (out_.size() + text.size() > write_batch && !flush()) return false;
    // A piece as large as a batch goes out as it is, without a copy.
    if (text.size() >= write_batch) return write_fully(fd_, text);
    out_.append(text);
    return true;
  }
  bool flush() {
    bool ok = out_.empty() || write_fully(fd_, out_);
    out_.clear();
    return ok;
  }

 private:
  int fd_;
  std::string out_;
};

// True when text starts with the (short) prefix. A plain loop: the prefix is
// a few characters, and a library call per line costs more than it saves.
bool starts_with_short(const char* text, std::size_t size, std::string_view prefix) {
  if (size < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (text[i] != prefix[i]) return false;
  return true;
}

// Copies from the reader's position to the end of the message, each line
// freed of the prefix. line_start tells whether the reader stands at the
// start of a line. Sets read_failed or returns false on a failed write.
bool copy_block(block_reader& in, batched_output& out, std::string_view prefix,
                bool line_start, bool& read_failed) {
  // The bare quote of an empty quoted line: the prefix without its
  // trailing blanks, as many readers write it.
  std::string_view bare = prefix;
  while (!bare.empty() && is_blank(bare.back())) bare.remove_suffix(1);
  // Enough text to tell the prefix, or the bare quote and its line end.
  const std::size_t lookahead = prefix.size() + 1;

  for (;;) {
    if (!in.fill(lookahead)) {
      read_failed = true;
      return true;
    }
    std::string_view d = in.data();
    if (d.empty()) return true;
    if (prefix.empty()) {
      // Nothing to cut: the text goes across as it is.
      if (!out.append(d)) return false;
      in.consume(d.size());
      continue;
    }
    // Less than asked for: the message ends within this text.
    const bool ends_here = d.size() < lookahead;
    const char* p = d.data();
    const char* const end = p + d.size();
    // Every whole line in hand at once; only a line start too near the end
    // of the text waits for the next fill.
    while (p < end) {
      if (line_start) {
        std::size_t left = static_cast<std::size_t>(end - p);
        if (left < lookahead && !ends_here) break;
        if (starts_with_short(p, left, prefix))
          p += prefix.size();
        else if (starts_with_short(p, left, bare) &&
                 (left == bare.size() || p[bare.size()] == '\n'))
          p += bare.size();
        line_start = false;
        continue;
      }
      // Only the start of a line is cut: the rest of it, however long,
      // goes across whole.
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl ? nl + 1 : end;
      if (!out.append({p, static_cast<std::size_t>(stop - p)})) return false;
      p = stop;
      line_start = nl != nullptr;
    }
    in.consume(static_cast<std::size_t>(p - d.data()));
  }
}

armour_result fail(armour_status status, int error, const std::string& armour_path) {
  // Neither a part of this block nor a block of an earlier run may reach
  // PGP.
  remove_file(armour_path);
  return {status, error};
}

}  // namespace

// Only blanks, tabs and CRs may follow the header in its chunk: a header
// named inside a sentence is no block, and a cut made from it would spoil
// the real one below.
std::size_t find_armour_header(std::string_view chunk) {
  for (std::size_t k = chunk.find(begin_text); k != std::string_view::npos;
       k = chunk.find(begin_text, k + 1)) {
    std::string_view rest = chunk.substr(k + begin_text.size());
    std::size_t tail = header_tail_length(rest);
    if (tail == 0) continue;
    rest.remove_prefix(tail);
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    bool only_blanks = true;
    for (char c : rest)
      if (!is_blank(c) && c != '\r') only_blanks = false;
    if (only_blanks) return k;
  }
  return std::string_view::npos;
}

armour_result extract_armour(const std::string& message_path, const std::string& armour_path) {
  unique_fd message = open_for_reading(message_path);
  if (!message) return fail(armour_status::message_unreadable, errno, armour_path);

  block_reader in(message.get());
  // Chunk by chunk, as the header must stand within one.
  std::string_view chunk;
  std::size_t at = std::string_view::npos;
  for (;;) {
    if (!in.fill(chunk_chars)) return fail(armour_status::message_unreadable, errno, armour_path);
    std::string_view d = in.data();
    if (d.empty()) return fail(armour_status::no_block, 0, armour_path);
    std::size_t n = d.size() < chunk_chars ? d.size() : chunk_chars;
    if (const void* nl = std::memchr(d.data(), '\n', n))
      n = static_cast<std::size_t>(static_cast<const char*>(nl) - d.data()) + 1;
    chunk = d.substr(0, n);
    at = find_armour_header(chunk);
    if (at != std::string_view::npos) break;
    in.consume(n);
  }
  // Kept apart: the reader's buffer moves on.
  const std::string prefix(chunk.substr(0, at));
  const bool line_start = chunk.back() == '\n';

  // Always a new file: a leftover one would put an old block in front of
  // this one, and PGP would act on that.
  unique_fd armour = create_work_file(armour_path);
  if (!armour) return fail(armour_status::armour_unwritable, errno, armour_path);
  batched_output out(armour.get());
  bool read_failed = false;
  bool written = out.append(chunk.substr(at));
  in.consume(chunk.size());
  if (written) written = copy_block(in, out, prefix, line_start, read_failed);
  if (written && !read_failed) written = out.flush();
  int error = errno;
  if (read_failed) return fail(armour_status::message_unreadable, error, armour_path);
  if (!written) return fail(armour_status::armour_unwritable, error, armour_path);
  if (!armour.close()) return fail(armour_status::armour_unwritable, errno, armour_path);
  return {armour_status::copied, 0};
}

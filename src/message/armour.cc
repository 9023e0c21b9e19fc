// Armoured block extraction.
#include "message/armour.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "armour_lines.h"
#include "message/block_reader.h"
#include "platform/files.h"

using platform::failed;
using platform::result;

namespace {

constexpr std::size_t chunk_chars = 79;
constexpr std::size_t write_batch = 256 * 1024;

namespace al = armour_lines;
using al::armour_line;
using al::label;

// How much of a line, after the prefix, is judged: the same as the PGP
// command judges, so both end a block at the same line.
constexpr std::size_t mark_view = al::longest_line;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

armour_kind kind_of_block(const armour_line& name) {
  switch (name.is) {
    case label::signed_message:
      return armour_kind::signed_message;
    case label::public_key:
      return armour_kind::public_key;
    default:
      break;
  }
  return armour_kind::message;
}

// The labels the front end acts on: a message or a part of one, a
// clear-signed text and a public key block (a signature alone is no block
// for it).
bool acted_on(const armour_line& name) {
  return name.is == label::message || name.is == label::message_part ||
         name.is == label::signed_message || name.is == label::public_key;
}

// Writes gathered into large ones; one made without a descriptor drops
// what it is given, for text that is only passed over.
class batched_output {
 public:
  // Each '\n' written goes out as line_end.
  explicit batched_output(int fd, std::string_view line_end = "\n")
      : fd_(fd), line_end_(line_end) {
    if (fd_ >= 0) out_.reserve(write_batch);
  }
  // Lines are counted from now on (a last one without line end too).
  void count_lines() { counting_ = true; }
  std::size_t lines() const { return lines_ + (open_line_ ? 1 : 0); }

  bool append(std::string_view text) {
    if (fd_ < 0) return true;
    if (counting_ && !text.empty()) {
      // memchr, not std::count: text is mostly one line, whose end it finds
      // in one step, where a counting loop goes byte by byte.
      const char* const end = text.data() + text.size();
      for (const char* p = text.data();
           (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
           ++p)
        ++lines_;
      open_line_ = text.back() != '\n';
    }
    if (plain_ends_) return append_as_is(text);
    for (;;) {
      const std::size_t nl = text.find('\n');
      if (!append_as_is(text.substr(0, nl))) return false;
      if (nl == std::string_view::npos) return true;
      if (!append_as_is(line_end_)) return false;
      text.remove_prefix(nl + 1);
    }
  }
  // A piece of one line: no '\n' in it but perhaps as its last character,
  // which a caller that searched for it already knows; nothing to search.
  bool append_piece(std::string_view piece) {
    if (fd_ < 0 || piece.empty()) return true;
    const bool ends = piece.back() == '\n';
    if (counting_) {
      lines_ += ends ? 1 : 0;
      open_line_ = !ends;
    }
    if (!ends || plain_ends_) return append_as_is(piece);
    return append_as_is(piece.substr(0, piece.size() - 1)) && append_as_is(line_end_);
  }
  bool flush() {
    bool ok = fd_ < 0 || out_.empty() || write_fully(fd_, out_);
    out_.clear();
    return ok;
  }

 private:
  bool append_as_is(std::string_view text) {
    if (out_.size() + text.size() > write_batch && !flush()) return false;
    // A piece as large as a batch goes out as it is, without a copy.
    if (text.size() >= write_batch) return write_fully(fd_, text).ok();
    out_.append(text);
    return true;
  }

  int fd_;
  std::string_view line_end_;
  bool plain_ends_ = line_end_ == "\n";
  std::string out_;
  bool counting_ = false;
  std::size_t lines_ = 0;
  bool open_line_ = false;
};

// True when text starts with the (short) prefix. A plain loop: the prefix is
// a few characters, and a library call per line costs more than it saves.
bool starts_with_short(const char* text, std::size_t size, std::string_view prefix) {
  if (size < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (text[i] != prefix[i]) return false;
  return true;
}

// A block as its header chunk shows it.
struct block_head {
  std::string chunk;  // kept apart: the reader's buffer moves on
  std::size_t at = 0;  // where the header starts in it
  armour_line name;  // its text not kept: the chunk may move
  std::optional<std::uint64_t> file_at;  // the chunk's offset in the file, when known
  std::string_view prefix() const { return std::string_view(chunk).substr(0, at); }
  // The bare quote of an empty quoted line: the prefix without its
  // trailing blanks, as many readers write it.
  std::string_view bare() const {
    std::string_view b = prefix();
    while (!b.empty() && is_blank(b.back())) b.remove_suffix(1);
    return b;
  }
  bool ends_line() const { return !chunk.empty() && chunk.back() == '\n'; }
  bool readable() const { return name.is != label::public_key; }
};

enum class search { found, none, read_failed, write_failed };

// Reads chunk by chunk, as a header must stand within one, up to the next
// header; the chunks before it go to before.
search next_header(block_reader& in, batched_output& before, block_head& head) {
  for (;;) {
    if (!in.fill(chunk_chars)) return search::read_failed;
    std::string_view d = in.data();
    if (d.empty()) return search::none;
    std::size_t n = d.size() < chunk_chars ? d.size() : chunk_chars;
    if (const void* nl = std::memchr(d.data(), '\n', n))
      n = static_cast<std::size_t>(static_cast<const char*>(nl) - d.data()) + 1;
    const std::string_view chunk = d.substr(0, n);
    const std::size_t at = find_armour_header(chunk);
    if (at != std::string_view::npos) {
      head.chunk.assign(chunk);
      head.at = at;
      head.name = al::begin_line(chunk.substr(at));
      head.name.text = {};
      head.file_at = in.file_offset();
      in.consume(n);
      return search::found;
    }
    if (!before.append(chunk)) return search::write_failed;
    in.consume(n);
  }
}

// What becomes of the lines a copy passes.
enum class copy_mode {
  cut,   // the prefix cut, a missing blank line after the headers put back
  raw,   // as they stand
  drop,  // nowhere
};

// Copies the block's lines after its header chunk, up to and including its
// END line, or with to_end up to the end of the message. Returns false on a
// failed write; sets read_failed when reading fails.
bool copy_lines(block_reader& in, batched_output& out, const block_head& head, copy_mode mode,
                bool to_end, bool& read_failed) {
  const std::string_view prefix = head.prefix();
  const std::string_view bare = head.bare();
  bool line_start = head.ends_line();
  // Right after a BEGIN line, until the body starts: a whole line is needed
  // to tell a header from base64.
  al::block_watch block(head.name);

  for (;;) {
    const std::size_t look = prefix.size() + mark_view;
    if (!in.fill(look)) {
      read_failed = true;
      return true;
    }
    const std::string_view d = in.data();
    if (d.empty()) return true;
    // Less than asked for: the message ends within this text.
    const bool ends_here = d.size() < look;
    const char* p = d.data();
    const char* const end = p + d.size();
    while (p < end) {
      if (!line_start) {
        // The rest of a line goes across whole, however long it is.
        const char* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = nl ? nl + 1 : end;
        if (mode != copy_mode::drop && !out.append_piece({p, static_cast<std::size_t>(stop - p)}))
          return false;
        p = stop;
        line_start = nl != nullptr;
        continue;
      }
      const std::size_t left = static_cast<std::size_t>(end - p);
      // A BEGIN line met in this text widens the view for the lines after
      // it: each line is judged with the view its place asks for.
      const std::size_t want = prefix.size() + mark_view;
      // Only a line start too near the end of the text waits for the next
      // fill.
      if (left < want && !ends_here) break;
      std::size_t cut = 0;
      if (!prefix.empty()) {
        if (starts_with_short(p, left, prefix))
          cut = prefix.size();
        else if (starts_with_short(p, left, bare) &&
                 (left == bare.size() || p[bare.size()] == '\n'))
          cut = bare.size();
      }
      const char* body = p + cut;
      // The same stretch whatever the reads gave: look characters from the
      // line's start.
      const std::size_t in_view = left - cut < mark_view ? left - cut : mark_view;
      const char* nl = static_cast<const char*>(std::memchr(body, '\n', in_view));
      // A line is judged only when it is whole in view; a longer one is no
      // armour line.
      const bool whole = nl != nullptr || (ends_here && left - cut < mark_view);
      const std::string_view line(body, nl ? static_cast<std::size_t>(nl - body) : in_view);
      bool closing = false;
      if (whole) {
        const al::block_watch::verdict v = block.line(line);
        if (v.blank_missing && mode == copy_mode::cut && !out.append("\n")) return false;
        closing = v.ends_block && !to_end;
      } else {
        closing = block.long_line_ends_block(line) && !to_end;
      }
      const char* from = mode == copy_mode::cut ? body : p;
      // Without its end in view, the rest follows as the rest of a line.
      const char* stop = nl ? nl + 1 : body + in_view;
      if (mode != copy_mode::drop && !out.append_piece({from, static_cast<std::size_t>(stop - from)}))
        return false;
      p = stop;
      line_start = nl != nullptr;
      if (closing) {
        in.consume(static_cast<std::size_t>(p - d.data()));
        return true;
      }
    }
    in.consume(static_cast<std::size_t>(p - d.data()));
  }
}

// Copies whatever the reader still holds. Returns false on a failed write;
// sets read_failed when reading fails.
bool copy_rest(block_reader& in, batched_output& out, bool& read_failed) {
  for (;;) {
    if (!in.fill(1)) {
      read_failed = true;
      return true;
    }
    const std::string_view d = in.data();
    if (d.empty()) return true;
    if (!out.append(d)) return false;
    in.consume(d.size());
  }
}

// The text, each line behind the prefix (an empty one behind the bare
// quote). Sets last to the last character written.
bool write_quoted(block_reader& text, batched_output& out, std::string_view prefix,
                  std::string_view bare, char& last, bool& read_failed) {
  bool line_start = true;
  for (;;) {
    if (!text.fill(1)) {
      read_failed = true;
      return true;
    }
    const std::string_view d = text.data();
    if (d.empty()) return true;
    last = d.back();
    if (prefix.empty()) {
      if (!out.append(d)) return false;
      text.consume(d.size());
      continue;
    }
    const char* p = d.data();
    const char* const end = p + d.size();
    while (p < end) {
      if (line_start && !out.append(*p == '\n' ? bare : prefix)) return false;
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl ? nl + 1 : end;
      if (!out.append({p, static_cast<std::size_t>(stop - p)})) return false;
      p = stop;
      line_start = nl != nullptr;
    }
    text.consume(d.size());
  }
}

// The message's bytes from its first Ctrl-Z on, as they are: the text ends
// there for every reader, but what follows is the user's all the same.
// The search starts at byte from, where no Ctrl-Z stands before.
bool copy_from_ctrl_z(const std::string& message_path, std::uint64_t from, int out,
                      bool& read_failed) {
  const result<unique_fd> in = open_for_reading(message_path);
  if (!in) {
    read_failed = true;
    return true;
  }
  if (from > 0 && !seek_to(in->get(), from)) {
    read_failed = true;
    return true;
  }
  std::string piece(64 * 1024, '\0');
  bool found = false;
  for (;;) {
    const long n = ::read(in->get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_failed = true;
      return true;
    }
    if (n == 0) return true;
    std::string_view got(piece.data(), static_cast<std::size_t>(n));
    if (!found) {
      const std::size_t z = got.find(ctrl_z);
      if (z == std::string_view::npos) continue;
      found = true;
      got.remove_prefix(z);
    }
    if (!write_fully(out, got)) return false;
  }
}

// Neither a part of this block nor a block of an earlier run may reach PGP:
// no armour file stays after a failure or when there is no block.
failed fail(const std::string& what, const std::string& why, const std::string& armour_path) {
  remove_file(armour_path);
  return failed{what + ": " + why};
}

failed unreadable(const std::string& message_path, const std::string& why,
                  const std::string& armour_path) {
  return fail("cannot read " + message_path, why, armour_path);
}

failed unwritable(const std::string& why, const std::string& armour_path) {
  return fail("cannot write " + armour_path, why, armour_path);
}

// Puts the reader just behind the header chunk of the readable block index,
// passing the text and the blocks before it to before (raw) or nowhere.
search find_readable(block_reader& in, batched_output& before, copy_mode passed,
                     std::size_t index, block_head& head) {
  std::size_t count = 0;
  for (;;) {
    const search s = next_header(in, before, head);
    if (s != search::found) return s;
    if (head.readable()) {
      if (count == index) return s;
      ++count;
    }
    if (passed != copy_mode::drop && !before.append(head.chunk)) return search::write_failed;
    bool read_failed = false;
    if (!copy_lines(in, before, head, passed, false, read_failed)) return search::write_failed;
    if (read_failed) return search::read_failed;
  }
}

// Writes the block behind its header chunk into a new armour file; sets
// place to where the block stood in the file, when that is known.
result<armour_found> copy_into_armour(block_reader& in, const block_head& head, bool to_end,
                                      const std::string& message_path,
                                      const std::string& armour_path,
                                      std::optional<block_place>& place) {
  // Always a new file: a leftover one would put an old block in front of
  // this one, and PGP would act on that.
  result<unique_fd> armour = create_work_file(armour_path);
  if (!armour) return unwritable(armour.why(), armour_path);
  batched_output out(armour->get());
  bool read_failed = false;
  out.count_lines();
  bool written = out.append(std::string_view(head.chunk).substr(head.at));
  if (written) written = copy_lines(in, out, head, copy_mode::cut, to_end, read_failed);
  if (written && !read_failed) written = out.flush();
  const std::string why = error_text(errno);
  if (read_failed) return unreadable(message_path, why, armour_path);
  if (!written) return unwritable(why, armour_path);
  if (const result<> closed = armour->close(); !closed)
    return unwritable(closed.why(), armour_path);
  if (const std::optional<std::uint64_t> end = in.file_offset(); head.file_at && end)
    place = block_place{*head.file_at, *end, {}};
  return armour_found{armour_status::copied, kind_of_block(head.name), out.lines(), {}};
}

// The first block of any kind and the rest of the message (no index), or
// the readable block index alone, into a new armour file.
result<armour_found> extract(block_reader& in, const std::string& message_path,
                             const std::string& armour_path, std::optional<std::size_t> index,
                             std::optional<block_place>& place) {
  batched_output nowhere(-1);
  block_head head;
  switch (index ? find_readable(in, nowhere, copy_mode::drop, *index, head)
                : next_header(in, nowhere, head)) {
    case search::found:
      break;
    case search::none:
      remove_file(armour_path);
      return armour_found{armour_status::no_block, armour_kind::message, 0, {}};
    case search::read_failed:
    case search::write_failed:
      return unreadable(message_path, error_text(errno), armour_path);
  }
  return copy_into_armour(in, head, !index, message_path, armour_path, place);
}

result<armour_found> extract(const std::string& message_path, const std::string& armour_path,
                             std::optional<std::size_t> index, message_copy* copy = nullptr) {
  // Taken before and after the read: the place found holds only for the
  // message as it stood throughout.
  const std::string identity = file_identity(message_path);
  const result<unique_fd> message = open_for_reading(message_path);
  if (!message) return unreadable(message_path, message.why(), armour_path);
  block_reader in(message->get());
  std::optional<block_place> place;
  if (copy) in.copy_to(copy->fd);
  result<armour_found> found = extract(in, message_path, armour_path, index, place);
  if (copy) {
    // The copy is the whole message, the part after the block too.
    if (found && !in.finish_copy()) found = unreadable(message_path, error_text(errno), armour_path);
    if (in.copy_failed()) copy->why = error_text(in.copy_error());
  }
  if (found && place && identity != "-" && file_identity(message_path) == identity) {
    found->place = *place;
    found->place.identity = identity;
  }
  return found;
}

}  // namespace

// Only blanks and tabs may follow the header in its chunk: a header named
// inside a sentence is no block, and a cut made from it would spoil the real
// one below.
std::size_t find_armour_header(std::string_view chunk) {
  for (std::size_t k = chunk.find(al::begin_lead); k != std::string_view::npos;
       k = chunk.find(al::begin_lead, k + 1)) {
    if (acted_on(al::begin_line(chunk.substr(k)))) return k;
  }
  return std::string_view::npos;
}

result<armour_found> extract_armour(const std::string& message_path,
                                    const std::string& armour_path) {
  return extract(message_path, armour_path, std::nullopt);
}

result<armour_found> extract_readable_block(const std::string& message_path,
                                            const std::string& armour_path, std::size_t index,
                                            message_copy* copy) {
  return extract(message_path, armour_path, index, copy);
}

result<rewrite_status> write_with_block_replaced(const std::string& message_path,
                                                 std::size_t index, const std::string& text_path,
                                                 int out, const rewrite_names& names,
                                                 std::string_view line_end,
                                                 const block_place* known) {
  // The readers and the batched output keep the reason in errno.
  const auto text_unreadable = [&](std::string why = error_text(errno)) {
    return failed{"cannot read " + names.text + ": " + why};
  };
  const auto message_unreadable = [&](std::string why = error_text(errno)) {
    return failed{"cannot read " + message_path + ": " + why};
  };
  const auto output_unwritable = [&] {
    return failed{"cannot write " + names.out + ": " + error_text(errno)};
  };
  const result<unique_fd> text_fd = open_for_reading(text_path);
  if (!text_fd) return text_unreadable(text_fd.why());
  block_reader text(text_fd->get());
  if (!text.fill(1)) return text_unreadable();
  if (text.data().empty()) return rewrite_status::no_text;

  // The block's place is used only for the message it was found in.
  const bool placed = known && !known->identity.empty() &&
                      file_identity(message_path) == known->identity;
  const result<unique_fd> message = open_for_reading(message_path);
  if (!message) return message_unreadable(message.why());
  block_reader in(message->get());
  batched_output to(out, line_end);
  block_head head;
  switch (find_readable(in, to, copy_mode::raw, index, head)) {
    case search::found:
      break;
    case search::none:
      return rewrite_status::no_block;
    case search::read_failed:
      return message_unreadable();
    case search::write_failed:
      return output_unwritable();
  }
  // Text on the header's line before its chunk went across with the chunks
  // before; the block itself goes, from its prefix on.
  bool read_failed = false;
  const bool skipped = placed && head.file_at == known->header_at;
  std::uint64_t ctrl_z_from = 0;
  if (skipped) {
    // The extraction read the block's lines already: its end is known.
    if (!in.skip_to(known->end_at)) return message_unreadable();
    ctrl_z_from = known->end_at;
  } else {
    batched_output nowhere(-1);
    copy_lines(in, nowhere, head, copy_mode::drop, false, read_failed);
    if (read_failed) return message_unreadable();
  }

  char last = '\n';
  if (!write_quoted(text, to, head.prefix(), head.bare(), last, read_failed))
    return output_unwritable();
  if (read_failed) return text_unreadable();
  if (!in.fill(1)) return message_unreadable();
  // What followed the block starts on a line of its own, as it did.
  if (last != '\n' && !in.data().empty() && !to.append("\n")) return output_unwritable();
  if (!copy_rest(in, to, read_failed)) return output_unwritable();
  if (read_failed) return message_unreadable();
  if (!to.flush()) return output_unwritable();
  if (in.ended_at_ctrl_z()) {
    if (!copy_from_ctrl_z(message_path, ctrl_z_from, out, read_failed)) return output_unwritable();
    if (read_failed) return message_unreadable();
  }
  // What was passed over unread must still be what the extraction read.
  if (skipped && file_identity(message_path) != known->identity) return rewrite_status::no_block;
  return rewrite_status::written;
}

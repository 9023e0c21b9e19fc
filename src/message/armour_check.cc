#include "message/armour_check.h"

#include <optional>

#include "armour_lines.h"
#include "platform/files.h"

namespace {

namespace al = armour_lines;

al::label label_of(armour_kind kind) {
  switch (kind) {
    case armour_kind::message:
      return al::label::message;
    case armour_kind::signed_message:
      return al::label::signed_message;
    case armour_kind::public_key:
      break;
  }
  return al::label::public_key;
}

// Meets the kind's BEGIN line, then follows its block to its END line; only
// the start of a long line is kept, which is all an armour line needs.
class mark_finder {
 public:
  explicit mark_finder(armour_kind kind) : wanted_(label_of(kind)) {}

  // LF, CR LF and CR alone each end a line, as every text SEALKIT reads.
  void feed(std::string_view bytes) {
    for (char c : bytes) {
      const bool lf_of_crlf = c == '\n' && after_cr_;
      after_cr_ = c == '\r';
      if (lf_of_crlf) continue;
      if (c == '\n' || c == '\r') {
        end_line();
      } else if (line_.size() <= longest) {
        line_ += c;
      }
    }
  }
  bool found() {
    end_line();
    return found_;
  }

 private:
  static constexpr std::size_t longest = 80;

  void end_line() {
    const bool whole = line_.size() <= longest;
    if (block_ && !found_) {
      found_ = whole ? block_->line(line_).ends_block : block_->long_line_ends_block(line_);
    } else if (!block_ && whole) {
      const al::armour_line begin = al::begin_line(line_);
      if (begin.is == wanted_) block_.emplace(begin);
    }
    line_.clear();
  }

  al::label wanted_;
  std::optional<al::block_watch> block_;
  bool found_ = false;
  std::string line_;
  bool after_cr_ = false;
};

}  // namespace

bool holds_armour_block(std::string_view text, armour_kind kind) {
  mark_finder finder(kind);
  finder.feed(text);
  return finder.found();
}

bool file_holds_armour_block(const std::string& path, armour_kind kind) {
  const platform::result<unique_fd> fd = open_for_reading(path);
  if (!fd) return false;
  text_reader reader(fd->get());
  mark_finder finder(kind);
  std::string piece;
  while (reader.read_chunk(piece, 64 * 1024)) finder.feed(piece);
  return !reader.failed() && finder.found();
}

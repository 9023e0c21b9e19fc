#include "message/armour_check.h"

#include <array>

#include "platform/files.h"

namespace {

// The lines to meet, in order.
std::array<std::string_view, 3> marks(armour_kind kind) {
  switch (kind) {
    case armour_kind::message:
      return {"-----BEGIN PGP MESSAGE-----", "-----END PGP MESSAGE-----", ""};
    case armour_kind::signed_message:
      return {"-----BEGIN PGP SIGNED MESSAGE-----", "-----BEGIN PGP SIGNATURE-----",
              "-----END PGP SIGNATURE-----"};
    case armour_kind::public_key:
      break;
  }
  return {"-----BEGIN PGP PUBLIC KEY BLOCK-----", "-----END PGP PUBLIC KEY BLOCK-----", ""};
}

// Meets the marks line by line; a line longer than any mark is no mark, so
// only a short prefix of each line is kept.
class mark_finder {
 public:
  explicit mark_finder(armour_kind kind) : marks_(marks(kind)) {}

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
    return next_ == marks_.size() || marks_[next_].empty();
  }

 private:
  static constexpr std::size_t longest = 40;

  void end_line() {
    std::string_view line = line_;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (next_ < marks_.size() && !marks_[next_].empty() && line == marks_[next_]) ++next_;
    line_.clear();
  }

  std::array<std::string_view, 3> marks_;
  std::size_t next_ = 0;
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

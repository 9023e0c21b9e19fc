#include "listing/key_index.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "listing/colon_keys.h"
#include "listing/file_pieces.h"
#include "listing/key_match.h"
#include "platform/files.h"

namespace {

// The letter case folding of user ID matching (key_match.cc), as a table.
std::array<unsigned char, 256> fold_table() {
  std::array<unsigned char, 256> to{};
  for (int c = 0; c < 256; ++c) to[c] = static_cast<unsigned char>(std::tolower(c));
  return to;
}

// gpg writes these bytes of a user ID as escapes ("\x3a", "\n"), so a
// pattern holding one is not found in the raw lines.
bool escaped_by_gpg(unsigned char c) { return c < 0x20 || c == 0x7f || c == ':' || c == '\\'; }

// A case-insensitive search for one pattern. Candidates are found 16
// positions at a time by the pattern's first and last bytes; each is then
// compared whole.
class folded_search {
 public:
  folded_search(std::string_view pattern, const std::array<unsigned char, 256>& fold)
      : fold_(fold) {
    for (char c : pattern) pattern_.push_back(static_cast<char>(fold[static_cast<unsigned char>(c)]));
    vector_ok_ = !pattern_.empty() && anchor(pattern_.front(), first_) && anchor(pattern_.back(), last_);
  }

  // The first place at or after from where the pattern occurs; npos if none.
  std::size_t find(std::string_view text, std::size_t from) const {
    const std::size_t m = pattern_.size();
    if (m == 0 || text.size() < m) return std::string_view::npos;
    const std::size_t last_start = text.size() - m;
    std::size_t i = from;
    if (vector_ok_) {
      using v16 = unsigned char __attribute__((vector_size(16)));
      v16 first_or, first_is, last_or, last_is;
      for (int k = 0; k < 16; ++k) {
        first_or[k] = first_.or_bits;
        first_is[k] = first_.value;
        last_or[k] = last_.or_bits;
        last_is[k] = last_.value;
      }
      const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
      while (i + 15 <= last_start) {
        v16 a, b;
        std::memcpy(&a, p + i, 16);
        std::memcpy(&b, p + i + m - 1, 16);
        const auto hit = ((a | first_or) == first_is) & ((b | last_or) == last_is);
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, 16);
        if ((halves[0] | halves[1]) != 0) {
          for (std::size_t k = 0; k < 16; ++k) {
            if (hit[k] && matches_at(text, i + k)) return i + k;
          }
        }
        i += 16;
      }
    }
    for (; i <= last_start; ++i) {
      if (matches_at(text, i)) return i;
    }
    return std::string_view::npos;
  }

 private:
  // A byte test that takes in every byte folding to c: c itself, or c
  // with or without bit 5 (letters in ASCII and most 8-bit sets).
  struct test {
    unsigned char or_bits = 0;
    unsigned char value = 0;
  };
  bool anchor(char folded, test& t) const {
    const auto c = static_cast<unsigned char>(folded);
    bool alone = true, by_bit5 = true;
    for (int b = 0; b < 256; ++b) {
      if (fold_[b] != c || b == c) continue;
      alone = false;
      if ((b | 0x20) != (c | 0x20)) by_bit5 = false;
    }
    if (alone) t = {0, c};
    else if (by_bit5) t = {0x20, static_cast<unsigned char>(c | 0x20)};
    return alone || by_bit5;
  }
  bool matches_at(std::string_view text, std::size_t at) const {
    for (std::size_t j = 0; j < pattern_.size(); ++j) {
      if (fold_[static_cast<unsigned char>(text[at + j])] != static_cast<unsigned char>(pattern_[j])) {
        return false;
      }
    }
    return true;
  }
  const std::array<unsigned char, 256>& fold_;
  std::string pattern_;
  test first_, last_;
  bool vector_ok_ = false;
};

bool starts_key(std::string_view line) { return line.starts_with("pub:") || line.starts_with("sec:"); }

// The start of the line holding offset at.
std::size_t line_start(std::string_view text, std::size_t at) {
  const auto nl = text.rfind('\n', at == 0 ? 0 : at - 1);
  return at == 0 || nl == std::string_view::npos ? 0 : nl + 1;
}

std::size_t next_line(std::string_view text, std::size_t at) {
  const auto nl = text.find('\n', at);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// Reads the one key whose lines are [from, to) and hands it to each.
void read_key(std::string_view text, std::size_t from, std::size_t to,
              const std::function<void(key_info&)>& each) {
  colon_key_reader reader(each);
  while (from < to) {
    const std::size_t end = next_line(text, from);
    std::string_view line = text.substr(from, end - from);
    if (line.ends_with('\n')) line.remove_suffix(1);
    reader.line(line);
    from = end;
  }
  reader.finish();
}

// Calls each with every key whose lines hold a place found by search, in
// listing order, each key once.
template <typename Search>
void keys_holding(std::string_view text, Search search, const std::function<void(key_info&)>& each) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t hit = search(text, from);
    if (hit == std::string_view::npos) return;
    // Back to the key's first line; a place before any key (gpg's "tru"
    // line) belongs to none.
    std::size_t start = line_start(text, hit);
    while (!starts_key(text.substr(start)) && start > 0) start = line_start(text, start - 1);
    std::size_t end = next_line(text, hit);
    if (!starts_key(text.substr(start))) {
      from = end;
      continue;
    }
    while (end < text.size() && !starts_key(text.substr(end))) end = next_line(text, end);
    read_key(text, start, end, each);
    from = end;
  }
}

}  // namespace

namespace {

// Whether pattern can be searched for in the listing's raw bytes.
bool searched_raw(const user_id_pattern& pattern, const std::array<unsigned char, 256>& fold) {
  // A key ID is searched for by its digits, which stand as they are in the
  // key's "pub" and "fpr" lines.
  const std::string_view wanted = pattern.wanted();
  bool raw = !wanted.empty();
  for (char c : wanted) {
    const auto b = static_cast<unsigned char>(c);
    if (escaped_by_gpg(b) || escaped_by_gpg(fold[b])) raw = false;
  }
  return raw;
}

// The length of the whole keys' lines at the front of text: every piece
// after the first starts at a key's first line.
std::size_t whole_keys(std::string_view text, bool more) {
  if (!more) return text.size();
  // Up to the last key that starts in the buffer: the rest of it is still
  // to come. Found from the end a line at a time, since a key is a few
  // lines: a search for each kind of first line from the end went through
  // the whole buffer for the kind a listing lacks (sec: in a public one),
  // a quarter of a run's own time on 10,000 keys.
  for (std::size_t end = text.size(); end > 0;) {
    const std::size_t newline = text.rfind('\n', end - 1);
    if (newline == std::string_view::npos) return 0;
    const std::string_view line = text.substr(newline + 1);
    if (line.starts_with("pub:") || line.starts_with("sec:")) return newline + 1;
    end = newline;
  }
  return 0;
}

bool each_listing_piece(int fd, std::uint64_t from, std::uint64_t end,
                        const std::function<void(std::string_view)>& piece) {
  return each_file_piece(fd, from, end, whole_keys, [&](std::string_view text) {
    piece(text);
    return true;
  });
}

}  // namespace

bool file_keys_matching(int fd, std::uint64_t from, std::uint64_t end, const user_id_pattern& pattern,
                        const std::function<void(key_info&)>& each) {
  if (!searched_raw(pattern, fold_table())) {
    const listing_bytes whole(fd, end);
    if (!whole.ok()) return false;
    listed_keys_matching(whole.bytes().substr(static_cast<std::size_t>(from)), pattern, each);
    return true;
  }
  std::vector<key_info> found;
  const bool read = each_listing_piece(fd, from, end, [&](std::string_view piece) {
    listed_keys_matching(piece, pattern, [&](key_info& key) { found.push_back(std::move(key)); });
  });
  if (!read) return false;
  for (key_info& key : found) each(key);
  return true;
}

bool file_key_by_fingerprint(int fd, std::uint64_t from, std::uint64_t end,
                             std::string_view fingerprint, std::optional<key_info>& found) {
  found.reset();
  std::optional<key_info> first;
  const bool read = each_listing_piece(fd, from, end, [&](std::string_view piece) {
    if (!first) first = listed_key_by_fingerprint(piece, fingerprint);
  });
  if (read) found = std::move(first);
  return read;
}

void listed_keys_matching(std::string_view listing, const user_id_pattern& pattern,
                          const std::function<void(key_info&)>& each) {
  auto matching = [&](key_info& key) {
    if (key_matches(key, pattern)) each(key);
  };
  const auto fold = fold_table();
  const std::string_view wanted = pattern.wanted();
  if (!searched_raw(pattern, fold)) {
    read_key(listing, 0, listing.size(), matching);
    return;
  }
  const folded_search search(wanted, fold);
  keys_holding(listing, [&](std::string_view text, std::size_t from) { return search.find(text, from); },
               matching);
}

bool gpg_search_finds_all(const user_id_pattern& pattern) {
  if (pattern.text().empty()) return false;
  if (pattern.names_key()) {
    const std::size_t digits = pattern.wanted().size();
    return digits == 8 || digits == 16 || digits == 40;
  }
  // gpg folds only ASCII letters: every byte that matches a pattern byte
  // here must be one it matches too.
  const auto fold = fold_table();
  for (char c : pattern.text()) {
    const auto p = static_cast<unsigned char>(c);
    for (int b = 0; b < 256; ++b) {
      if (b == p || fold[b] != fold[p]) continue;
      const bool ascii_pair = (p | 0x20) >= 'a' && (p | 0x20) <= 'z' && (b ^ 0x20) == p;
      if (!ascii_pair) return false;
    }
  }
  return true;
}

std::optional<key_info> listed_key_by_fingerprint(std::string_view listing,
                                                  std::string_view fingerprint) {
  std::optional<key_info> found;
  if (fingerprint.empty()) return found;
  auto take = [&](key_info& key) {
    if (found) return;
    bool match = key.fingerprint == fingerprint || key.key_id == fingerprint;
    for (const auto& sub : key.subkeys) match = match || sub.fingerprint == fingerprint || sub.key_id == fingerprint;
    if (match) found = std::move(key);
  };
  keys_holding(
      listing,
      [&](std::string_view text, std::size_t from) {
        if (found || from >= text.size()) return std::string_view::npos;
        return text.find(fingerprint, from);
      },
      take);
  return found;
}

listing_bytes::listing_bytes(int fd, std::uint64_t end) : bytes_(static_cast<std::size_t>(end), '\0') {
  std::size_t got = 0;
  while (got < bytes_.size()) {
    const auto n = read_at(fd, bytes_.data() + got, bytes_.size() - got, got);
    if (!n || *n == 0) {
      bytes_.clear();
      failed_ = true;
      return;
    }
    got += *n;
  }
}

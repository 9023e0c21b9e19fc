#include "text_lines.h"

std::size_t line_end_decoder::decode(char* bytes, std::size_t n,
                                     std::vector<std::uint32_t>* dropped) {
  if (ended_) return 0;
  if (const void* z = std::memchr(bytes, ctrl_z, n)) {
    // Nothing after it is part of the file.
    n = static_cast<std::size_t>(static_cast<const char*>(z) - bytes);
    ended_ = true;
  }
  const char* r = bytes;
  const char* const stop = bytes + n;
  if (r < stop) {
    // The LF of a CR LF whose CR ended the last piece: that line end is given.
    if (after_cr_ && *r == '\n') {
      ++r;
      if (dropped) dropped->push_back(0);
    }
    after_cr_ = false;
  }
  char* w = bytes;
  // Whole runs without a CR move at once; a text with LF ends only is passed
  // over by one memchr.
  while (r < stop) {
    const char* cr =
        static_cast<const char*>(std::memchr(r, '\r', static_cast<std::size_t>(stop - r)));
    const char* upto = cr ? cr : stop;
    const std::size_t run = static_cast<std::size_t>(upto - r);
    if (w != r) std::memmove(w, r, run);
    w += run;
    if (!cr) break;
    *w++ = '\n';
    r = cr + 1;
    if (r == stop) {
      // Whether an LF follows shows only with the next piece.
      after_cr_ = true;
      break;
    }
    if (*r == '\n') {
      ++r;
      if (dropped) dropped->push_back(static_cast<std::uint32_t>(w - bytes));
    }
  }
  return static_cast<std::size_t>(w - bytes);
}


text_line line_at(std::string_view input, std::size_t at) {
  const std::string_view rest = input.substr(at);
  const char* const p = rest.data();
  const char* const end = p + rest.size();
  const char* e = line_end_in(p, end);
  if (!e) return {rest, {}};
  const auto length = static_cast<std::size_t>(e - p);
  return {rest.substr(0, length), rest.substr(length, static_cast<std::size_t>(after_line_end(e, end) - e))};
}

#include "screens/notice.h"

#include "console/console.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The column after the blanks when they start at column (0-based) at.
std::size_t after_blanks(std::string_view blanks, std::size_t at) {
  for (char c : blanks) at = c == '\t' ? (at / 8 + 1) * 8 : at + 1;
  return at;
}

// Where a word too wide for a whole line is cut: after a '/' when that
// keeps at least half the line, else at the width; never before a UTF-8
// continuation byte, so that no letter is cut in two.
std::size_t cut_point(std::string_view word, std::size_t width) {
  std::size_t cut = width;
  for (std::size_t i = width; i > width / 2; --i) {
    if (word[i - 1] == '/') {
      cut = i;
      break;
    }
  }
  while (cut > 1 && is_continuation(word[cut])) --cut;
  return cut;
}

// The columns text takes from a line's start.
std::size_t columns_of(std::string_view text) {
  std::size_t at = 0;
  for (char c : text) at = c == '\t' ? (at / 8 + 1) * 8 : at + 1;
  return at;
}

// Where a full line is better ended: after its last sentence ("... undoes."
// and the like stay whole on the next line) when that keeps the line at
// least half full; npos for the line as it is.
std::size_t sentence_end_in(const std::string& line, std::size_t width) {
  for (std::size_t i = line.size(); i-- > 1;) {
    if (!is_blank(line[i]) || line[i - 1] != '.') continue;
    if (columns_of(std::string_view(line).substr(0, i)) < (width + 1) / 2) return std::string::npos;
    return i;
  }
  return std::string::npos;
}

void split_paragraph(std::string_view text, std::size_t width, std::vector<std::string>& lines) {
  std::string line;
  std::size_t column = 0;  // where the line ends on the screen
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t blanks_from = pos;
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    const std::string_view blanks = text.substr(blanks_from, pos - blanks_from);
    const std::size_t word_from = pos;
    while (pos < text.size() && !is_blank(text[pos])) ++pos;
    std::string_view word = text.substr(word_from, pos - word_from);
    if (word.empty()) break;  // blanks at the end show nothing
    // Columns count from the line's start, where the line is shown.
    if (const std::size_t at = after_blanks(blanks, column); at + word.size() <= width) {
      line.append(blanks);
      line.append(word);
      column = at + word.size();
      continue;
    }
    if (!line.empty()) {
      // The sentence the line ends in goes on with this word, if they fit.
      const std::size_t end = sentence_end_in(line, width);
      if (end != std::string::npos) {
        std::size_t from = end;
        while (from < line.size() && is_blank(line[from])) ++from;
        std::string carry = line.substr(from);
        const std::size_t at = after_blanks(blanks, columns_of(carry));
        if (at + word.size() <= width) {
          line.resize(end);
          lines.push_back(std::move(line));
          line = std::move(carry);
          line.append(blanks);
          line.append(word);
          column = at + word.size();
          continue;
        }
      }
      lines.push_back(std::move(line));
    }
    line.clear();
    while (word.size() > width) {
      const std::size_t cut = cut_point(word, width);
      lines.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
    }
    line.assign(word);
    column = word.size();
  }
  lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> split_notice(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    split_paragraph(text.substr(0, end), width, lines);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

std::string cut_in_middle(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  constexpr std::string_view mark = "...";
  const std::size_t keep = width - mark.size();
  std::size_t head = keep / 2;
  std::size_t tail = text.size() - (keep - head);
  while (head > 0 && is_continuation(text[head])) --head;
  while (tail < text.size() && is_continuation(text[tail])) ++tail;
  std::string cut(text.substr(0, head));
  cut += mark;
  cut += text.substr(tail);
  return cut;
}

void show_notice(std::string_view line, bool below) {
  if (below) put("\n");
  // Split after escaping, which widens each control byte to four columns.
  std::vector<std::string> rows = split_notice(outside_as_shown(line));
  // The prompt is one piece: on the last row when it fits there.
  constexpr std::string_view prompt = "Press any key.";
  if (rows.back().size() + 2 + prompt.size() <= notice_width)
    rows.back().append("  ").append(prompt);
  else
    rows.emplace_back(prompt);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) put("\n");
    put_outside(rows[i]);
  }
  read_key();
}

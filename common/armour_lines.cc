#include "armour_lines.h"

namespace armour_lines {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' ||
         c == '/';
}

// A number of digits at text[at], moved past; false when there is none. A
// huge number is kept at a bound: no message has that many parts.
bool read_number(std::string_view text, std::size_t& at, unsigned long& n) {
  const std::size_t start = at;
  n = 0;
  while (at < text.size() && is_digit(text[at])) {
    if (n < 1000000) n = n * 10 + static_cast<unsigned long>(text[at] - '0');
    ++at;
  }
  return at > start;
}

// The label text after lead, up to the first five dashes; npos when there
// are none or the label is empty.
std::size_t label_end(std::string_view line, std::string_view lead) {
  const std::size_t at = line.find(dashes, lead.size());
  return at == lead.size() ? std::string_view::npos : at;
}

}  // namespace

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || is_blank(line.back())))
    line.remove_suffix(1);
  return line;
}

armour_line read_label(std::string_view text) {
  armour_line line;
  line.text = text;
  if (text.empty()) return line;
  if (text == "MESSAGE") line.is = label::message;
  else if (text == "SIGNED MESSAGE") line.is = label::signed_message;
  else if (text == "PUBLIC KEY BLOCK") line.is = label::public_key;
  else if (text == "SIGNATURE") line.is = label::signature;
  else line.is = label::other;
  constexpr std::string_view part = "MESSAGE, PART ";
  if (line.is != label::other || !text.starts_with(part)) return line;
  std::size_t at = part.size();
  if (!read_number(text, at, line.part)) return line;
  if (at < text.size() && text[at] == '/') {
    ++at;
    if (!read_number(text, at, line.parts)) {
      line.part = 0;
      return line;
    }
  }
  if (at != text.size()) {
    line.part = line.parts = 0;
    return line;
  }
  line.is = label::message_part;
  return line;
}

armour_line begin_line(std::string_view line) {
  line = trim_line(line);
  if (!line.starts_with(begin_lead)) return {};
  const std::size_t end = label_end(line, begin_lead);
  if (end == std::string_view::npos || end + dashes.size() != line.size()) return {};
  return read_label(line.substr(begin_lead.size(), end - begin_lead.size()));
}

bool is_end_line(std::string_view line) { return line.starts_with("-----END "); }

armour_line end_line(std::string_view line) {
  if (!is_end_line(line)) return {};
  line = trim_line(line);
  armour_line end;
  if (line.starts_with(end_lead)) {
    const std::size_t stop = label_end(line, end_lead);
    if (stop != std::string_view::npos)
      end = read_label(line.substr(end_lead.size(), stop - end_lead.size()));
  }
  // An END line all the same, whatever its label.
  if (!end) end = {label::other, {}, 0, 0};
  return end;
}

bool has_base64_body(const armour_line& begin) {
  return begin && begin.is != label::signed_message;
}

bool closes(const armour_line& begin, const armour_line& end) {
  if (!begin || !end) return false;
  if (begin.is != label::message_part) return true;
  return begin.parts != 0 && end.is == label::message_part && end.parts == begin.parts &&
         end.part == end.parts;
}

bool is_header_line(std::string_view line) {
  line = trim_line(line);
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (colon + 1 < line.size() && line[colon + 1] != ' ') return false;
  for (char c : line.substr(0, colon))
    if (is_blank(c)) return false;
  return true;
}

bool is_base64_line(std::string_view line) {
  line = trim_line(line);
  if (line.empty()) return false;
  for (char c : line)
    if (!is_base64_char(c) && c != '=') return false;
  return true;
}

bool is_checksum_line(std::string_view line) {
  line = trim_line(line);
  if (line.size() != 5 || line[0] != '=') return false;
  for (char c : line.substr(1))
    if (!is_base64_char(c)) return false;
  return true;
}

block_watch::block_watch(const armour_line& begin, bool parts_as_one)
    : begin_(begin),
      in_signature_(begin.is != label::signed_message),
      in_headers_(has_base64_body(begin)) {
  begin_.text = {};  // what it points into may go
  if (!parts_as_one && begin_.is == label::message_part) begin_.is = label::other;
}

bool block_watch::long_line_ends_block(std::string_view start) {
  in_headers_ = false;
  return in_signature_ && closes(begin_, end_line(start));
}

block_watch::verdict block_watch::line(std::string_view line) {
  verdict v;
  if (in_headers_ && !is_header_line(line)) {
    in_headers_ = false;
    v.blank_missing = is_base64_line(line);
  }
  if (line.empty() || line.front() != '-') return v;
  const armour_line begin = begin_line(line);
  if (!in_signature_) {
    if (begin.is == label::signature) {
      in_signature_ = true;
      in_headers_ = true;
    }
    return v;
  }
  // A BEGIN line inside the block (the next part of a message) has its
  // headers too.
  if (has_base64_body(begin)) in_headers_ = true;
  v.ends_block = closes(begin_, end_line(line));
  return v;
}

std::string begin_text(std::string_view label_text) {
  return std::string(begin_lead) + std::string(label_text) + std::string(dashes);
}

std::string end_text(std::string_view label_text) {
  return std::string(end_lead) + std::string(label_text) + std::string(dashes);
}

}  // namespace armour_lines

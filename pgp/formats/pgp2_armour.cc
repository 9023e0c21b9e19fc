/*
 * Converts between armoured text and binary data, and joins a message cut into numbered parts.
 * Reading goes from trimmed lines to a block_body of radix-64 text and checksum, then through
 * decoded_body, which decodes the text and compares the CRC-24. Joining gathers the text of the
 * parts into one block_body, sends it through that same check once, and writes the result out
 * again as a single block.
 */
#include "formats/pgp2_armour.h"

#include <array>

#include "armour_lines.h"
#include "base/exit_codes.h"
#include "formats/armour_blocks.h"

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  const auto at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

namespace al = armour_lines;

failure bad(std::string why) { return failure{exit_bad_file, std::move(why)}; }

// The lines of text, line ends (LF, CR LF or CR alone) removed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const text_line line = line_at(text, at);
    lines.push_back(al::trim_line(line.text));
    // Steps by the untrimmed line and its line end, since the trimmed text may be shorter and
    // would leave at inside the line.
    at += line.text.size() + line.end.size();
  }
  return lines;
}

// Decodes radix-64 text (no line ends) onto out; false on a bad character
// or a bad length.
bool decode(std::string_view text, std::string& out) {
  unsigned value = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : text) {
    if (c == '=') {
      ++pad;
      continue;
    }
    const int s = sextet(c);
    // A letter after '=' is refused, so padding can stand only at the end.
    if (s < 0 || pad > 0) return false;
    value = (value << 6) | static_cast<unsigned>(s);
    bits += 6;
    // value gathers six bits at a time and bits counts those not yet written. "TQ==" gives 12
    // bits, 19 << 6 | 16 = 1232; 1232 >> 4 is 77, 'M', and the last 4 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return (text.size() % 4) == 0 && pad <= 2;
}

// The radix-64 text of one block's body and its checksum line (without
// the '='), from the line after BEGIN to the END line. Armour headers
// ("Name: value") up to an empty line are passed over.
struct block_body {
  std::string text;
  std::string checksum;
  bool ended = false;
};

block_body body_of(const std::vector<std::string_view>& lines) {
  block_body body;
  std::size_t i = 1;  // after the BEGIN line
  while (i < lines.size() && al::is_header_line(lines[i])) ++i;
  while (i < lines.size() && lines[i].empty()) ++i;
  for (; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (al::is_end_line(line)) {
      body.ended = true;
      break;
    }
    if (line.empty()) continue;
    // Dropping the '=' leaves the four characters that decode to the CRC's three bytes; left in,
    // it would count as padding before them and decode would refuse the line.
    if (al::is_checksum_line(line)) body.checksum = std::string(line.substr(1));
    else body.text.append(line);
  }
  return body;
}

result<std::string> decoded_body(const block_body& body) {
  if (!body.ended) return bad("it has no END line");
  std::string data;
  if (!decode(body.text, data)) return bad("bad base64");
  if (!body.checksum.empty()) {
    std::string sum;
    if (!decode(body.checksum, sum) || sum.size() != 3) return bad("bad checksum line");
    const std::uint32_t want = (static_cast<std::uint32_t>(static_cast<unsigned char>(sum[0])) << 16) |
                               (static_cast<std::uint32_t>(static_cast<unsigned char>(sum[1])) << 8) |
                               static_cast<unsigned char>(sum[2]);
    if (crc24(data) != want) return bad("bad checksum");
  }
  return data;
}

std::string encode(std::string_view data) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
  }
  if (i < data.size()) {
    // One or two bytes are left: one gives two characters and "==", two give three and "=", so the
    // length stays a multiple of four, as decode requires.
    const bool two = i + 1 < data.size();
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (two ? static_cast<unsigned char>(data[i + 1]) << 8 : 0u);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(two ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace

std::uint32_t crc24(std::string_view data) {
  std::uint32_t crc = 0xB704CE;
  for (char c : data) {
    // Each byte enters at bits 16 to 23. A bit shifted up to 24 is cleared again by the XOR, as
    // the polynomial has bit 24 set, so crc stays within 24 bits.
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

result<std::string> dearmour(std::string_view block) {
  const auto lines = lines_of(block);
  if (lines.empty() || !al::begin_line(lines.front())) return bad("no BEGIN line");
  return decoded_body(body_of(lines));
}

std::string armour(std::string_view kind, std::string_view data) {
  std::string out = al::begin_text(kind) + "\n\n";
  const std::string text = encode(data);
  for (std::size_t i = 0; i < text.size(); i += 64) out.append(text.substr(i, 64)).push_back('\n');
  const std::uint32_t crc = crc24(data);
  const char sum[3] = {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                       static_cast<char>(crc)};
  out.append("=").append(encode(std::string_view(sum, 3))).append("\n");
  out.append(al::end_text(kind) + "\n");
  return out;
}

std::optional<part_number> message_part(std::string_view kind) {
  const al::armour_line part = al::read_label(kind);
  if (part.is != al::label::message_part || part.part < 1 || part.part > part.parts ||
      part.parts > 9999)
    return std::nullopt;
  // The limit of 9999 on the count bounds the number too, so neither cast to int loses anything.
  return part_number{static_cast<int>(part.part), static_cast<int>(part.parts)};
}

result<std::string> join_parts(const std::vector<std::string_view>& parts) {
  block_body joined;
  int count = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto lines = lines_of(parts[i]);
    std::optional<part_number> part;
    if (!lines.empty()) part = message_part(al::begin_line(lines.front()).text);
    if (!part) return bad("part " + std::to_string(i + 1) + " is not a part of a message");
    if (i == 0) count = part->count;
    // With the number tied to the position, a repeated or swapped part fails here: parts 2, 1 stop
    // at i = 0, as 2 is not 1. A part that states another count fails too.
    if (part->count != count || part->number != static_cast<int>(i) + 1) {
      return bad("the parts are not 1 to " + std::to_string(count) + " in order");
    }
    block_body body = body_of(lines);
    if (!body.ended) return bad("part " + std::to_string(i + 1) + " has no END line");
    // Joined as text, not decoded part by part: a part need not end on a group of four characters,
    // and the checksum covers the whole.
    joined.text += body.text;
    if (!body.checksum.empty()) joined.checksum = body.checksum;
  }
  // Parts missing at the end pass the loop: part 1 of 2 alone is caught only here.
  if (static_cast<int>(parts.size()) != count) {
    return bad(std::to_string(parts.size()) + " of its " + std::to_string(count) + " parts are there");
  }
  // decoded_body refuses a body not marked as ended; the END line of each part was checked above.
  joined.ended = true;
  const auto data = decoded_body(joined);
  if (!data) return bad("the joined parts are damaged");
  return armour("MESSAGE", *data);
}

// Fuzz target: extraction of any message against a plain model of the rules
// that holds the whole text in memory, and the block reader at a read size
// the input picks against a plain text conversion.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/armour.h"
#include "message/block_reader.h"

namespace {

// The bytes as a text-file read gives them: CR LF and CR alone are LF,
// Ctrl-Z ends.
std::string as_text(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == 0x1A) break;
    if (c == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
      c = '\n';
    }
    text += c;
  }
  return text;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// "Word: value" or "Word:", trailing blanks and tabs aside.
bool armour_header(std::string_view line) {
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (colon + 1 < line.size() && line[colon + 1] != ' ') return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (blank(line[i])) return false;
  return true;
}

bool base64(std::string_view line) {
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  if (line.empty()) return false;
  for (char c : line)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
      return false;
  return true;
}

// The label of a BEGIN line ("-----BEGIN PGP ", a label, the first five
// dashes after it, then blanks alone), or empty.
std::string_view begin_label(std::string_view line) {
  const std::string_view lead = "-----BEGIN PGP ";
  if (!line.starts_with(lead)) return {};
  const std::size_t dashes = line.find("-----", lead.size());
  if (dashes == std::string_view::npos || dashes == lead.size()) return {};
  for (char c : line.substr(dashes + 5))
    if (!blank(c)) return {};
  return line.substr(lead.size(), dashes - lead.size());
}

// What the armour file must hold, or false for a message without a block.
bool model(std::string_view text, std::string& armour) {
  std::size_t at = 0;
  std::size_t header = std::string_view::npos;
  std::string_view chunk;
  while (at < text.size()) {
    std::size_t n = text.size() - at < 79 ? text.size() - at : 79;
    std::size_t nl = text.substr(at, n).find('\n');
    if (nl != std::string_view::npos) n = nl + 1;
    chunk = text.substr(at, n);
    header = find_armour_header(chunk);
    if (header != std::string_view::npos) break;
    at += n;
  }
  if (header == std::string_view::npos) return false;
  std::string prefix(chunk.substr(0, header));
  std::string bare = prefix;
  while (!bare.empty() && blank(bare.back())) bare.pop_back();
  armour.assign(chunk.substr(header));
  at += chunk.size();
  bool line_start = chunk.back() == '\n';
  // After a BEGIN line of base64, until the body: a base64 line where the
  // blank line should be gets the blank line in front.
  bool in_headers = !chunk.substr(header).starts_with("-----BEGIN PGP SIGNED");
  // A clear-signed text's BEGIN lines count from its signature's on.
  bool in_signature = in_headers;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(at, end - at);
    at = end;
    if (!line_start) {
      armour.append(line);
      line_start = true;
      continue;
    }
    std::string_view content = line;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    std::size_t cut = 0;
    if (!prefix.empty()) {
      if (line.starts_with(prefix))
        cut = prefix.size();
      else if (content == bare)
        cut = bare.size();
    }
    line.remove_prefix(cut);
    content.remove_prefix(cut);
    // A line is judged when it is shorter than the longest armour line.
    if (content.size() < 512) {
      if (in_headers && !armour_header(content)) {
        in_headers = false;
        if (base64(content)) armour += '\n';
      }
      const std::string_view label = begin_label(content);
      if (!in_signature) {
        if (label == "SIGNATURE") in_signature = in_headers = true;
      } else if (!label.empty() && label != "SIGNED MESSAGE") {
        in_headers = true;
      }
    } else {
      in_headers = false;
    }
    armour.append(line);
  }
  return true;
}

std::string read_all(const std::string& path) {
  std::string content;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    std::fclose(f);
  }
  return content;
}

void write_all(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// One folder for the whole run, removed at its end. Never destroyed, so the
// removal at exit can still name it.
const std::string& folder() {
  static const std::string* path = [] {
    char pattern[] = "/tmp/sealkit-armour-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] {
      ::unlink((folder() + "/message").c_str());
      ::unlink((folder() + "/sealkit.tmp").c_str());
      ::unlink((folder() + "/text").c_str());
      ::rmdir(folder().c_str());
    });
    return made;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string message = folder() + "/message";
  const std::string armour = folder() + "/sealkit.tmp";
  write_all(message, bytes);

  // Extraction against the model.
  std::string expected;
  const bool has_block = model(as_text(bytes), expected);
  const auto r = extract_armour(message, armour);
  if (!r) std::abort();
  if (has_block) {
    if (r->status != armour_status::copied || read_all(armour) != expected) std::abort();
  } else {
    if (r->status != armour_status::no_block || ::access(armour.c_str(), F_OK) == 0) std::abort();
  }

  // D's first readable block is the same cut, ended at its END line; the
  // block's text put in its place is written whenever the block is there.
  const std::string text_file = folder() + "/text";
  write_all(text_file, "T\n");
  const auto first = extract_readable_block(message, armour, 0);
  if (!first) std::abort();
  const bool first_copied = first->status == armour_status::copied;
  if (first_copied) {
    if (!has_block) std::abort();
    const std::string block = read_all(armour);
    const bool first_is_key = expected.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----");
    if (!first_is_key && !expected.starts_with(block)) std::abort();
  }
  {
    // Passing over the block at the place the extraction found writes the
    // same reply as reading it again; a block copied is always placed,
    // whatever the line ends and wherever a Ctrl-Z stands.
    if (first_copied && first->place.identity.empty()) std::abort();
    const std::string out = folder() + "/out";
    // A place whose end is put at the block's start brings the block back
    // into the reply when, and only when, the merge took the place.
    block_place at_start = first->place;
    at_start.end_at = at_start.header_at;
    const block_place* places[] = {nullptr, &first->place, &at_start};
    std::string written[3];
    for (int placed = 0; placed < 3; ++placed) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) std::abort();
      const auto w = write_with_block_replaced(message, 0, text_file, fd, {"text", "out"}, "\n",
                                               places[placed]);
      ::close(fd);
      if (!w || (*w == rewrite_status::written) != first_copied) std::abort();
      written[placed] = read_all(out);
      ::unlink(out.c_str());
    }
    if (written[0] != written[1]) std::abort();
    if (first_copied && written[2].size() <= written[1].size()) std::abort();
  }

  // The reader at a small read size and lookahead of the input's choosing,
  // which knows the byte each character of the text was read from.
  if (size > 0) {
    std::vector<std::size_t> places;
    std::size_t raw = 0;
    for (; raw < size && bytes[raw] != 0x1A; ++raw) {
      places.push_back(raw);
      if (bytes[raw] == '\r' && raw + 1 < size && bytes[raw + 1] == '\n') ++raw;
    }
    std::size_t block = 1 + data[0] % 7;
    std::size_t want = 1 + (size > 1 ? data[1] % 90 : 0);
    int fd = ::open(message.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    block_reader in(fd, block);
    std::string text;
    for (;;) {
      if (!in.fill(want)) std::abort();
      std::string_view d = in.data();
      const std::optional<std::uint64_t> at = in.file_offset();
      if (!at) std::abort();
      if (d.empty()) {
        // Past the last byte read, an LF after a CR still unread or not.
        if (*at != raw && !(*at + 1 == raw && raw >= 2 && bytes[raw - 1] == '\n' &&
                            bytes[raw - 2] == '\r'))
          std::abort();
        break;
      }
      if (*at != places[text.size()]) std::abort();
      std::size_t n = d.size() < want ? d.size() : want;
      text.append(d.substr(0, n));
      in.consume(n);
    }
    ::close(fd);
    if (text != as_text(bytes)) std::abort();
  }
  return 0;
}

// Fuzz target: the same bytes go to the front end's block extraction and to
// the PGP command's armour reader, and both must end the block they read at
// the same line. Inputs where the two programs differ by design are passed
// over: a BEGIN line that does not start its line (the front end finds
// quoted blocks, the PGP command does not), one longer than a chunk of the
// front end's reads, a first block of a label only the PGP command acts on
// or a multi-part message (the front end takes its parts as one block), and
// what follows a Ctrl-Z (no text to the front end).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "armour_lines.h"
#include "formats/armour_blocks.h"
#include "message/armour.h"

namespace {

// Each line of text, LF, CR LF and CR alone each ending one, as LF; empty
// lines left out (the front end puts back a blank line the headers lack).
std::string lines_without_empty(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const text_line line = line_at(text, at);
    at += line.text.size() + line.end.size();
    if (line.text.empty()) continue;
    out.append(line.text).push_back('\n');
  }
  return out;
}

bool comparable(std::string_view input) {
  for (std::size_t at = 0; at < input.size();) {
    const text_line line = line_at(input, at);
    at += line.text.size() + line.end.size();
    if (line.text.find(armour_lines::begin_lead, 1) != std::string_view::npos) return false;
    if (line.text.starts_with(armour_lines::begin_lead) && line.text.size() >= 78) return false;
  }
  return true;
}

std::string read_path(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\x1A'));
  if (!comparable(input)) return 0;

  static const std::string dir = [] {
    char name[] = "/tmp/armour-agree-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  const std::string message = dir + "/message";
  const std::string armour = dir + "/armour";
  {
    const int fd = open(message.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    if (!input.empty() && write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
      std::abort();
    close(fd);
  }

  // The PGP command's blocks: the first it would decrypt or check, after
  // key blocks only.
  std::vector<armour_span> spans;
  {
    const int fd = open(message.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    auto found = find_armour(fd, 1 + size % 61);
    if (!found) std::abort();
    spans = std::move(found->blocks);
    close(fd);
  }
  const armour_span* first = nullptr;
  for (const armour_span& span : spans) {
    if (span.kind == "PUBLIC KEY BLOCK") continue;
    if (span.kind != "MESSAGE" && span.kind != "SIGNED MESSAGE") return 0;
    first = &span;
    break;
  }

  const auto cut = extract_readable_block(message, armour, 0);
  if (!cut) std::abort();
  if (!first) {
    if (cut->status != armour_status::no_block) std::abort();
    return 0;
  }
  if (cut->status != armour_status::copied) std::abort();
  const std::string front_end = lines_without_empty(read_path(armour));
  unlink(armour.c_str());
  const std::string pgp =
      lines_without_empty(input.substr(first->begin, first->end - first->begin));
  if (front_end != pgp) std::abort();
  return 0;
}

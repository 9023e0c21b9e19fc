// Fuzz target: extraction of any message against a plain model of the rules
// that holds the whole text in memory, and the block reader at a read size
// the input picks against a plain text conversion.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message/armour.h"
#include "message/block_reader.h"

namespace {

// The bytes as a text-file read gives them: CR LF is LF, Ctrl-Z ends.
std::string as_text(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == 0x1A) break;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += c;
  }
  return text;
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
  while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.pop_back();
  armour.assign(chunk.substr(header));
  at += chunk.size();
  bool line_start = chunk.back() == '\n';
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(at, end - at);
    if (line_start && !prefix.empty()) {
      std::string_view body = line;
      if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
      if (line.starts_with(prefix))
        line.remove_prefix(prefix.size());
      else if (body == bare)
        line.remove_prefix(bare.size());
    }
    armour.append(line);
    line_start = true;
    at = end;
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
  armour_result r = extract_armour(message, armour);
  if (has_block) {
    if (r.status != armour_status::copied || read_all(armour) != expected) std::abort();
  } else {
    if (r.status != armour_status::no_block || ::access(armour.c_str(), F_OK) == 0) std::abort();
  }

  // The reader at a small read size and lookahead of the input's choosing.
  if (size > 0) {
    std::size_t block = 1 + data[0] % 7;
    std::size_t want = 1 + (size > 1 ? data[1] % 90 : 0);
    int fd = ::open(message.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    block_reader in(fd, block);
    std::string text;
    for (;;) {
      if (!in.fill(want)) std::abort();
      std::string_view d = in.data();
      if (d.empty()) break;
      std::size_t n = d.size() < want ? d.size() : want;
      text.append(d.substr(0, n));
      in.consume(n);
    }
    ::close(fd);
    if (text != as_text(bytes)) std::abort();
  }
  return 0;
}

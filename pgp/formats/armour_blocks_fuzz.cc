// Fuzz target for the armour splitter: the blocks found in memory and
// those found reading the same bytes from a file must agree, and each
// block must be the input's own bytes from its BEGIN line on. The file is
// read in small pieces, so that lines run across them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "formats/armour_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<armour_block> blocks = split_armour(input);

  static const int fd = memfd_create("armour", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  std::vector<armour_span> spans;
  std::uint64_t read_size = 0;
  const std::size_t piece = 1 + size % 97;
  if (!find_armour(fd, spans, read_size, piece)) std::abort();
  if (read_size != size || spans.size() != blocks.size()) std::abort();

  std::uint64_t after_last = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const armour_span& span = spans[i];
    if (span.begin < after_last || span.end <= span.begin || span.end > size) std::abort();
    after_last = span.end;
    if (span.kind != blocks[i].kind) std::abort();
    std::string text(input.substr(span.begin, span.end - span.begin));
    if (!text.ends_with('\n')) text += '\n';
    if (text != blocks[i].text) std::abort();
    if (!text.starts_with("-----BEGIN PGP ")) std::abort();
    // A block starts its line.
    if (span.begin > 0 && input[span.begin - 1] != '\n') std::abort();
  }
  return 0;
}

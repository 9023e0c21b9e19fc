// Fuzz target for the armour splitter: the blocks found in memory and
// those found reading the same bytes from a file must agree, also on
// which need mending, and each block must be the input's own bytes from
// its BEGIN line on. The file is read in small pieces, so that lines (and
// CR LF pairs) run across them. A mended block has LF line ends only, and
// a block that needs no mending is mended into itself with LF line ends.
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
  const std::size_t piece = 1 + size % 97;
  const auto found = find_armour(fd, piece);
  if (!found) std::abort();
  const std::vector<armour_span>& spans = found->blocks;
  if (found->size != size || spans.size() != blocks.size()) std::abort();

  std::uint64_t after_last = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const armour_span& span = spans[i];
    if (span.begin < after_last || span.end <= span.begin || span.end > size) std::abort();
    after_last = span.end;
    if (span.kind != blocks[i].kind || span.mend != blocks[i].mend) std::abort();
    std::string text(input.substr(span.begin, span.end - span.begin));
    if (!text.ends_with('\n') && !text.ends_with('\r')) text += '\n';
    if (text != blocks[i].text) std::abort();
    if (!text.starts_with("-----BEGIN PGP ")) std::abort();
    // A block starts its line.
    if (span.begin > 0 && input[span.begin - 1] != '\n' && input[span.begin - 1] != '\r') {
      std::abort();
    }
    const std::string mended = mended_block(text);
    if (mended.find('\r') != std::string::npos || !mended.ends_with('\n')) std::abort();
    if (!span.mend) {
      std::string lf;
      for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r') lf += text[at];
        else if (at + 1 == text.size() || text[at + 1] != '\n') std::abort();  // a CR alone
      }
      if (mended != lf) std::abort();
    }
  }
  return 0;
}

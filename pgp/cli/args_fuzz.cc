// Fuzz target for sealkit-pgp's argument parser: the input is the
// argument list, arguments separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  if (size > 0) args.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') args.emplace_back();
    else args.back() += static_cast<char>(data[i]);
  }
  const auto parsed = parse_arguments(args);
  // A request, or one error line (not empty, one line) with exit 5.
  if (!parsed) {
    const failure& why = parsed.why();
    if (why.line.empty() || why.line.find('\n') != std::string::npos || why.code != 5) std::abort();
  } else if (is_clear_sign(*parsed) && (parsed->encrypt || !parsed->sign)) {
    std::abort();
  }
  return 0;
}

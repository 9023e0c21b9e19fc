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
  const parse_result parsed = parse_arguments(args);
  // Exactly one of a request and an error line, and the line is one line.
  if (parsed.request.has_value() == !parsed.error.empty()) std::abort();
  if (parsed.error.find('\n') != std::string::npos) std::abort();
  if (parsed.request) {
    const pgp_request& r = *parsed.request;
    if (is_clear_sign(r) && (r.encrypt || !r.sign)) std::abort();
  }
  return 0;
}

// The configuration reader on any bytes: four bounded reads never overrun,
// whatever the line ends, NULs and lengths: a record within the limits or a
// reason, never both or neither.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"

namespace {

const std::string& scratch_file() {
  static const std::string path = [] {
    char name[] = "/tmp/sealkit-config-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_file();
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);

  // The file is there: it gives a record or the reason it cannot.
  result<std::optional<PathConfig>> read = load_config(path);
  if (read && !read.value()) std::abort();
  if (read) {
    const PathConfig& config = *read.value();
    for (const std::string* field :
         {&config.editor_path, &config.speller_path, &config.pgp_path, &config.keyring_path}) {
      if (field->size() > config_field_limit) std::abort();
    }
  } else if (read.why().empty()) {
    std::abort();
  }
  (void)config_path_for(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#include "config/config.h"

#include "platform/files.h"

std::string config_path_for(std::string_view program_path) {
  std::string path(program_path);
  // The rule replaces an extension's three letters; a POSIX executable has
  // none, so it is taken as if it had one.
  std::size_t slash = path.rfind('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.find('.') == std::string_view::npos) path += ".exe";
  if (path.size() >= 3) path.replace(path.size() - 3, 3, "cfg");
  return path;
}

bool load_config(const std::string& path, PathConfig& config) {
  unique_fd fd = open_for_reading(path);
  if (!fd) return false;
  text_reader reader(fd.get());
  std::string* fields[] = {&config.editor_path, &config.speller_path, &config.pgp_path,
                           &config.keyring_path};
  for (std::string* field : fields) {
    std::string chunk;
    reader.read_chunk(chunk, config_read_capacity - 1);
    if (!chunk.empty() && chunk.back() == '\n') chunk.pop_back();
    *field = std::move(chunk);
  }
  return true;
}

/*
 * Turns the four configured paths into a small text file and back. Reading and writing walk the
 * fields in the same order, because a line's position is all that tells which field it is. Reading
 * refuses an overlong line instead of cutting it. Writing fills a temporary file, closes it and
 * then renames it over the old one; the writability check tries the first part of that path
 * without touching the old content.
 */
#include "config/config.h"

#include "platform/files.h"

namespace {

failed cannot_write(const std::string& path, const std::string& why) {
  return failed{"cannot write the configuration file " + path + ": " + why};
}

}  // namespace

std::string config_path_for(std::string_view program_path) {
  std::string path(program_path);
  // The rule replaces an extension's three letters; a POSIX executable has
  // none, so it is taken as if it had one.
  std::size_t slash = path.rfind('/');
  // The dot is looked for after the last slash, so /opt/s.k/sealkit counts as having no extension
  // although its folder has a dot.
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.find('.') == std::string_view::npos) path += ".exe";
  // The guard matters for a short name that has a dot, such as "a.", which stays as it is.
  if (path.size() >= 3) path.replace(path.size() - 3, 3, "cfg");
  return path;
}

result<std::optional<PathConfig>> load_config(const std::string& path) {
  const result<unique_fd> fd = open_for_reading(path);
  if (!fd) return std::optional<PathConfig>();
  text_reader reader(fd->get());
  PathConfig config;
  std::string* fields[] = {&config.editor_path, &config.speller_path, &config.pgp_path,
                           &config.keyring_path};
  int line_number = 0;
  for (std::string* field : fields) {
    ++line_number;
    // One more than a field holds: a line that fills the field exactly is
    // still whole when that one is its line end or nothing (the file's end).
    std::string line;
    // The limit is 59, so up to 60 characters are asked for. 59 letters and a line end fill the
    // chunk and pass; 60 letters without a line end are refused below.
    reader.read_chunk(line, config_field_limit + 1);
    if (reader.failed()) return failed{"cannot read " + path + ": " + reader.why()};
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    } else if (line.size() > config_field_limit) {
      return failed{path + " line " + std::to_string(line_number) + " is longer than " +
                    std::to_string(config_field_limit) +
                    " characters; run sealkit without a message to set it up again"};
    }
    *field = std::move(line);
  }
  return std::optional<PathConfig>(std::move(config));
}

result<> check_config_writable(const std::string& path) {
  {
    const result<unique_fd> old = open_for_append(path, false);
    // A missing old file is no obstacle; whether a new one can be made is tested next.
    if (!old && !old.missing()) return cannot_write(path, old.why());
  }
  std::string temp;
  result<unique_fd> probe = create_temp_beside(path, temp);
  if (!probe) return cannot_write(path, probe.why());
  probe->close();
  remove_file(temp);
  return done();
}

result<> write_config(const std::string& path, const PathConfig& config) {
  std::string content;
  for (const std::string* field :
       {&config.editor_path, &config.speller_path, &config.pgp_path, &config.keyring_path}) {
    content += *field;
    content += text_line_end();
  }
  std::string temp;
  result<unique_fd> fd = create_temp_beside(path, temp);
  if (!fd) return cannot_write(path, fd.why());
  result<> written = write_fully(fd->get(), content);
  // Each step runs only if the one before it succeeded. Closing before the rename lets a late
  // write error stop the old file from being replaced.
  if (written) written = fd->close();
  if (written) written = replace_file(temp, path);
  if (!written) {
    *fd = unique_fd();
    // The descriptor is released first, then the unfinished file goes; the old file has not been
    // replaced at this point.
    remove_file(temp);
    return cannot_write(path, written.why());
  }
  return done();
}

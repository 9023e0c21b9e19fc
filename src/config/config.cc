/*
 * Reads, expands, checks and writes a configuration of four lines: the editor, speller, PGP and
 * keyring paths. Nothing in the file names a field, so loading and writing must keep the same
 * order. Loading gives the lines as written; expand_config makes a separate copy with ~ and
 * variables replaced, which leaves the written form intact for notices. Writing goes through a
 * temporary file beside the target, which then takes its place. Failures come back as results that
 * carry a reason.
 */
#include "config/config.h"

#include "platform/dirs.h"
#include "platform/files.h"

namespace {

failed cannot_write(const std::string& path, const std::string& why) {
  return failed{"cannot write the configuration file " + path + ": " + why};
}

bool name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

// Makes one pass from left to right. A variable's value is added without being scanned again, so a
// "$" inside it stays literal. With home "/home/u" and ED set to "vi", "~/bin/$ED" gives
// "/home/u/bin/vi", while "~bob/x" keeps its tilde.
std::string expand_config_path(std::string_view written, variable_form form,
                               const variable_lookup& lookup, const std::string& home) {
  std::string out;
  std::size_t i = 0;
  const bool windows = form == variable_form::percent;
  if (!home.empty() && !written.empty() && written[0] == '~' &&
      (written.size() == 1 || written[1] == '/' || (windows && written[1] == '\\'))) {
    out = home;
    // "/" as home must not become "//".
    while (out.size() > 1 && (out.back() == '/' || (windows && out.back() == '\\'))) out.pop_back();
    // With "/" as home, "~/x" takes its slash from the text still to be copied and gives "/x"; a
    // lone "~" stays "/".
    if (out == "/" && written.size() > 1) out.clear();
    i = 1;
  }
  while (i < written.size()) {
    const char c = written[i];
    // next stays 0 unless a complete name is found, and the character is then copied as it stands.
    std::size_t name_from = 0, name_to = 0, next = 0;
    if (!windows && c == '$' && i + 1 < written.size()) {
      if (written[i + 1] == '{') {
        const std::size_t close = written.find('}', i + 2);
        // "${}", "${1A}" and "${A-b}" hold no plain name, so they are copied unchanged.
        if (close != std::string_view::npos && close > i + 2 && name_start(written[i + 2])) {
          bool plain = true;
          for (std::size_t k = i + 2; k < close; ++k) plain = plain && name_char(written[k]);
          if (plain) name_from = i + 2, name_to = close, next = close + 1;
        }
      } else if (name_start(written[i + 1])) {
        std::size_t k = i + 1;
        while (k < written.size() && name_char(written[k])) ++k;
        name_from = i + 1, name_to = k, next = k;
      }
    } else if (windows && c == '%') {
      const std::size_t close = written.find('%', i + 1);
      if (close != std::string_view::npos && close > i + 1)
        name_from = i + 1, name_to = close, next = close + 1;
    }
    if (next != 0) {
      const std::optional<std::string> value =
          lookup(std::string(written.substr(name_from, name_to - name_from)));
      if (value) {
        out += *value;
        i = next;
        continue;
      }
      // Unset: as written, and a Windows "%A%B%" may still hold %B% after it.
      out.append(written.substr(i, windows ? name_to - i : next - i));
      // With A unset and B set to "x", "%A%B%" adds "%A", goes on at the second "%" and ends as
      // "%Ax".
      i = windows ? name_to : next;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string expand_config_path(std::string_view written) {
#ifdef _WIN32
  constexpr variable_form form = variable_form::percent;
#else
  constexpr variable_form form = variable_form::dollar;
#endif
  return expand_config_path(written, form, environment_value, home_folder());
}

std::string with_home_as_tilde(const std::string& path) {
  std::string home = home_folder();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Something must follow the home folder and its slash. For "/home/u", "/home/u/a" becomes "~/a",
  // but "/home/u/" and "/home/user/a" are returned whole.
  if (home.empty() || home == "/" || path.size() <= home.size() + 1 ||
      path.compare(0, home.size(), home) != 0 || path[home.size()] != '/')
    return path;
  return std::string("~").append(path, home.size());
}

PathConfig expand_config(const PathConfig& written) {
  PathConfig config;
  config.editor_path = expand_config_path(written.editor_path);
  config.speller_path =
      written.speller_path == "NOS" ? written.speller_path : expand_config_path(written.speller_path);
  config.pgp_path = expand_config_path(written.pgp_path);
  config.keyring_path = expand_config_path(written.keyring_path);
  return config;
}

std::string config_path_for(std::string_view program_path) {
  std::string path(program_path);
  // The rule replaces an extension's three letters; a POSIX executable has
  // none, so it is taken as if it had one.
  std::size_t slash = path.rfind('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  // Only the last path component is searched, so a dot in a folder's name does not count:
  // "/opt/v1.2/sealkit" gains ".exe" and ends as "/opt/v1.2/sealkit.cfg".
  if (name.find('.') == std::string_view::npos) path += ".exe";
  if (path.size() >= 3) path.replace(path.size() - 3, 3, "cfg");
  return path;
}

result<std::optional<PathConfig>> load_config(const std::string& path) {
  return load_config_from(path, open_for_reading_if_there(path));
}

result<std::optional<PathConfig>> load_config_from(const std::string& path,
                                                   result<std::optional<unique_fd>> file) {
  if (!file) return failed{"cannot read " + path + ": " + file.why()};
  const std::optional<unique_fd> fd = std::move(*file);
  // A file that is not there is a success holding no value, which callers can tell from one that
  // cannot be read.
  if (!fd) return std::optional<PathConfig>();
  // Its four lines fit a small buffer many times over; the start's first
  // screen waits for this read.
  text_reader reader(fd->get(), 1024);
  PathConfig config;
  std::string* fields[] = {&config.editor_path, &config.speller_path, &config.pgp_path,
                           &config.keyring_path};
  int line_number = 0;
  for (std::string* field : fields) {
    ++line_number;
    // One more than a field holds: a line that fills the field exactly is
    // still whole when that one is its line end or nothing (the file's end).
    std::string line;
    reader.read_chunk(line, config_field_limit + 1);
    if (reader.failed()) return failed{"cannot read " + path + ": " + reader.why()};
    // Without a line end, a chunk over the limit means the line goes on, and it is refused rather
    // than cut short. An empty chunk simply leaves its field empty.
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

// Tries both things a later write depends on: an existing file must open for writing, and its
// folder must accept a new file, since write_config makes its temporary one there. A missing
// configuration file is no error.
result<> check_config_writable(const std::string& path) {
  {
    const result<unique_fd> old = open_for_append(path, false);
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
  // A write error may surface only at the close, so that result is checked before the new file
  // replaces the old one.
  if (written) written = fd->close();
  if (written) written = replace_file(temp, path);
  // The descriptor is released before the removal, since Windows can refuse to delete a file that
  // is still open.
  if (!written) {
    *fd = unique_fd();
    remove_file(temp);
    return cannot_write(path, written.why());
  }
  return done();
}

#include "base/names.h"

#include <filesystem>

#ifdef _WIN32
static constexpr std::string_view separators = "/\\";
static bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}
#else
static constexpr std::string_view separators = "/";
static bool has_drive(std::string_view) { return false; }
#endif

static bool is_separator(char c) { return separators.find(c) != std::string_view::npos; }

static std::size_t last_component_start(std::string_view path) {
  const auto slash = path.find_last_of(separators);
  if (slash != std::string_view::npos) return slash + 1;
  return has_drive(path) ? 2 : 0;
}

bool is_absolute_path(std::string_view path) {
  if (has_drive(path)) return path.size() >= 3 && is_separator(path[2]);
#ifdef _WIN32
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
#else
  return !path.empty() && path.front() == '/';
#endif
}

std::string drop_extension(std::string_view path) {
  const std::size_t start = last_component_start(path);
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= start) return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string replace_extension(std::string_view path, std::string_view extension) {
  return drop_extension(path) + std::string(extension);
}

std::string protected_output_name(std::string_view input, bool armour) {
  return replace_extension(input, armour ? ".asc" : ".pgp");
}

std::string absolute_path(std::string_view path) {
  if (is_absolute_path(path)) return std::string(path);
  std::error_code ignored;
  // Through the UTF-8 forms: on Windows a path made of a plain string is
  // taken in the ANSI code page, which turns "Ωmega" into other letters.
  const std::u8string utf8(path.begin(), path.end());
  // lexically_normal keeps "./ring" and "ring" the same file for gpg.
  const std::u8string whole =
      std::filesystem::absolute(std::filesystem::path(utf8), ignored).lexically_normal().u8string();
  return std::string(whole.begin(), whole.end());
}

std::string name_of(std::string_view path) { return std::string(path.substr(last_component_start(path))); }

std::string folder_of(std::string_view path) {
  const std::size_t start = last_component_start(path);
  if (start == 0) return ".";
  // The separators before the name go, but not a root's own ("/", "C:\\").
  const std::size_t root = has_drive(path) ? 2 : 0;
  std::size_t end = start;
  while (end > root + 1 && is_separator(path[end - 1])) --end;
  return std::string(path.substr(0, end));
}

/*
 * Works out file names from path text alone, except that absolute_path also needs the current
 * folder for a relative path.
 */
#include "cli/names.h"

#include <filesystem>

static std::size_t last_component_start(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string drop_extension(std::string_view path) {
  const std::size_t start = last_component_start(path);
  const auto dot = path.rfind('.');
  // A dot counts only after the last component's first character: in "a.d/msg" the dot is at 1 and
  // the component starts at 4, so nothing is cut; ".profile" has both at 0.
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
  // Returned as given, without normalizing.
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::error_code ignored;
  // lexically_normal keeps "./ring" and "ring" the same file for gpg.
  return std::filesystem::absolute(std::filesystem::path(path), ignored)
      .lexically_normal()
      .string();
}

std::string folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/msg" the cut below would leave an empty string.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

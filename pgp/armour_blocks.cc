#include "armour_blocks.h"

#include <optional>

static std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' ||
                           line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

static std::optional<std::string> header_kind(std::string_view line) {
  constexpr std::string_view begin = "-----BEGIN PGP ";
  constexpr std::string_view dashes = "-----";
  line = trimmed(line);
  if (!line.starts_with(begin) || !line.ends_with(dashes) ||
      line.size() < begin.size() + dashes.size() + 1) {
    return std::nullopt;
  }
  return std::string(line.substr(begin.size(), line.size() - begin.size() - dashes.size()));
}

std::vector<armour_block> split_armour(std::string_view input) {
  std::vector<armour_block> blocks;
  std::optional<armour_block> open;
  std::string end_line;
  bool in_signature = false;  // a clear-signed text reached its signature

  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t nl = input.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? input.size() : nl + 1;
    const std::string_view line = input.substr(pos, next - pos);
    pos = next;

    if (!open) {
      if (auto kind = header_kind(line)) {
        open = armour_block{*kind, std::string(line)};
        in_signature = false;
        end_line = *kind == "SIGNED MESSAGE" ? "" : "-----END PGP " + *kind + "-----";
      }
      continue;
    }
    open->text += line;
    if (open->kind == "SIGNED MESSAGE" && !in_signature) {
      // Dash escaping keeps the signed text from holding a header line.
      if (trimmed(line) == "-----BEGIN PGP SIGNATURE-----") {
        in_signature = true;
        end_line = "-----END PGP SIGNATURE-----";
      }
      continue;
    }
    if (trimmed(line) == end_line) {
      if (!open->text.ends_with('\n')) open->text += '\n';
      blocks.push_back(std::move(*open));
      open.reset();
    }
  }
  if (open) blocks.push_back(std::move(*open));
  return blocks;
}

// Test support: a text's lines made to end as replies really end them.
#pragma once

#include <cstddef>
#include <string>

// As the platform writes them, as DOS does, as FidoNet does, or a mix of all
// three line by line.
enum class ends { lf, crlf, cr, mixed };

// The text with every '\n' written as e says.
inline std::string with_ends(const std::string& text, ends e) {
  // Never a CR before an LF alone: that pair would be one CR LF.
  static const char* const cycle[] = {"\r\n", "\n", "\r"};
  std::string out;
  std::size_t line = 0;
  for (char c : text) {
    if (c != '\n') {
      out += c;
      continue;
    }
    switch (e) {
      case ends::lf: out += '\n'; break;
      case ends::crlf: out += "\r\n"; break;
      case ends::cr: out += '\r'; break;
      case ends::mixed: out += cycle[line++ % 3]; break;
    }
  }
  return out;
}

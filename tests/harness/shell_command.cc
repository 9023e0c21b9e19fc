/*
 * Runs a command line through popen, gathering its standard output and pclose status, and cuts the
 * last line out of such text.
 */
#include "harness/shell_command.h"

#include <cstdio>

command_result run_command(const std::string& line) {
  command_result r;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

// Trailing line ends go first: "a\nb\n\n" gives "b", and empty text stays empty.
std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

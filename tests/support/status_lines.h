// Test support: a recorded gpg run's status lines read into its report.
#pragma once

#include <string_view>

#include "driver/gpg_run.h"
#include "driver/gpg_status.h"

// Reads a run's status lines as gpg wrote them ("[GNUPG:] KEYWORD ARGS",
// one a line), as the driver reads them while gpg runs; lines without the
// prefix are passed over.
inline gpg_report read_status_lines(std::string_view lines) {
  gpg_report report;
  line_splitter each([&](std::string_view line) {
    gpg_status st;
    if (parse_status_line(line, st)) read_status(report, st);
  });
  each.feed(lines);
  each.finish();
  return report;
}

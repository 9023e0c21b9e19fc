#include "screens/notice.h"

#include "console/console.h"

void show_notice(std::string_view line, bool below) {
  if (below) put("\n");
  put_outside(line);
  put("  Press any key.");
  read_key();
}

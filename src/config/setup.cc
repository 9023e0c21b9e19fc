#include "config/setup.h"

#include <cstdio>

#include "control/console.h"

// Interim: the dialogue itself is not built yet.
void run_setup(const std::string& config_path) {
  std::fprintf(stderr, "sealkit: no configuration file %s\n", config_path.c_str());
  end_program(1);
}

void draw_setup_panel() {}

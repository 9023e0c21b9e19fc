#include "app/start_up.h"
#include "console/console.h"
#include "platform/environment.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  int status = 0;
  try {
    status = start_up(program_arguments(argc, argv));
  } catch (const ending_signal& caught) {
    // Everything on the way here has cleaned up: the work files are gone and
    // the message is back. Now end as the signal asked.
    flush_output();
    end_with_signal(caught.number);
  }
  end_program(status);
}

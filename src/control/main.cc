/*
 * Passes whatever start_up returns to end_program instead of returning it.
 */
#include "control/console.h"
#include "control/start_up.h"

int main(int argc, char** argv) { end_program(start_up(argc, argv)); }

#include "console/console.h"
#include "app/start_up.h"

int main(int argc, char** argv) { end_program(start_up(argc, argv)); }

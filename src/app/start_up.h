// The program's entry: configuration, the start-up question, the menu.
#pragma once

// Runs the whole program; returns its exit status when the menu loop ends.
int start_up(int argc, char** argv);

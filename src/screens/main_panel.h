// The main menu panel.
#pragma once

// Paints rows 2 to 21, every cell once, and nothing else. Leaves the cursor
// at row 22, column 1, with bold blue on black still set. The pausing status
// field is row 10, columns 70 to 72, left blank on blue.
void draw_main_panel();

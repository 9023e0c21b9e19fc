// The start-up question's box.
#pragma once

// The box on rows 10 to 12, columns 26 to 52, asking "[Y]es or [N]o";
// leaves the attributes reset and the cursor at row 21, column 1.
void draw_confirm_box();

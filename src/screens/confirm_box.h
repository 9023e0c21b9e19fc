// The start-up question's box, and the questions asked in its shape.
#pragma once

#include <string_view>

// The box on rows 10 to 12, columns 26 to 52, asking "[Y]es or [N]o";
// leaves the attributes reset and the cursor at row 21, column 1.
void draw_confirm_box();

// A question in a box of the same shape and colours, centred on rows 10 to
// 12: " <question>  [Y]es or [N]o "; with a reason, that line centred on
// row 13 below it. The box is on the terminal before any key counts: keys
// typed before it and within 250 ms after it are thrown away, so
// type-ahead never answers it, but a Ctrl-C or Escape among them is a No
// at once. True only for Y or y; any other key is a No. Leaves the
// attributes reset.
bool ask_in_box(std::string_view question, std::string_view reason = {});

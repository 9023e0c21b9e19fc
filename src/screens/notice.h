// Notices: one line the user must read before the screen changes.
#pragma once

#include <string_view>

// Shows the line, then "  Press any key.", and waits for one key. With below,
// the line starts on a new line first, under what an outside program left on
// the screen. The line comes from outside in part (paths, user IDs, system
// texts): its control bytes are shown escaped.
void show_notice(std::string_view line, bool below = false);

// User IDs come from keys that anyone can make: shown raw, one holding
// terminal controls could clear the screen, retitle the window or forge a
// verdict line. Every user ID that sealkit-pgp shows goes through here,
// and so does any other text from outside that it quotes (arguments in
// its error lines).
#pragma once

#include <string>
#include <string_view>

// The user ID as one line of inert text: C0 controls (line ends and tab
// among them) and DEL become "\xNN" in lower-case hex, a backslash becomes
// "\\" so that the escaping cannot be forged; bytes from 0x80 up (UTF-8 or
// Latin-1 text) are kept.
std::string printable_user_id(std::string_view user_id);

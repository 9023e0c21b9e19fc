// Text from outside reaches the terminal only through here. User IDs come
// from keys that anyone can make, file and keyring names from the command
// line, messages from gpg: shown raw, one holding terminal controls could
// clear the screen, retitle the window or forge a verdict line, and on an
// 8-bit terminal a C1 byte (0x9B is CSI) does as much as ESC [.
//
// What is escaped, as "\xNN" in lower-case hex for each byte: C0 controls,
// DEL, the C1 controls U+0080 to U+009F (their two UTF-8 bytes), and every
// byte that is not part of valid UTF-8. Printable text, UTF-8 letters among
// it, is kept as it is.
#pragma once

#include <string>
#include <string_view>

// A user ID as one line of inert text: line ends and tabs are escaped
// too, and a backslash becomes "\\" so that the escaping cannot be forged.
std::string printable_user_id(std::string_view user_id);

// A file or keyring name (or any one-line text) as one line: line ends
// and tabs escaped; backslashes kept.
std::string printable_name(std::string_view name);

// Text of several lines (sealkit-pgp's own messages with outside text in
// them, gpg's lines): line feeds and tabs kept, the rest as above.
// Escaping it again changes nothing.
std::string printable_text(std::string_view text);

// The questions that the menu commands ask before they run PGP.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The longest user ID line taken: 79 characters. A longer one is refused
// whole, never cut (a cut one could match another key).
inline constexpr std::size_t user_id_limit = 79;

// The line that refuses a user ID longer than that; the prompt follows
// again below it.
inline constexpr const char* user_id_too_long =
    "That USER ID is longer than 79 characters and was not used. Type it again.";

// Every user ID prompt gives the typed line (at most 79 characters, asked
// again after a longer one), or nothing when Ctrl-C cancelled it.

// E and S: "Enter the USER ID for the Recipients' or Recipient", then
// "USER ID:" with the typing behind it.
std::optional<std::string> ask_recipients();

// P: the four texts of the export prompt, ending in "USER ID:>".
std::optional<std::string> ask_export_user_id();

// P: "Post Public Key?" and its choice; false for A or a (abort) and for
// Ctrl-C.
bool ask_post_confirm();

// L: blanks row 20, then the user ID entry texts of the key list.
std::optional<std::string> ask_list_user_id();

// L: the page prompt at row 20 (Continue, Disable or Revoke, Remove, Quit)
// and the end prompt at row 20, column 9 (the same without Continue); each
// flushed, waiting for the key that the caller reads.
void show_page_prompt();
void show_end_prompt();

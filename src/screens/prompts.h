// The questions that the menu commands ask before they run PGP.
#pragma once

#include <cstddef>
#include <string>

// Capacity of a typed user ID field, terminator included: 79 characters.
inline constexpr std::size_t user_id_capacity = 80;

// E and S: "Enter the USER ID for the Recipients' or Recipient", then
// "USER ID:" with the typing behind it. Returns the typed line.
std::string ask_recipients();

// P: the four texts of the export prompt, ending in "USER ID:>". Returns the
// typed line.
std::string ask_export_user_id();

// P: "Post Public Key?" and its choice; false for A or a (abort).
bool ask_post_confirm();

// L: blanks row 20, then the user ID entry texts of the key list. Returns
// the typed line.
std::string ask_list_user_id();

// L: the page prompt at row 20 (Continue, Disable or Revoke, Remove, Quit)
// and the end prompt at row 20, column 9 (the same without Continue); each
// flushed, waiting for the key that the caller reads.
void show_page_prompt();
void show_end_prompt();

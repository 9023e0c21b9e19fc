// Steps that most sealkit screen tests share: a standard folder, and the way
// from the start-up question into the main menu.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "harness/screen_session.h"

// What redraw_menu writes last: the pausing status, a black background and
// the cursor to row 20. Its arrival means the menu is on the screen whole.
inline constexpr std::string_view menu_status_off = "OFF\x1b[40m\x1b[20H";
inline constexpr std::string_view menu_status_on = "ON \x1b[40m\x1b[20H";

// What clear_screen writes: the screen's last output when the program ends
// from the menu with key code 0, as after Q.
inline constexpr std::string_view clear_screen_text =
    "\033[40m\033[2J\033[2;1H\033[3;1H\033[4;1H\033[5;1H\033[6;1H\033[7;1H\033[8;1H\033[9;1H\033[40m"
    "\033[10;1H\033[11;1H\033[12;1H\033[13;1H\033[14;1H\033[15;1H\033[16;1H\033[17;1H"
    "\033[18;1H\033[19;1H\033[20;1H\033[21;1H\033[22;1H\033[23;1H\033[24;1H\033[25;1H\033[0m"
    "\033[255D\033[1H";

// F1, key code 0: leaves the menu, as the mail reader's exit key does.
inline constexpr std::string_view key_code_0 = "\x1bOP";

// What every clearing of the screen writes (erase in display).
inline constexpr std::string_view screen_erase = "\033[2J";

// The start-up question's text (row 11, columns 28 to 51).
inline constexpr std::string_view confirm_text = "SEAL KIT  [Y]es or [N]o ";

// The message the standard folder holds.
inline constexpr std::string_view standard_message_name = "msg.txt";
inline constexpr std::string_view standard_message_text = "Hello, this is the message.\n";

// Fills the session's folder the usual way: recording doubles "editor",
// "speller" and "pgp" (empty bodies: they record and exit 0), sealkit.cfg
// naming their absolute paths and the keyring "pubring.pgp", and msg.txt
// holding standard_message_text. Tests change any of it afterwards (a new
// write_config, make_double with a body).
void write_standard_folder(screen_session& s);

// The line that names a configured program that could not be started, for
// the session's configuration file (~/sealkit.cfg, the home being the
// session's folder): role "The editor", "The spell checker" or "The PGP
// program", written as the file holds it, line its number there.
std::string not_started(std::string_view role, std::string_view written, int line,
                        std::string_view why = "No such file or directory");

// Starts the program with args, waits for the start-up question, answers
// 'y' and waits until the menu is drawn with "OFF" and the menu loop waits
// for a key (wait_for_key_read). Success once it does.
// Types keys and waits until the menu is drawn again with "OFF" after them
// and the menu loop waits for the next key.
[[nodiscard]] testing::AssertionResult type_to_menu(screen_session& s, std::string_view keys);

[[nodiscard]] testing::AssertionResult enter_menu(
    screen_session& s, const std::vector<std::string>& args = {std::string(standard_message_name)});

// Leaves the menu with key code 0 and waits for an orderly end: exit 0 and
// the terminal in the mode it was found in.
[[nodiscard]] testing::AssertionResult leave_menu(screen_session& s);

// What every notice ends with: its line is written and a key is awaited.
// The blanks before it go when the notice is split there.
inline constexpr std::string_view notice_end = "Press any key.";

// Waits (from output mark on) for a notice whose line holds text, and for
// the program to wait for its key. Success once it does. The notice is
// split into rows between words: text is matched with every run of blanks
// and line ends, in the text and on the screen, taken as one blank.
[[nodiscard]] testing::AssertionResult wait_for_notice(screen_session& s, std::string_view text,
                                                       std::size_t mark);

// wait_for_notice, then a key, then the menu again with the given pausing.
[[nodiscard]] testing::AssertionResult notice_then_menu(screen_session& s, std::string_view text,
                                                        std::size_t mark, bool pausing = false);

// The result line below the panel as it reads: row 23, and row 24 after a
// blank when the line goes on there, trailing blanks gone.
std::string result_line(const screen_session& s);

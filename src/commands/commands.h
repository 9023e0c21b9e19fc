// The menu commands. Each is given the run and returns what it did; none
// draws the menu (the loop does), and none ends the program itself.
#pragma once

#include "commands/command.h"

outcome cmd_encrypt(run_context& run);        // E
outcome cmd_sign_encrypt(run_context& run);   // S
outcome cmd_clearsign(run_context& run);      // 1
outcome cmd_decrypt_reply(run_context& run);  // D: PGP, then the editor

outcome cmd_edit_message(run_context& run);    // M
outcome cmd_check_spelling(run_context& run);  // C: the menu goes over its screen
outcome cmd_kill_message(run_context& run);    // K: ends the run once wiped
outcome cmd_quit_save(run_context& run);       // Q: ends the run once saved
outcome cmd_undo(run_context& run);            // U: the last E, S or 1 undone

// Key 0 and Q: true when the message may go out as it is; asks first when
// it would go out in clear by surprise.
bool may_leave_in_clear(const run_context& run);

outcome cmd_add_key(run_context& run);   // A
outcome cmd_post_key(run_context& run);  // P
outcome cmd_list_keys(run_context& run);  // L

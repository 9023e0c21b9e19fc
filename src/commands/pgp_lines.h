// Every command line the system gives PGP, written once. Each function
// returns the arguments after the program name, one element per argument.
//
// A user ID typed at one of the system's prompts becomes one argument per
// word, words being separated by blanks and tabs; an empty or blank-only one
// gives no argument. Paths always stay one argument each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sealkit_common.h"  // the work files' names

using arg_list = std::vector<std::string>;

// The words of a typed user ID, split at runs of blanks and tabs.
arg_list user_id_words(std::string_view user_id);

arg_list pgp_encrypt(std::string_view message, std::string_view user_id);       // E
arg_list pgp_sign_encrypt(std::string_view message, std::string_view user_id);  // S
arg_list pgp_clearsign();                                                       // 1
arg_list pgp_decrypt(std::string_view message);                                 // D
arg_list pgp_wipe(std::string_view message);                                    // K
arg_list pgp_add_key(std::string_view keyring);                                 // A
arg_list pgp_extract_key(std::string_view user_id, std::string_view keyring);   // P
// L: PGP runs directly, its standard output read through a pipe; no shell.
arg_list pgp_list_keys(std::string_view keyring);                               // L
arg_list pgp_disable_key(std::string_view user_id);                   // L, page prompt
arg_list pgp_disable_key_in(std::string_view user_id, std::string_view keyring);  // L, end
arg_list pgp_remove_key(std::string_view user_id, std::string_view keyring);      // L


// What -kx, -kd and -kr share: the key they work on, chosen by a user ID
// (asked for when it is missing) in the keyring operand after it, gpg 2's
// keys first and then GnuPG 1.4's.
#pragma once

#include <cstddef>
#include <string>

#include "base/request.h"
#include "base/failure.h"
#include "commands/key_rings.h"
#include "driver/gpg_run.h"
#include "base/key_info.h"
#include "listing/key_match.h"

// What -kx, -kd and -kr share: the user ID (asked for when it is missing),
// the keyring operand after it, and the first key there that answers.
struct key_command {
  const char* why;      // said before the user ID question
  const char* prompt;   // the user ID question
  std::size_t ring_at;  // the keyring's operand index
  int code;             // the exit code of the command's failures
  bool none_is_ok;      // no such key only says so, with exit 0 (-kr)
  bool needs_secret;    // whether the home holds the secret key matters
};

struct chosen_key {
  bool found = false;  // else no key answers, and the command may end well
  user_id_pattern uid;
  ring_choice ring;
  gpg_engine engine;
  key_info key;
};

// Fills chosen with the first key that answers; chosen.found is false when
// none does and the command allows that (it was said on the way).
step choose_command_key(const pgp_request& request, const key_command& command, chosen_key& chosen);

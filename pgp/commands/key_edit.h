// gpg's key edit (--edit-key) driven by a prepared script: each of gpg's
// questions on its command descriptor gets the script's answer, and the
// pass phrase it asks for is asked on the terminal (gpg_ops.h). For -kd:
// revoke, disable or enable one key.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/failure.h"
#include "driver/gpg_run.h"

struct edit_script {
  std::vector<std::string> commands;  // answers to the edit prompt, in order
  std::string last;                   // then this one ("quit" or "save")
};

// Runs the engine's key edit of the key with this fingerprint, answering
// as the script says and "y" to gpg's revocation and save questions. A
// question the script does not foresee is not guessed at: gpg's command
// descriptor is closed and the edit fails (exit_key_disable), with why
// as the line, for the command's own ("Key not disabled (...)").
step edit_key(const gpg_engine& engine, const std::string& fingerprint, const edit_script& script);

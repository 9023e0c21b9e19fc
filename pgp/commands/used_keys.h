// What -e and -s tell the report channel: the keys a message they wrote is
// encrypted for, read back from the message itself, so that encrypt-to
// keys of the options and groups count as gpg used them, and the key gpg
// signed with.
#pragma once

#include <string>

#include "driver/gpg_run.h"
#include "output/report.h"

// The facts of one protected message (the open work file message_fd, as
// the engine wrote it): ENCRYPTED_FOR each key the engine's keyring knows
// among the message's recipients when encrypted, and SIGNED_BY the key of
// the fingerprint signer when that is not empty. Nothing is run without a
// report channel, and a recipient that cannot be named (a hidden one) is
// left out.
held_report protection_facts(const gpg_engine& engine, int message_fd, bool encrypted,
                             const std::string& signer);

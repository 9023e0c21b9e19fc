// The demo's throwaway GnuPG homes in a session's folder, for tests with
// real cryptography: Alice (the user) in gnupg/, Bob in gnupg-bob/, and
// reply.txt quoting an encrypted message from Bob.
#pragma once

#include <string>

#include "harness/screen_session.h"

// Stops the agents the homes started when it goes, whatever the test's
// outcome.
struct demo_agents {
  std::string alice, bob;
  ~demo_agents();
};

// Makes the homes with scripts/demo_gnupg.sh and the real sealkit-pgp,
// records them in homes; fails the test (ASSERT) when that cannot be done.
void make_demo_homes(screen_session& s, demo_agents& homes);

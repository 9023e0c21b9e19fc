/*
 * Builds two throwaway GnuPG homes with a shell script and stops their agents when the struct
 * holding the paths is destroyed.
 */
#include "harness/demo_homes.h"

#include <gtest/gtest.h>

#include "harness/shell_command.h"

demo_agents::~demo_agents() {
  for (const std::string* h : {&alice, &bob})
    if (!h->empty()) run_command("gpgconf --homedir '" + *h + "' --kill all >/dev/null 2>&1");
}

void make_demo_homes(screen_session& s, demo_agents& homes) {
#ifdef SEALKIT_PGP_BINARY
  const command_result made = run_command("sh '" SEALKIT_SOURCE_DIR "/scripts/demo_gnupg.sh' '" +
                                          s.dir() + "' '" SEALKIT_PGP_BINARY "' 2>&1");
  // ASSERT_EQ returns at once on failure, so homes is left unfilled.
  ASSERT_EQ(made.status, 0) << made.out;
  homes.alice = last_line(made.out);
  homes.bob = s.path("gnupg-bob");
#else
  (void)homes;
  FAIL() << "no sealkit-pgp built for " << s.dir();
#endif
}

// Keys typed ahead: line prompts keep them, SEALKIT's USER ID and PGP's
// own questions alike, which take a line with Enter.
#include <string>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

// A PGP that asks a question of its own on the terminal, as PGP 2.6's
// "(y/N)?" is asked, and keeps the first key of the answer.
constexpr const char* asking_pgp =
    "printf 'Are you sure you want to use this public key (y/N)? ' > /dev/tty\n"
    "dd bs=1 count=1 < /dev/tty > answer.txt 2>/dev/null\n"
    "exit 1\n";

}  // namespace

TEST(TypeAhead, UserIdAndPgpsQuestionTypedAheadAreBothTaken) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    screen_session s;
    write_standard_folder(s);
    s.write_config(s.make_double("editor"), "NOS", s.make_double("pgp", asking_pgp),
                   "pubring.pgp");
    ASSERT_TRUE(enter_menu(s));
    const std::size_t mark = s.output_size();
    // All at once, before any prompt shows.
    s.type("ecarol\ry\r");
    ASSERT_TRUE(wait_for_notice(s, "The message was not encrypted:", mark));
    EXPECT_EQ(s.double_calls("pgp").at(0).back(), "carol");
    EXPECT_EQ(s.read_file("answer.txt"), "y");
    // The user ID typed ahead is shown where it was taken.
    EXPECT_NE(s.output_since(mark).find("USER ID:carol\r\n"), std::string::npos);
  }
}

// A PGP program that is not there: every command that runs it looks for it
// first, by the runner's own search, and stops before it asks anything with
// the line that names it and its configuration line.
#include <string>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

TEST(MissingPgp, EveryCommandThatRunsItSaysSoBeforeAskingAnything) {
  const std::string message =
      "Hi\n-----BEGIN PGP MESSAGE-----\n\nhQEMAw==\n-----END PGP MESSAGE-----\n";
  for (const char* key : {"e", "s", "1", "d", "a", "p", "l"}) {
    SCOPED_TRACE(key);
    screen_session s;
    write_standard_folder(s);
    s.write_file("msg.txt", message);
    // Written as a user writes it: the line names it so.
    s.write_config(s.make_double("editor"), "NOS", "~/bin/pgpp", "pubring.pgp");
    ASSERT_TRUE(enter_menu(s));
    const std::size_t mark = s.output_size();
    s.type(key);
    ASSERT_TRUE(notice_then_menu(
        s,
        "The PGP program \"~/bin/pgpp\" (line 3 of ~/sealkit.cfg) could not be started: No such "
        "file or directory.",
        mark));
    const std::string shown = s.output_since(mark);
    EXPECT_NE(shown.find("Spawn Error: No such file or directory"), std::string::npos);
    EXPECT_EQ(shown.find("USER ID"), std::string::npos) << "nothing was asked";
    EXPECT_EQ(s.read_file("msg.txt"), message);
    EXPECT_FALSE(s.file_exists("sealkit.tmp"));
    // D opens the editor all the same, as after any failed decryption.
    EXPECT_EQ(s.double_calls("editor").size(), std::string(key) == "d" ? 1u : 0u);
  }
}

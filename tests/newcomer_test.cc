// A newcomer's configuration with real cryptography: paths written with
// "~/", P's user ID given at PGP's own prompt, a keyring that is not there.
#include <gtest/gtest.h>

#include <string>

#include "harness/demo_homes.h"
#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"
#include "harness/shell_command.h"

#ifdef SEALKIT_PGP_BINARY

namespace {

using agents = demo_agents;

// The demo's homes in the session's folder, which is the program's home:
// Alice's keyring is ~/gnupg/pubring.kbx.
void make_demo(screen_session& s, agents& homes) {
  ASSERT_NO_FATAL_FAILURE(make_demo_homes(s, homes));
  ASSERT_EQ(homes.alice, s.path("gnupg"));
  s.set_env("GNUPGHOME", homes.alice);
}

}  // namespace

// Enter alone at P's USER ID: sealkit-pgp asks for it, as PGP 2.6 did, and
// the key named there is posted; typed ahead, the answer waits for PGP.
TEST(Newcomer, PostKeyWithTheUserIdGivenAtPgpsPrompt) {
  for (const bool typed_ahead : {false, true}) {
  SCOPED_TRACE(typed_ahead ? "typed ahead" : "typed at the prompt");
  screen_session s;
  agents homes;
  ASSERT_NO_FATAL_FAILURE(make_demo(s, homes));
  s.write_file("msg.txt", "Here is my key.\n");
  s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, "~/gnupg/pubring.kbx");
  ASSERT_TRUE(enter_menu(s, {"msg.txt"}));
  std::size_t mark = s.output_size();
  s.type("p");
  ASSERT_TRUE(s.wait_for_text("USER ID:>"));
  s.type_line("");
  ASSERT_TRUE(s.wait_for_text("[A] to Abort"));
  if (typed_ahead) {
    s.type("xBob Demo\r");
  } else {
    s.type("x");
    ASSERT_TRUE(s.wait_for_output("Enter the key's user ID: ", mark, 30000)) << s.dump();
    s.type_line("Bob Demo");
  }
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000)) << s.dump();
  EXPECT_NE(s.output_since(mark).find("A user ID is required to select the key you want to extract."),
            std::string::npos);
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(result_line(s).rfind("The public key of Bob Demo <", 0), 0u) << s.dump();
  const std::string message = s.read_file("msg.txt");
  EXPECT_EQ(message.rfind("Here is my key.\n-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u) << message;
  EXPECT_FALSE(s.file_exists("tmpring.asc"));
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  }
}

// A and L on a keyring written as "~/gnupg/pubring.kbx": the key goes into
// the home's keyring, and L lists it.
TEST(Newcomer, AddAndListOnAKeyringWrittenWithTheHome) {
  screen_session s;
  agents homes;
  ASSERT_NO_FATAL_FAILURE(make_demo(s, homes));
  // Bob's key goes from Alice's keyring, to come back with A.
  const command_result moved = run_command(
      "gpg --homedir '" + homes.bob + "' --export -a bob > '" + s.path("msg.txt") +
      "' && gpg --homedir '" + homes.alice + "' --batch --yes --delete-keys " +
      "$(gpg --homedir '" + homes.bob + "' --with-colons --list-keys bob | awk -F: '/^fpr/ {print $10; exit}') 2>&1");
  ASSERT_EQ(moved.status, 0) << moved.out;
  s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, "~/gnupg/pubring.kbx");
  ASSERT_TRUE(enter_menu(s, {"msg.txt"}));

  std::size_t mark = s.output_size();
  s.type("a");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000)) << s.dump();
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(result_line(s).rfind("Added Bob Demo <", 0), 0u) << s.dump();
  EXPECT_NE(result_line(s).find(s.path("gnupg/pubring.kbx")), std::string::npos) << s.dump();

  mark = s.output_size();
  s.type("l");
  ASSERT_TRUE(s.wait_for_text("emove a key", 60000)) << s.dump();
  EXPECT_NE(s.output_since(mark).find("Bob Demo"), std::string::npos) << s.dump();
  EXPECT_NE(s.output_since(mark).find("Alice Demo"), std::string::npos);
  ASSERT_TRUE(type_to_menu(s, "q"));
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// A keyring that is not there is said in PGP's own words, not as a status.
TEST(Newcomer, ListingAKeyringThatIsNotThereSaysSoInPgpsWords) {
  screen_session s;
  agents homes;
  ASSERT_NO_FATAL_FAILURE(make_demo(s, homes));
  s.write_file("msg.txt", "Hello\n");
  s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, "~/gnupg/pubrng.kbx");
  ASSERT_TRUE(enter_menu(s, {"msg.txt"}));
  const std::size_t mark = s.output_size();
  s.type("l");
  ASSERT_TRUE(wait_for_notice(s, "The keyring was not listed whole:", mark)) << s.dump();
  EXPECT_TRUE(s.screen_contains("Can't open key ring file '" + s.path("gnupg/pubrng.kbx") + "'."))
      << s.dump();
}

#endif

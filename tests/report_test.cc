// The result lines from PGP's report channel: PGP doubles that write report
// lines to SEALKIT_REPORT_FD as the PGP command does, and one that writes
// none (the lines then say what the exit status proves).
#include <signal.h>

#include <filesystem>
#include <string>

#include "harness/screen_session.h"
#include "harness/sealkit_steps.h"

namespace {

const std::string bob_fpr = "0123456789ABCDEF0123456789ABCDEF89ABCDEF";
const std::string alice_fpr = "FEDCBA9876543210FEDCBA98765432100123ABCD";

// A shell line writing one report line; the descriptor is reached through
// /dev/fd, since sh redirects only single-digit descriptors.
std::string report(const std::string& line) {
  return "printf '%s\\n' '" + line + "' > /dev/fd/$SEALKIT_REPORT_FD; ";
}

const std::string armoured =
    "printf '%s\\n' '-----BEGIN PGP MESSAGE-----' '' 'hQEMA' '-----END PGP MESSAGE-----' > "
    "\"$5\"; ";

const std::string key_block =
    "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBF\n-----END PGP PUBLIC KEY BLOCK-----\n";

// Runs the command keys (and typed lines) at the menu and waits for the
// menu again; a warning or failure notice is read first.
testing::AssertionResult run_to_menu(screen_session& s, const std::string& keys,
                                     const std::string& typed = {}, bool notice = false) {
  std::size_t mark = s.output_size();
  s.type(keys);
  if (!typed.empty()) {
    if (auto asked = s.wait_for_text("USER ID:"); !asked) return asked;
    s.type_line(typed);
  }
  if (notice) {
    if (auto shown = s.wait_for_output(notice_end, mark); !shown) return shown;
    if (auto waiting = s.wait_for_key_read(); !waiting) return waiting;
    s.type(" ");
  }
  if (auto back = s.wait_for_output(menu_status_off, mark); !back) return back;
  return s.wait_for_key_read();
}

}  // namespace

// The key PGP used is named, whatever was typed: "demo" matched only
// Alice's own key, so Bob could not read it.
TEST(ReportLines, EncryptNamesTheKeysPgpUsed) {
  struct {
    const char* what;
    std::string reports;
    std::string line;
  } cases[] = {
      {"one key, not the one typed",
       report("ENCRYPTED_FOR " + alice_fpr + " Alice Demo <alice@example.org>"),
       "Encrypted for: Alice Demo <alice@example.org> (0x765432100123ABCD). U undoes."},
      {"two keys",
       report("ENCRYPTED_FOR " + bob_fpr + " Bob Demo <bob@example.org>") +
           report("ENCRYPTED_FOR " + alice_fpr + " Alice"),
       "Encrypted for: Bob Demo <bob@example.org> (0x89ABCDEF89ABCDEF), Alice "
       "(0x765432100123ABCD). U undoes."},
      {"no report", "", "Encrypted for: demo. U undoes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    write_standard_folder(s);
    s.make_double("pgp", armoured + c.reports);
    ASSERT_TRUE(enter_menu(s));
    ASSERT_TRUE(run_to_menu(s, "e", "demo"));
    EXPECT_EQ(result_line(s), c.line);
    EXPECT_EQ(s.fg(23, 1), green);
  }
}

// A to a keyring that E does not read is a warning naming both; into the
// home's keyring, or the PGP command's keyring of PGP 2.x keys beside it
// (which E reads too), it is a success naming the key.
TEST(ReportLines, AddNamesTheKeyAndWarnsForAKeyringEDoesNotRead) {
  for (const char* ring : {"pubring.pgp", "gnupg/pubring.kbx", "gnupg/pgp2-pubring.gpg"}) {
    SCOPED_TRACE(ring);
    const bool read_by_e = std::string(ring) != "pubring.pgp";
    screen_session s;
    write_standard_folder(s);
    s.write_file("msg.txt", "Here is my key:\n" + key_block);
    std::filesystem::create_directory(s.path("gnupg"));
    s.write_file("gnupg/pubring.kbx", "");
    s.set_env("GNUPGHOME", s.path("gnupg"));
    const std::string keyring = read_by_e ? s.path(ring) : ring;
    s.write_config(s.make_double("editor"), "NOS",
                   s.make_double("pgp", report("KEY_ADDED " + bob_fpr + " " + keyring +
                                               " Bob Demo <bob@example.org>")),
                   read_by_e ? s.path("gnupg/pubring.kbx") : keyring);
    ASSERT_TRUE(enter_menu(s));
    ASSERT_TRUE(run_to_menu(s, "a", {}, !read_by_e));
    const std::string added = "Added Bob Demo <bob@example.org> (0x89ABCDEF89ABCDEF) to " + keyring + ".";
    if (read_by_e) {
      EXPECT_EQ(result_line(s), added);
      EXPECT_EQ(s.fg(23, 1), green);
    } else {
      EXPECT_EQ(result_line(s), added + " E reads " + s.path("gnupg/pubring.kbx") +
                              " and will not find it there.");
      EXPECT_EQ(s.fg(23, 1), yellow);
    }
  }
}

// P names the key it posted; L's remove names the key removed, and a No
// to PGP's question says that nothing changed instead of a green status.
TEST(ReportLines, PostAndRemoveNameTheKeyAndANoChangesNothing) {
  screen_session s;
  write_standard_folder(s);
  s.write_file("key.src", key_block);
  s.make_double("pgp",
                "case \"$1\" in\n"
                "  -kxa) cp key.src tmpring.asc; " +
                    report("KEY_POSTED " + bob_fpr + " Bob Demo <bob@example.org>") +
                    ";;\n"
                    "  -kv) printf 'Key ring: pubring.pgp\\n1 matching key found.\\n' ;;\n"
                    "  -kr) if [ -e no ]; then " +
                    report("NOTHING_CHANGED") + "else " +
                    report("KEY_REMOVED " + bob_fpr + " Bob Demo <bob@example.org>") +
                    "fi ;;\n"
                    "esac\n");
  ASSERT_TRUE(enter_menu(s));

  std::size_t mark = s.output_size();
  s.type("p");
  ASSERT_TRUE(s.wait_for_text("USER ID:>"));
  s.type_line("bob");
  ASSERT_TRUE(s.wait_for_text("[A] to Abort"));
  s.type("x");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(result_line(s), "The public key of Bob Demo <bob@example.org> (0x89ABCDEF89ABCDEF) was added "
                      "to the end of the message.");
  EXPECT_EQ(s.read_file("msg.txt"), std::string(standard_message_text) + key_block);

  for (bool answered_no : {false, true}) {
    SCOPED_TRACE(answered_no ? "No" : "Yes");
    if (answered_no) s.write_file("no", "");
    mark = s.output_size();
    s.type("l");
    ASSERT_TRUE(s.wait_for_text("Remove a key"));
    ASSERT_TRUE(s.wait_for_key_read());
    s.type("r");
    ASSERT_TRUE(s.wait_for_text("USER ID:>"));
    s.type_line("bob");
    if (answered_no) {
      ASSERT_TRUE(notice_then_menu(s, "Nothing was changed.", mark));
      EXPECT_EQ(result_line(s), "Nothing was changed.");
      EXPECT_EQ(s.fg(23, 1), yellow);
    } else {
      ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
      ASSERT_TRUE(s.wait_for_key_read());
      EXPECT_EQ(result_line(s), "Removed: Bob Demo <bob@example.org> (0x89ABCDEF89ABCDEF).");
      EXPECT_EQ(s.fg(23, 1), green);
    }
  }
}

// E succeeds only when the message changed into one armoured MESSAGE block;
// a block the reply held already never passes for the encryption, and an
// empty message runs no PGP at all.
TEST(ReportLines, EncryptFailsUnlessTheMessageBecameOneBlock) {
  const std::string forwarded =
      "Bob forwarded this:\n-----BEGIN PGP MESSAGE-----\n\nhQEMA\n-----END PGP MESSAGE-----\n";
  struct {
    const char* what;
    std::string message;
    std::string pgp;
    std::string notice;
  } cases[] = {
      {"an old block and a PGP that writes nothing", forwarded, "",
       "PGP ended without an error but wrote no encrypted message"},
      {"a block with text after it", "Dear Bob\n",
       "printf '%s\\n' '-----BEGIN PGP MESSAGE-----' 'x' '-----END PGP MESSAGE-----' 'P.S.' > "
       "\"$5\"",
       "PGP ended without an error but the message is not one encrypted message"},
      {"an empty message", "", armoured, "The message was not encrypted: the message is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    write_standard_folder(s);
    s.write_file("msg.txt", c.message);
    s.make_double("pgp", c.pgp);
    ASSERT_TRUE(enter_menu(s));
    std::size_t mark = s.output_size();
    s.type("e");
    if (!c.message.empty()) {
      ASSERT_TRUE(s.wait_for_text("USER ID:"));
      s.type_line("bob");
    }
    ASSERT_TRUE(notice_then_menu(s, c.notice, mark));
    EXPECT_EQ(s.fg(23, 1), red) << s.dump();
    EXPECT_EQ(s.read_file("msg.txt"), c.message);
    if (c.message.empty()) {
      EXPECT_TRUE(s.double_calls("pgp").empty());
    }
  }
}

// E, S and 1 on a message that is not there say so and run no PGP.
TEST(ReportLines, ProtectingAMissingMessageSaysItDoesNotExist) {
  const struct {
    const char* keys;
    const char* notice;
  } cases[] = {
      {"e", "The message was not encrypted: msg.txt does not exist."},
      {"s", "The message was not signed and encrypted: msg.txt does not exist."},
      {"1", "The message was not clear-signed: msg.txt does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    screen_session s;
    write_standard_folder(s);
    s.make_double("pgp", armoured);
    ASSERT_TRUE(enter_menu(s));
    std::filesystem::remove(s.path("msg.txt"));
    std::size_t mark = s.output_size();
    s.type(c.keys);
    ASSERT_TRUE(notice_then_menu(s, c.notice, mark));
    EXPECT_EQ(s.fg(23, 1), red) << s.dump();
    EXPECT_TRUE(s.double_calls("pgp").empty());
    EXPECT_FALSE(s.file_exists("msg.txt"));
  }
}

// The report is read until the PGP command has ended, not until every
// program holding the pipe has: a program it left running must not hold
// SEALKIT up.
TEST(ReportLines, ReadingEndsWithThePgpCommand) {
  screen_session s;
  write_standard_folder(s);
  s.make_double("pgp", armoured + report("ENCRYPTED_FOR " + bob_fpr + " Bob") +
                           "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > sleeper");
  ASSERT_TRUE(enter_menu(s));
  ASSERT_TRUE(run_to_menu(s, "e", "bob"));
  EXPECT_EQ(result_line(s), "Encrypted for: Bob (0x89ABCDEF89ABCDEF). U undoes.");
  const std::string sleeper = s.read_file("sleeper");
  if (!sleeper.empty()) ::kill(std::stoi(sleeper), SIGKILL);
}

// After D the line names who signed and how far that can be trusted: with
// pausing off nobody sees PGP's own words. Only a good signature by a
// fully or ultimately valid key is green; a forged text and an unknown
// signer never share a line.
TEST(ReportLines, DecryptNamesWhoSigned) {
  const std::string bob = " Bob (0x89ABCDEF89ABCDEF)";
  struct {
    std::vector<std::string> facts;
    int status;
    std::string line;
    int colour;
  } cases[] = {
      {{"GOOD_SIGNATURE " + bob_fpr + " TRUST_FULLY Bob"}, 0, "Decrypted. Good signature from" + bob + ".", green},
      {{"GOOD_SIGNATURE " + bob_fpr + " TRUST_ULTIMATE Bob"}, 0, "Decrypted. Good signature from" + bob + ".", green},
      {{"GOOD_SIGNATURE " + bob_fpr + " TRUST_MARGINAL Bob"}, 0,
       "Decrypted. Good signature from" + bob + ", but the key is only marginally certified.", yellow},
      {{"GOOD_SIGNATURE " + bob_fpr + " TRUST_UNDEFINED Bob"}, 0,
       "Decrypted. Good signature from" + bob + ", but the key is not certified.", yellow},
      {{"GOOD_SIGNATURE " + bob_fpr + " TRUST_NEVER Bob"}, 0,
       "Decrypted. Good signature from" + bob + ", but the key is not certified.", yellow},
      {{"BAD_SIGNATURE 89ABCDEF89ABCDEF Bob"}, 30,
       "Decrypted. BAD signature from" + bob +
           ": the text was changed after it was signed, or the signature was forged.", red},
      {{"NO_PUBLIC_KEY 89ABCDEF89ABCDEF"}, 30,
       "Decrypted. Signed by key 0x89ABCDEF89ABCDEF, which is not in your keyring; the signature "
       "was not checked.", yellow},
      {{"REVOKED_KEY " + bob_fpr + " Bob"}, 30,
       "Decrypted. Signature from" + bob + ", but the key is revoked: the signature may be forged.", red},
      {{"EXPIRED_KEY " + bob_fpr + " Bob"}, 30,
       "Decrypted. Signature from" + bob + ", but the key has expired: it is not counted as good.", yellow},
      // The worst of several is said.
      {{"GOOD_SIGNATURE " + bob_fpr + " TRUST_FULLY Bob", "BAD_SIGNATURE 89ABCDEF89ABCDEF Bob"}, 30,
       "Decrypted. BAD signature from" + bob +
           ": the text was changed after it was signed, or the signature was forged.", red},
      // What the block was: a message only signed is checked, not decrypted.
      {{"SIGNATURE_CHECKED", "GOOD_SIGNATURE " + bob_fpr + " TRUST_FULLY Bob"}, 0,
       "Signature checked. Good signature from" + bob + ".", green},
      {{"DECRYPTED"}, 0, "Decrypted.", green},
      // Nothing reported: the status alone, in words.
      {{}, 30, "Decrypted, but the signature is bad or could not be checked (30).", yellow},
      {{}, 0, "Decrypted.", green},
      {{"GOOD_SIGNATURE " + bob_fpr + " TRUST_FULLY Bob"}, 32,
       "Decrypted, but the message was not integrity protected: it may have been changed on the way "
       "(32). Good signature from" + bob + ".", yellow},
  };
  for (const auto& c : cases) {
    std::string lines;
    for (const std::string& fact : c.facts) lines += report(fact);
    SCOPED_TRACE(lines + std::to_string(c.status));
    screen_session s;
    write_standard_folder(s);
    s.write_file("msg.txt", "Bob wrote:\n> -----BEGIN PGP MESSAGE-----\n>\n> hQEMA\n"
                            "> -----END PGP MESSAGE-----\n");
    s.make_double("pgp", "printf 'Hello\\n' > \"$3\"; " + lines + "exit " + std::to_string(c.status));
    ASSERT_TRUE(enter_menu(s));
    ASSERT_TRUE(run_to_menu(s, "d", {}, c.colour != green));
    EXPECT_EQ(result_line(s), c.line);
    EXPECT_EQ(s.fg(23, 1), c.colour);
  }
}

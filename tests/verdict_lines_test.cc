// D's result line as the screen shows it, text and colour, after the real
// sealkit-pgp read real signatures: throwaway keys made by
// tests/fixtures/verdicts/make_homes.sh for every verdict.
#include <gtest/gtest.h>

#include <string>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"
#include "harness/shell_command.h"

#ifdef SEALKIT_PGP_BINARY

namespace {

// The homes, made once for all cases and removed at the end.
class verdict_homes {
 public:
  verdict_homes() {
    const command_result made = run_command("mktemp -d /tmp/v.XXXXXX");
    if (made.status != 0) return;
    dir_ = last_line(made.out);
    const command_result ran =
        run_command("sh '" SEALKIT_SOURCE_DIR "/tests/fixtures/verdicts/make_homes.sh' '" + dir_ + "'");
    ok_ = ran.status == 0;
  }
  ~verdict_homes() {
    if (!dir_.empty()) run_command("rm -rf '" + dir_ + "'");
  }
  bool ok() const { return ok_; }
  std::string file(const std::string& name) const { return read(dir_ + "/" + name); }
  std::string home() const { return dir_ + "/alice"; }
  // <key> as the lines name it: the user ID and the long key ID.
  std::string key(const std::string& name, const std::string& user_id) const {
    return user_id + " (0x" + id(name) + ")";
  }
  std::string id(const std::string& name) const { return last_line(file(name + ".fpr")).substr(24); }

 private:
  static std::string read(const std::string& path) {
    return run_command("cat '" + path + "'").out;
  }
  std::string dir_;
  bool ok_ = false;
};

// The armour behind "> ", as a reply quotes it.
std::string quoted(const std::string& armour) {
  std::string out = "Alice's friend wrote:\n";
  std::size_t at = 0;
  while (at < armour.size()) {
    const std::size_t nl = armour.find('\n', at);
    out += "> " + armour.substr(at, nl - at) + "\n";
    at = nl == std::string::npos ? armour.size() : nl + 1;
  }
  return out;
}

TEST(VerdictLines, DSaysWhatGpgKnowsInItsColour) {
  const verdict_homes homes;
  ASSERT_TRUE(homes.ok());
  const struct {
    const char* file;
    std::string line;
    int colour;
  } cases[] = {
      {"vera.asc", "Decrypted. Good signature from " + homes.key("vera", "Vera Valid <vera@example.org>") + ".",
       green},
      {"signed.asc",
       "Signature checked. Good signature from " + homes.key("vera", "Vera Valid <vera@example.org>") + ".",
       green},
      {"nora.asc",
       "Decrypted. Good signature from " + homes.key("nora", "Nora Nobody <nora@example.org>") +
           ", but the key is not certified.",
       yellow},
      {"mary.asc",
       "Decrypted. Good signature from " + homes.key("mary", "Mary Marginal <mary@example.org>") +
           ", but the key is only marginally certified.",
       yellow},
      {"forged.asc",
       "Signature checked. BAD signature from " + homes.key("vera", "Vera Valid <vera@example.org>") +
           ": the text was changed after it was signed, or the signature was forged.",
       red},
      {"gone.asc",
       "Decrypted. Signed by key 0x" + homes.id("gone") +
           ", which is not in your keyring; the signature was not checked.",
       yellow},
      {"rex.asc",
       "Decrypted. Signature from " + homes.key("rex", "Rex Revoked <rex@example.org>") +
           ", but the key is revoked: the signature may be forged.",
       red},
      {"eve.asc",
       "Signature checked. Signature from " + homes.key("eve", "Eve Expired <eve@example.org>") +
           ", but the key has expired: it is not counted as good.",
       yellow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    screen_session s;
    s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, homes.home() + "/pubring.kbx");
    s.set_env("GNUPGHOME", homes.home());
    s.write_file("reply.txt", quoted(homes.file(c.file)));
    ASSERT_TRUE(enter_menu(s, {"reply.txt"}));
    const std::size_t mark = s.output_size();
    s.type("d");
    if (c.colour != green) {
      // Not good: the whole line stops over the editor's screen until a key.
      ASSERT_TRUE(wait_for_notice(s, c.line, mark)) << s.dump();
      s.type(" ");
    }
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000)) << s.dump();
    ASSERT_TRUE(s.wait_for_key_read());
    // Below the panel a line longer than its two rows keeps its start and
    // its end.
    const std::string shown = result_line(s);
    if (c.line.size() <= 158) {
      EXPECT_EQ(shown, c.line) << s.dump();
    } else {
      EXPECT_EQ(shown.substr(0, 60), c.line.substr(0, 60)) << s.dump();
      EXPECT_TRUE(shown.ends_with(c.line.substr(c.line.size() - 10))) << s.dump();
    }
    EXPECT_EQ(s.fg(23, 1), c.colour) << s.dump();
    EXPECT_NE(s.read_file("reply.txt").find("the meeting is at n"), std::string::npos);
  }
}

// A marginally valid recipient is no more certain than an unknown one:
// PGP 2.6's question is asked for Mary, not for Vera.
TEST(VerdictLines, AMarginallyValidRecipientIsAskedAbout) {
  const verdict_homes homes;
  ASSERT_TRUE(homes.ok());
  for (const char* who : {"mary", "vera"}) {
    SCOPED_TRACE(who);
    const bool asked = std::string(who) == "mary";
    screen_session s;
    s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, homes.home() + "/pubring.kbx");
    s.set_env("GNUPGHOME", homes.home());
    s.write_file("reply.txt", "Hello.\n");
    ASSERT_TRUE(enter_menu(s, {"reply.txt"}));
    const std::size_t mark = s.output_size();
    s.type("e");
    ASSERT_TRUE(s.wait_for_text("USER ID:"));
    s.type_line(who);
    if (asked) {
      ASSERT_TRUE(s.wait_for_output("Are you sure you want to use this public key (y/N)? ", mark, 60000))
          << s.dump();
      s.type_line("n");
      ASSERT_TRUE(notice_then_menu(s, "The message was not encrypted: PGP could not encrypt (21).", mark));
      EXPECT_EQ(s.read_file("reply.txt"), "Hello.\n");
    } else {
      ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000)) << s.dump();
      ASSERT_TRUE(s.wait_for_key_read());
      EXPECT_EQ(result_line(s), "Encrypted for: " + homes.key("vera", "Vera Valid <vera@example.org>") +
                                    ". U undoes.");
      EXPECT_EQ(s.output_since(mark).find("Are you sure"), std::string::npos);
    }
  }
}

}  // namespace

#endif

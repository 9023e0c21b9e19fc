// D and A through the menu on replies that quote real blocks made by gpg, sq
// and rnp, in the ways mail readers quote and with the line ends they write,
// with the real sealkit-pgp.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"
#include "harness/shell_command.h"
#include "support/line_ends.h"

#ifdef SEALKIT_PGP_BINARY

namespace {

const std::string fixtures = SEALKIT_SOURCE_DIR "/tests/fixtures/quoting/";

std::string read_fixture(const std::string& name) {
  std::string text;
  if (FILE* f = std::fopen((fixtures + name).c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

std::string without_final_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Alice's GnuPG home: her secret key and the three senders' public keys. Its
// agent is stopped whatever the test's outcome.
struct alice_home {
  std::string path;
  alice_home() {
    command_result made = run_command("mktemp -d /tmp/g.XXXXXX");
    if (made.status != 0) return;
    path = without_final_line_ends(made.out);
    command_result imported =
        run_command("gpg --homedir '" + path + "' --batch --quiet --import '" + fixtures +
            "alice-secret.asc' '" + fixtures + "gpg-pubkey.asc' '" + fixtures +
            "sq-pubkey.asc' '" + fixtures + "rnp-pubkey.asc' 2>&1");
    if (imported.status != 0) path.clear();
  }
  ~alice_home() {
    if (path.empty()) return;
    run_command("gpgconf --homedir '" + path + "' --kill all >/dev/null 2>&1");
    run_command("rm -rf '" + path + "'");
  }
};

// How a reader quotes: the prefix of a line with text, the one of an empty
// line (none: the reader drops empty quoted lines, the blank line after the
// armour headers included), and how the reply's lines end.
struct quoting {
  const char* name;
  const char* prefix;
  const char* empty_prefix;
  ends line_ends = ends::lf;
};

const std::string greeting = "On Monday the sender wrote:\n";
const std::string answer = "\nMy answer follows.\n";

// Each line behind the prefix, an empty one behind the given empty prefix.
std::string quote_lines(const std::string& text, const char* prefix, const char* empty_prefix) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() && !empty_prefix) continue;
    out += (line.empty() ? empty_prefix : prefix) + line + "\n";
  }
  return out;
}

std::string quote(const std::string& block, const quoting& q) {
  return with_ends(greeting + quote_lines(block, q.prefix, q.empty_prefix) + answer, q.line_ends);
}

// The reply after D: the sender's text where the block stood, quoted as the
// block was (an empty line with the bare quote), the rest as it was, every
// line ending as the reply's first line does: SEALKIT writes the reply in
// its own line end (a mixed one's first is CR LF).
std::string answered(const std::string& letter, const quoting& q) {
  std::string bare = q.prefix;
  while (!bare.empty() && bare.back() == ' ') bare.pop_back();
  return with_ends(greeting + quote_lines(letter, q.prefix, bare.c_str()) + answer,
                   q.line_ends == ends::mixed ? ends::crlf : q.line_ends);
}

struct maker_case {
  const char* maker;
  // For the encrypted, the signed and encrypted, and the clear-signed
  // letter, and for the public key block.
  quoting encrypted, signed_encrypted, clearsigned, key;
};

const std::vector<maker_case> makers = {
    {"gpg", {"\"> \", CR alone (FidoNet)", "> ", "> ", ends::cr},
     {"FidoNet initials", " AQ> ", ""}, {"alpine, bare \">\"", "> ", ">"},
     {"\"| \", LF, CR LF and CR mixed", "| ", "| ", ends::mixed}},
    {"sq", {"nested, bare \"> >\"", "> > ", "> >"}, {"\" > \", mixed", " > ", " > ", ends::mixed},
     {"CR LF, bare \">\"", "> ", ">", ends::crlf}, {"not quoted, CR alone", "", "", ends::cr}},
    {"rnp", {"FidoNet initials, empty lines dropped", " AQ> ", nullptr},
     {"\">\", empty lines dropped, CR alone", ">", nullptr, ends::cr},
     {"FidoNet initials, CR alone", " AQ> ", "", ends::cr},
     {"alpine, empty lines dropped", "> ", nullptr}},
};

void PrintTo(const maker_case& m, std::ostream* out) { *out << m.maker; }

class quoted_blocks : public ::testing::TestWithParam<maker_case> {};

TEST_P(quoted_blocks, DecryptsVerifiesAndAddsTheSendersKey) {
  const maker_case& m = GetParam();
  const std::string maker = m.maker;
  const std::string letter = read_fixture("letter.txt");
  ASSERT_FALSE(letter.empty());
  alice_home home;
  ASSERT_FALSE(home.path.empty());

  screen_session s;
  const std::string editor = s.make_double("editor");
  s.write_config(editor, "NOS", SEALKIT_PGP_BINARY, s.path("pubring.kbx"));
  s.set_env("GNUPGHOME", home.path);
  s.write_file("reply.txt", "");
  ASSERT_TRUE(enter_menu(s, {"reply.txt"}));

  struct step {
    const char* kind;
    const quoting& q;
  };
  for (const step& st : {step{"encrypted", m.encrypted}, step{"signed", m.signed_encrypted},
                         step{"clearsigned", m.clearsigned}}) {
    SCOPED_TRACE(maker + " " + st.kind + " quoted " + st.q.name);
    s.write_file("reply.txt", quote(read_fixture(maker + "-" + st.kind + ".asc"), st.q));
    std::size_t mark = s.output_size();
    s.type("d");
    // Alice has the sender's key, but nobody she trusts certified it: a
    // good signature, in yellow over the editor's screen until a key.
    const bool signed_text = std::string(st.kind) != "encrypted";
    if (signed_text) {
      ASSERT_TRUE(s.wait_for_output("Press any key.", mark, 60000)) << s.dump();
      ASSERT_TRUE(s.wait_for_key_read());
      s.type(" ");
    }
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
    ASSERT_TRUE(s.wait_for_key_read());
    const std::string first = std::string(st.kind) == "clearsigned" ? "Signature checked." : "Decrypted.";
    const std::string line = result_line(s);
    if (signed_text) {
      EXPECT_EQ(line.rfind(first + " Good signature from ", 0), 0u) << line;
      EXPECT_TRUE(line.ends_with("), but the key is not certified.")) << line;
    } else {
      EXPECT_EQ(line, first);
    }
    EXPECT_EQ(s.fg(23, 1), signed_text ? yellow : green) << s.dump();
    // The sender's text in the block's place, and nothing of the block.
    // rnp's clear-signed text ends with an empty line of its own (gpg shows
    // it too).
    const bool extra_line = maker == "rnp" && std::string(st.kind) == "clearsigned";
    EXPECT_EQ(s.read_file("reply.txt"), answered(letter + (extra_line ? "\n" : ""), st.q));
    EXPECT_FALSE(s.file_exists("sealkit.tmp"));
  }

  {
    SCOPED_TRACE(maker + " public key quoted " + m.key.name);
    s.write_file("reply.txt", quote(read_fixture(maker + "-pubkey.asc"), m.key));
    std::size_t mark = s.output_size();
    s.type("a");
    // The keyring named in the configuration is not the home's: added, with
    // a warning that waits for a key, since E would not find the key there.
    ASSERT_TRUE(s.wait_for_output("Press any key.", mark, 60000)) << s.dump();
    ASSERT_TRUE(s.wait_for_key_read());
    s.type("x");
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
    ASSERT_TRUE(s.wait_for_key_read());
    const std::string email = maker == "gpg" ? "bob" : maker == "sq" ? "carol" : "dave";
    command_result listed = run_command("gpg --homedir '" + home.path +
                                "' --no-default-keyring --keyring '" + s.path("pubring.kbx") +
                                "' --with-colons --list-keys '<" + email +
                                "@example.org>' 2>/dev/null");
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("pub:"), std::string::npos) << listed.out;
    EXPECT_FALSE(s.file_exists("sealkit.tmp"));
  }

  s.type(std::string(1, '\0'));
  // The decrypted text would leave in clear: the question comes first.
  ASSERT_TRUE(s.wait_for_text("SEND IN CLEAR?"));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("y");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Makers, quoted_blocks, ::testing::ValuesIn(makers),
                         [](const auto& info) { return std::string(info.param.maker); });

// A reply quoting two encrypted messages, one for Bob (whose secret key
// Alice lacks) and one for her, in either order: D reads hers, says that
// the other was passed over when it came first, and leaves Bob's block as it
// was. With Bob's alone, D fails and the reply stays as it was.
TEST(QuotedBlocks, DecryptsTheBlockForTheUserAndPassesOverTheOther) {
  alice_home home;
  ASSERT_FALSE(home.path.empty());
  const std::string letter = read_fixture("letter.txt");
  command_result for_bob =
      run_command("printf 'For Bob only.\\n' | gpg --homedir '" + home.path +
                  "' --batch --quiet --trust-model always -ea -r '<bob@example.org>' 2>&1");
  ASSERT_EQ(for_bob.status, 0) << for_bob.out;
  const quoting older{"nested FidoNet initials", " BT> CD> ", " BT> CD>", ends::cr};
  const quoting newer{"FidoNet initials", " BT> ", " BT>", ends::cr};
  const std::string bobs = quote_lines(for_bob.out, older.prefix, older.empty_prefix);
  const std::string hers = quote_lines(read_fixture("gpg-encrypted.asc"), newer.prefix,
                                       newer.empty_prefix);
  const std::string mine = quote_lines(letter, newer.prefix, " BT>");

  screen_session s;
  s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, s.path("pubring.kbx"));
  s.set_env("GNUPGHOME", home.path);
  s.write_file("reply.txt", "");
  ASSERT_TRUE(enter_menu(s, {"reply.txt"}));

  struct order_case {
    const char* what;
    std::string reply;     // before its lines are made to end with CR alone
    std::string answered;  // after D
    bool passed_over;
  };
  const order_case cases[] = {
      {"another key's block first", greeting + bobs + " BT>\n" + hers + answer,
       greeting + bobs + " BT>\n" + mine + answer, true},
      {"the user's block first", greeting + hers + " BT>\n" + bobs + answer,
       greeting + mine + " BT>\n" + bobs + answer, false},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.what);
    s.write_file("reply.txt", with_ends(c.reply, ends::cr));
    std::size_t mark = s.output_size();
    s.type("d");
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
    ASSERT_TRUE(s.wait_for_key_read());
    EXPECT_EQ(s.read_file("reply.txt"), with_ends(c.answered, ends::cr)) << "CR alone stays";
    EXPECT_EQ(s.output_since(mark).find("A quoted message for another key was passed over.") !=
                  std::string::npos,
              c.passed_over);
    EXPECT_EQ(s.row_text(23).find("Decrypted."), 0u) << s.dump();
    EXPECT_FALSE(s.file_exists("sealkit.tmp"));
  }

  {
    SCOPED_TRACE("only another key's block");
    const std::string reply = with_ends(greeting + bobs + answer, ends::cr);
    s.write_file("reply.txt", reply);
    std::size_t mark = s.output_size();
    s.type("d");
    ASSERT_TRUE(notice_then_menu(s, "The reply was not decrypted: PGP could not decrypt (31). "
                                    "The message is unchanged.", mark));
    EXPECT_EQ(s.read_file("reply.txt"), reply);
    EXPECT_EQ(s.output_since(mark).find("passed over"), std::string::npos);
  }

  s.type(std::string(1, '\0'));
  // The decrypted text would leave in clear: the question comes first.
  ASSERT_TRUE(s.wait_for_text("SEND IN CLEAR?"));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("y");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// The END line as gpg reads it: more dashes (a test vector of another
// OpenPGP library), trailing blanks or text after the dashes still end the
// block, so D replaces the block's lines and none after them. A block whose
// END line is lost is read by gpg only up to the line after its checksum:
// D then replaces nothing and says why.
TEST(QuotedBlocks, OddEndLinesEndTheBlockWhereGpgStops) {
  alice_home home;
  ASSERT_FALSE(home.path.empty());
  const std::string letter = read_fixture("letter.txt");
  const std::string block = read_fixture("gpg-signed.asc");
  const std::size_t end_at = block.rfind("-----END PGP MESSAGE-----");
  ASSERT_NE(end_at, std::string::npos);
  const quoting q{"alpine", "> ", ">"};

  screen_session s;
  s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, s.path("pubring.kbx"));
  s.set_env("GNUPGHOME", home.path);
  s.write_file("reply.txt", "");
  ASSERT_TRUE(enter_menu(s, {"reply.txt"}));
  for (const char* end : {"-----END PGP MESSAGE--------", "-----END PGP MESSAGE-----   ",
                          "-----END PGP MESSAGE----- (my key is new)"}) {
    SCOPED_TRACE(end);
    s.write_file("reply.txt", quote(block.substr(0, end_at) + end + "\n", q));
    std::size_t mark = s.output_size();
    s.type("d");
    // A good signature by a key nobody certified: held until a key.
    ASSERT_TRUE(s.wait_for_output("Press any key.", mark, 60000)) << s.dump();
    ASSERT_TRUE(s.wait_for_key_read());
    s.type(" ");
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
    ASSERT_TRUE(s.wait_for_key_read());
    EXPECT_EQ(s.read_file("reply.txt"), answered(letter, q));
    EXPECT_EQ(result_line(s).rfind("Decrypted. Good signature from ", 0), 0u) << s.dump();
  }
  {
    SCOPED_TRACE("no END line");
    const std::string reply = quote(block.substr(0, end_at), q);
    s.write_file("reply.txt", reply);
    std::size_t mark = s.output_size();
    s.type("d");
    ASSERT_TRUE(s.wait_for_output("may not be the block's", mark, 60000)) << s.dump();
    EXPECT_NE(s.output_since(mark).find("PGP read lines 1 to "), std::string::npos);
    ASSERT_TRUE(s.wait_for_key_read());
    s.type("x");
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
    ASSERT_TRUE(s.wait_for_key_read());
    EXPECT_EQ(s.read_file("reply.txt"), reply);
  }
  s.type(std::string(1, '\0'));
  ASSERT_TRUE(s.wait_for_text("SEND IN CLEAR?"));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("y");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

}  // namespace

#else

TEST(Quoting, NeedsTheBuiltPgpCommand) {
  GTEST_SKIP() << "sealkit-pgp is not built (GPGME missing): these cases cannot run";
}

#endif  // SEALKIT_PGP_BINARY

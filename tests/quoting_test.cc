// D and A through the menu on replies that quote real blocks made by gpg, sq
// and rnp, in the ways mail readers quote, with the real sealkit-pgp.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

#ifdef SEALKIT_PGP_BINARY

namespace {

const std::string fixtures = SEALKIT_SOURCE_DIR "/tests/fixtures/quoting/";

struct command_result {
  int status = -1;
  std::string out;
};

// Runs a shell command line made only of fixed test paths.
command_result run(const std::string& line) {
  command_result r;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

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
    command_result made = run("mktemp -d /tmp/g.XXXXXX");
    if (made.status != 0) return;
    path = without_final_line_ends(made.out);
    command_result imported =
        run("gpg --homedir '" + path + "' --batch --quiet --import '" + fixtures +
            "alice-secret.asc' '" + fixtures + "gpg-pubkey.asc' '" + fixtures +
            "sq-pubkey.asc' '" + fixtures + "rnp-pubkey.asc' 2>&1");
    if (imported.status != 0) path.clear();
  }
  ~alice_home() {
    if (path.empty()) return;
    run("gpgconf --homedir '" + path + "' --kill all >/dev/null 2>&1");
    run("rm -rf '" + path + "'");
  }
};

// How a reader quotes: the prefix of a line with text, the one of an empty
// line, and whether it writes CR LF.
struct quoting {
  const char* name;
  const char* prefix;
  const char* empty_prefix;
  bool crlf_ends = false;
};

std::string quote(const std::string& block, const quoting& q) {
  std::string out = "On Monday the sender wrote:\n";
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t nl = block.find('\n', at);
    std::string line = block.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += (line.empty() ? q.empty_prefix : q.prefix) + line + "\n";
    at = nl == std::string::npos ? block.size() : nl + 1;
  }
  out += "\nMy answer follows.\n";
  if (!q.crlf_ends) return out;
  std::string crlf;
  for (char c : out) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

struct maker_case {
  const char* maker;
  // For the encrypted, the signed and encrypted, and the clear-signed
  // letter, and for the public key block.
  quoting encrypted, signed_encrypted, clearsigned, key;
};

const std::vector<maker_case> makers = {
    {"gpg", {"\"> \"", "> ", "> "}, {"FidoNet initials", " AQ> ", ""},
     {"alpine, bare \">\"", "> ", ">"}, {"\"| \"", "| ", "| "}},
    {"sq", {"nested, bare \"> >\"", "> > ", "> >"}, {"\" > \"", " > ", " > "},
     {"CR LF, bare \">\"", "> ", ">", true}, {"not quoted", "", ""}},
    {"rnp", {"FidoNet initials, bare \" AQ>\"", " AQ> ", " AQ>"}, {"\">\"", ">", ">"},
     {"FidoNet initials", " AQ> ", ""}, {"alpine, bare \">\"", "> ", ">"}},
};

void PrintTo(const maker_case& m, std::ostream* out) { *out << m.maker; }

class quoted_blocks : public ::testing::TestWithParam<maker_case> {};

TEST_P(quoted_blocks, DecryptsVerifiesAndAddsTheSendersKey) {
  const maker_case& m = GetParam();
  const std::string maker = m.maker;
  const std::string letter = without_final_line_ends(read_fixture("letter.txt"));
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
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
    ASSERT_TRUE(s.wait_for_key_read());
    // The sender's text, and nothing else: no quote, no armour.
    EXPECT_EQ(without_final_line_ends(s.read_file("reply.txt")), letter);
    EXPECT_FALSE(s.file_exists("sealkit.tmp"));
  }

  {
    SCOPED_TRACE(maker + " public key quoted " + m.key.name);
    s.write_file("reply.txt", quote(read_fixture(maker + "-pubkey.asc"), m.key));
    std::size_t mark = s.output_size();
    s.type("a");
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark, 60000));
    ASSERT_TRUE(s.wait_for_key_read());
    const std::string email = maker == "gpg" ? "bob" : maker == "sq" ? "carol" : "dave";
    command_result listed = run("gpg --homedir '" + home.path +
                                "' --no-default-keyring --keyring '" + s.path("pubring.kbx") +
                                "' --with-colons --list-keys '<" + email +
                                "@example.org>' 2>/dev/null");
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("pub:"), std::string::npos) << listed.out;
    EXPECT_FALSE(s.file_exists("sealkit.tmp"));
  }

  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Makers, quoted_blocks, ::testing::ValuesIn(makers),
                         [](const auto& info) { return std::string(info.param.maker); });

}  // namespace

#else

TEST(Quoting, NeedsTheBuiltPgpCommand) {
  GTEST_SKIP() << "sealkit-pgp is not built (GPGME missing): these cases cannot run";
}

#endif  // SEALKIT_PGP_BINARY

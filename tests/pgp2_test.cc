// D through the menu on a reply that quotes a PGP 2.6 message, with the
// real sealkit-pgp: the user's own PGP 2.6 key, brought along with -ka,
// reads it through GnuPG 1.4, and the missing integrity protection is
// shown as a warning that keeps the text.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

#ifdef SEALKIT_PGP_BINARY

namespace {

const std::string fixtures = SEALKIT_SOURCE_DIR "/pgp/fixtures/pgp2/";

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

// A GnuPG home holding Pat's PGP 2.6 secret key, added the user's way.
struct pat_home {
  std::string path;
  pat_home() {
    command_result made = run("mktemp -d /tmp/g.XXXXXX");
    if (made.status != 0) return;
    path = made.out.substr(0, made.out.find('\n'));
    const command_result added = run("GNUPGHOME='" + path + "' '" SEALKIT_PGP_BINARY "' -ka '" +
                                     fixtures + "secring.pgp' 2>&1");
    if (added.status != 0) path.clear();
  }
  ~pat_home() {
    if (path.empty()) return;
    run("gpgconf --homedir '" + path + "' --kill all >/dev/null 2>&1");
    run("rm -rf '" + path + "'");
  }
};

std::string quoted(const std::string& block) {
  std::string out = "Pat wrote, long ago:\n";
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t nl = block.find('\n', at);
    const std::string line = block.substr(at, nl - at);
    out += (line.empty() ? ">" : "> ") + line + "\n";
    at = nl == std::string::npos ? block.size() : nl + 1;
  }
  return out + "\nAnd here is my answer.\n";
}

TEST(Pgp2Reply, DecryptsAQuotedPgp26MessageWithTheWarning) {
  pat_home home;
  ASSERT_FALSE(home.path.empty());
  const std::string text = read_fixture("known-text.txt");
  ASSERT_FALSE(text.empty());

  screen_session s;
  s.write_config(s.make_double("editor"), "NOS", SEALKIT_PGP_BINARY, s.path("pubring.kbx"));
  s.set_env("GNUPGHOME", home.path);
  s.write_file("reply.txt", "");
  ASSERT_TRUE(enter_menu(s, {"reply.txt"}));

  for (const char* name : {"to-pat.asc", "to-pat-2parts.asc"}) {
    SCOPED_TRACE(name);
    s.write_file("reply.txt", quoted(read_fixture(name)));
    const std::size_t mark = s.output_size();
    s.type("d");
    // The warning waits for a key before the menu comes back.
    ASSERT_TRUE(notice_then_menu(s, "Decrypted, but the message was not integrity protected",
                                 mark))
        << s.dump();
    // The text where the block stood, quoted as the block was.
    EXPECT_EQ(s.read_file("reply.txt"), quoted(text));
    EXPECT_FALSE(s.file_exists("sealkit.tmp"));
    EXPECT_EQ(s.row_text(23).find("Decrypted, but the message was not integrity protected"), 0u)
        << s.dump();
  }

  s.type(std::string(1, '\0'));
  // The decrypted text would leave in clear: the question comes first.
  ASSERT_TRUE(s.wait_for_text("SEND IN CLEAR?"));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("y");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

}  // namespace

#endif  // SEALKIT_PGP_BINARY

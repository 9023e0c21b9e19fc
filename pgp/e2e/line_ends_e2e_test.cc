// sealkit-pgp on armour as FidoNet mail leaves it, against the machine's
// gpg: lines ended by CR alone or by a mix of line ends, and the blank line
// after the armour headers dropped by a reader.
#include <gtest/gtest.h>

#include "e2e/test_homes.h"
#include "support/line_ends.h"

namespace {

const std::string letter = "Dear Bob,\nthe meeting is at noon.\n\n  Indented line\nAlice\n";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The block without the blank line after its BEGIN line named, with the
// headers given (each ending in "\n") in its place.
std::string without_blank_line(std::string block, const std::string& begin,
                               const std::string& headers = "") {
  const std::string line = begin + "\n\n";
  const auto at = block.find(line);
  EXPECT_NE(at, std::string::npos) << block;
  if (at != std::string::npos) block.replace(at, line.size(), begin + "\n" + headers);
  return block;
}

// How a reply carries a block: its line ends and its blank line.
struct carried {
  const char* what;
  ends line_ends;
  bool blank_dropped;
};
const carried ways[] = {
    {"CR alone", ends::cr, false},
    {"mixed", ends::mixed, false},
    {"CR LF", ends::crlf, false},
    {"no blank line", ends::lf, true},
    {"no blank line, CR alone", ends::cr, true},
};

// A reply quoting the block, all of it with the line ends given.
std::string reply_with(const std::string& block, ends e) {
  return with_ends("Alice wrote:\n\n" + block + "\n--- GoldED+/LNX 1.1.5\n", e);
}

TEST(PgpLineEnds, EncryptedBlockIsDecrypted) {
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("msg"), letter);
  const run_result e = run_pgp(alice, work.path(), {"-ea", "+force", "msg", "-o", "msg", "bob"});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  const std::string block = read_text(work.file("msg"));
  gnupg_home bob("bob");
  for (const carried& c : ways) {
    const std::string sent = c.blank_dropped
                                 ? without_blank_line(block, "-----BEGIN PGP MESSAGE-----",
                                                      "Version: 2.6.3ia\nComment: via a tosser\n")
                                 : block;
    std::string plain;
    const run_result r = opened(bob, reply_with(sent, c.line_ends), plain);
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(plain, letter) << c.what;
  }
  // Mended armour is still checked: a changed character fails, and the
  // reply being written stays.
  std::string damaged = block;
  const auto body = damaged.find("\n\n") + 20;
  damaged[body] = damaged[body] == 'A' ? 'B' : 'A';
  std::string plain;
  const run_result r = opened(bob, reply_with(damaged, ends::cr), plain);
  EXPECT_EQ(r.exit_code, 31) << r.out << r.err;
  EXPECT_EQ(plain, "reply being written\n");
}

TEST(PgpLineEnds, ClearSignedTextIsVerified) {
  // A FidoNet text: a first line that looks like base64, an empty line,
  // and a tear line (dash-escaped).
  const std::string text = "AbcDef\nSigned words.\n\n--- a tear line\nAlice\n";
  gnupg_home alice("alice");
  scratch_dir work;
  write_text(work.file("pgptemp.txt"), text);
  const run_result s = run_pgp(alice, work.path(), {"-sta", "+clearsig=on", "pgptemp.txt"});
  ASSERT_EQ(s.exit_code, 0) << s.err;
  const std::string block = read_text(work.file("pgptemp.asc"));
  ASSERT_TRUE(has(block, "\n- --- a tear line\n")) << block;
  gnupg_home bob("bob");
  for (const carried& c : ways) {
    const std::string sent =
        c.blank_dropped ? without_blank_line(block, "-----BEGIN PGP SIGNATURE-----") : block;
    std::string plain;
    const run_result r = opened(bob, reply_with(sent, c.line_ends), plain);
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Good signature from user \"Alice Test <alice@example.org>\"."))
        << c.what << ": " << r.out;
    EXPECT_EQ(plain, text) << c.what;  // written with LF
  }
  // Line ends are all that may differ: a changed word is a bad signature.
  std::string changed = block;
  changed.replace(changed.find("words"), 5, "WORDS");
  std::string plain;
  const run_result r = opened(bob, reply_with(changed, ends::cr), plain);
  EXPECT_EQ(r.exit_code, 30) << r.out << r.err;
  EXPECT_FALSE(has(r.out, "Good signature")) << r.out;
}

TEST(PgpLineEnds, KeyBlockIsAdded) {
  const std::string block = read_text(public_key_file("alice"));
  for (const carried& c : ways) {
    gnupg_home empty("empty");
    scratch_dir work;
    const std::string sent =
        c.blank_dropped ? without_blank_line(block, "-----BEGIN PGP PUBLIC KEY BLOCK-----") : block;
    write_text(work.file("sealkit.tmp"), reply_with(sent, c.line_ends));
    const run_result r = run_pgp(empty, work.path(), {"-ka", "sealkit.tmp", "ring.kbx"});
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.out << r.err;
    EXPECT_TRUE(has(r.out, "   1 new key(s)")) << c.what << ": " << r.out;
    EXPECT_TRUE(has(run_pgp(empty, work.path(), {"-kv", "ring.kbx"}).out, "Alice Test"))
        << c.what;
  }
  // A key block met while reading a file is offered and added as well.
  gnupg_home empty("empty");
  scratch_dir work;
  write_text(work.file("sealkit.tmp"),
             reply_with(without_blank_line(block, "-----BEGIN PGP PUBLIC KEY BLOCK-----"), ends::cr));
  pty_session s(empty, work.path(), {"+force", "sealkit.tmp", "msg"});
  ASSERT_TRUE(s.expect("Alice Test <alice@example.org>")) << s.transcript();
  ASSERT_TRUE(s.expect("(y/N)? ")) << s.transcript();
  s.send_line("y");
  EXPECT_EQ(s.finish(), 31) << s.transcript();  // added; nothing decrypted
  EXPECT_TRUE(has(run_gpg(empty.path(), {"--list-keys"}).out, "alice@example.org"));
}

// PGP 2.6's message in two parts, carried with CR alone and its second
// part's blank line dropped.
TEST(PgpLineEnds, Pgp26MessageInParts) {
  const std::string fixtures = SEALKIT_PGP2_FIXTURES;
  gnupg_home home("alice");
  scratch_dir work;
  const run_result added = run_pgp(home, work.path(), {"-ka", fixtures + "/secring.pgp"});
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  std::string parts = read_text(fixtures + "/to-pat-2parts.asc");
  const auto second = parts.find("-----BEGIN PGP MESSAGE, PART 02/02-----");
  ASSERT_NE(second, std::string::npos);
  parts = parts.substr(0, second) + without_blank_line(parts.substr(second), "Version: 2.6.3i");
  std::string plain;
  const run_result r = opened(home, with_ends(parts, ends::cr), plain);
  EXPECT_EQ(r.exit_code, 32) << r.out << r.err;  // decrypted; PGP 2.6 had no integrity check
  EXPECT_EQ(plain, read_text(fixtures + "/known-text.txt"));
}

}  // namespace

#include "message/armour.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class armour_fixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  static void write_file(const std::string& path, const std::string& bytes) {
    write_bytes(path, bytes);
  }
  static std::string read_file(const std::string& path) { return read_bytes(path); }
  static bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  // Runs the extraction on message bytes and returns the armour file.
  std::string extract(const std::string& message) {
    write_file(message_, message);
    const armour_result r = extract_armour(message_, armour_);
    if (r.status == armour_status::no_block) {
      EXPECT_FALSE(exists(armour_));
      return "";
    }
    EXPECT_EQ(r.status, armour_status::copied);
    return read_file(armour_);
  }

  scratch_folder folder_{"armour"};
  const std::string& dir_ = folder_.path();
  const std::string message_ = dir_ + "/message.txt";
  const std::string armour_ = dir_ + "/sealkit.tmp";
};

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string worked_message =
    "Hi, here is my message:\n"
    " XY> -----BEGIN PGP MESSAGE-----\n"
    " XY> Version: 2.6.2\n"
    " XY>\n"
    " XY> \n"
    " XY> hIwDAbCdEf\n"
    " XY> -----END PGP MESSAGE-----\n"
    "\n"
    "Bye\n"
    "Regards\n";

const std::string worked_armour =
    "-----BEGIN PGP MESSAGE-----\n"
    "Version: 2.6.2\n"
    "\n"
    "hIwDAbCdEf\n"
    "-----END PGP MESSAGE-----\n"
    "\n"
    "Bye\n"
    "ds\n";

struct armour_case {
  const char* what;
  std::string message;
  std::string armour;
};

std::string a(std::size_t n) { return std::string(n, 'a'); }

// Lines after the header that show what a prefix cuts: 17, 5 and 3
// characters long, line end included.
const std::string probes = "abcdefghijklmnop\nabcd\nab\n";

std::vector<armour_case> armour_cases() {
  return {
      {"worked example", worked_message, worked_armour},
      {"worked example with CR LF line ends", crlf(worked_message), worked_armour},

      // The table of header examples, each followed by the probe lines.
      {"bare message header: prefix 0",
       "before\n-----BEGIN PGP MESSAGE-----\n" + probes,
       "-----BEGIN PGP MESSAGE-----\n" + probes},
      {"quoted key header: prefix 5",
       " XY> -----BEGIN PGP PUBLIC KEY BLOCK-----\n" + probes,
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\nfghijklmnop\nab\n"},
      {"signed message header: prefix 7",
       "-----BEGIN PGP SIGNED MESSAGE-----\n" + probes + "123456\n",
       "GIN PGP SIGNED MESSAGE-----\nhijklmnop\nabcd\nab\n"},
      {"prose holding the header's characters: prefix 8",
       "BIG NEWS: A PGP MESSAGE - SEE BELOW\n-----BEGIN PGP MESSAGE-----\n" + probes,
       ": A PGP MESSAGE - SEE BELOW\nIN PGP MESSAGE-----\nijklmnop\nabcd\nab\n"},
      {"short line with the characters: prefix -9, nothing cut",
       "SAMPLE - PGP BEGIN\n" + probes + "\n",
       "SAMPLE - PGP BEGIN\n" + probes + "\n"},
      {"header as the last line without line end: prefix -1",
       "text\n-----BEGIN PGP MESSAGE-----", "-----BEGIN PGP MESSAGE-----"},
      {"header with a trailing blank: prefix 1",
       "-----BEGIN PGP MESSAGE----- \n" + probes + "\nz",
       "----BEGIN PGP MESSAGE----- \nbcdefghijklmnop\nbcd\nb\n"},
      {"both headers pass: the message header's 27 wins, prefix 13",
       "-----BEGIN PGP PUBLIC KEY BLOCK----- SAM\n" + probes + "0123456789abcdef\n",
       "P PUBLIC KEY BLOCK----- SAM\nnop\nabcd\nab\ndef\n"},
      {"END line and lower case are no header",
       "-----END PGP MESSAGE-----\n-----begin pgp message-----\n"
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\nkey\n",
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\nkey\n"},

      // Bad input.
      {"no header at all", "hello\nworld\n-----END PGP MESSAGE-----\n", ""},
      {"lower-case header only", "-----begin pgp message-----\nabc\n", ""},
      {"empty message", "", ""},
      {"two blocks: the second is copied by the first one's prefix",
       " XY> -----BEGIN PGP MESSAGE-----\n XY> one\n XY> -----END PGP MESSAGE-----\n"
       "-----BEGIN PGP MESSAGE-----\ntwo-----\n-----END PGP MESSAGE-----\n",
       "-----BEGIN PGP MESSAGE-----\none\n-----END PGP MESSAGE-----\n"
       "BEGIN PGP MESSAGE-----\n---\nEND PGP MESSAGE-----\n"},
      {"line of 78 characters: one chunk",
       " XY> -----BEGIN PGP MESSAGE-----\n" + a(78) + "\n",
       "-----BEGIN PGP MESSAGE-----\n" + a(73) + "\n"},
      {"line of 79 characters: its line end is a chunk of its own",
       " XY> -----BEGIN PGP MESSAGE-----\n" + a(79) + "\n",
       "-----BEGIN PGP MESSAGE-----\n" + a(74) + "\n"},
      {"line of 80 characters: the short second chunk is kept whole",
       " XY> -----BEGIN PGP MESSAGE-----\n" + a(79) + "b\n",
       "-----BEGIN PGP MESSAGE-----\n" + a(74) + "b\n"},
      {"line of 158 characters: two full chunks cut",
       " XY> -----BEGIN PGP MESSAGE-----\n" + a(79) + "0123" + a(75) + "\n",
       "-----BEGIN PGP MESSAGE-----\n" + a(74) + a(74) + "\n"},
      {"line of 1000 characters: twelve full chunks and the rest cut",
       " XY> -----BEGIN PGP MESSAGE-----\n" + a(1000) + "\n",
       "-----BEGIN PGP MESSAGE-----\n" + a(12 * 74 + 47) + "\n"},
      {"long lines unquoted pass unchanged",
       "-----BEGIN PGP MESSAGE-----\n" + a(1000) + "\n" + a(79) + "\n",
       "-----BEGIN PGP MESSAGE-----\n" + a(1000) + "\n" + a(79) + "\n"},
      {"header found in the second chunk of a long line",
       a(79) + " XY> -----BEGIN PGP MESSAGE-----\n XY> abc\n",
       "-----BEGIN PGP MESSAGE-----\nabc\n"},
      {"Ctrl-Z ends the message",
       " XY> -----BEGIN PGP MESSAGE-----\n XY> abc\n XY> d\x1A" "ef\n XY> more\n",
       "-----BEGIN PGP MESSAGE-----\nabc\nd"},
      {"NUL bytes are copied and cut like any byte",
       std::string(" XY> -----BEGIN PGP MESSAGE-----\n XY> a\0b\n\0XY> \0c\n", 50),
       std::string("-----BEGIN PGP MESSAGE-----\na\0b\n\0c\n", 35)},
      {"lone CR is a character, not a line end",
       " XY> -----BEGIN PGP MESSAGE-----\r\n XY> a\rb\r\n",
       "-----BEGIN PGP MESSAGE-----\na\rb\n"},
  };
}

TEST_F(armour_fixture, ExtractsByTable) {
  for (const armour_case& c : armour_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(extract(c.message), c.armour);
  }
}

TEST_F(armour_fixture, ArmourFileIsPrivate) {
  mode_t old = ::umask(022);
  extract(worked_message);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::lstat(armour_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(armour_fixture, StaleArmourFileIsReplacedNotAppendedTo) {
  write_file(armour_, "-----BEGIN PGP MESSAGE-----\nold block\n");
  EXPECT_EQ(extract(worked_message), worked_armour);
  // And a message without a header leaves none, not the old one.
  write_file(armour_, "old\n");
  EXPECT_EQ(extract("no block here\n"), "");
}

TEST_F(armour_fixture, ArmourSymlinkIsNotFollowed) {
  std::string victim = dir_ + "/victim";
  write_file(victim, "keep me\n");
  ASSERT_EQ(::symlink(victim.c_str(), armour_.c_str()), 0);
  EXPECT_EQ(extract(worked_message), worked_armour);
  struct stat st;
  ASSERT_EQ(::lstat(armour_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(victim), "keep me\n");
}

TEST_F(armour_fixture, MissingMessageCreatesNothing) {
  const armour_result r = extract_armour(dir_ + "/missing.txt", armour_);
  EXPECT_EQ(r.status, armour_status::message_unreadable);
  EXPECT_EQ(r.error, ENOENT);
  EXPECT_FALSE(exists(armour_));
}

TEST_F(armour_fixture, MessageThatIsAFolderCreatesNothing) {
  const armour_result r = extract_armour(dir_, armour_);
  EXPECT_EQ(r.status, armour_status::message_unreadable);
  EXPECT_EQ(r.error, EISDIR);
  EXPECT_FALSE(exists(armour_));
}

TEST_F(armour_fixture, ArmourFileThatCannotBeMadeFails) {
  write_file(message_, worked_message);
  armour_result r = extract_armour(message_, dir_ + "/nofolder/sealkit.tmp");
  EXPECT_EQ(r.status, armour_status::armour_unwritable);
  EXPECT_EQ(r.error, ENOENT);

  ASSERT_EQ(::mkdir(armour_.c_str(), 0700), 0);
  r = extract_armour(message_, armour_);
  EXPECT_EQ(r.status, armour_status::armour_unwritable);
  EXPECT_EQ(r.error, EISDIR);
  EXPECT_EQ(read_file(message_), worked_message);
}

TEST_F(armour_fixture, LargeMessageIsCopiedWhole) {
  // Well beyond one read and one write batch.
  std::string body;
  for (int i = 0; i < 20000; ++i) body += " XY> line " + std::to_string(i) + "\n";
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(extract(" XY> -----BEGIN PGP MESSAGE-----\n" + body),
            "-----BEGIN PGP MESSAGE-----\n" + expected);
}

}  // namespace

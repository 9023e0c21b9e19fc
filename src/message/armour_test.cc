#include "message/armour.h"

#include <gtest/gtest.h>

#include "message/block_reader.h"
#include "support/scratch_folder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Text as a text-file read gives it: CR LF becomes LF.
std::string as_text(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
  return out;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class armour_fixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  // The armour file for a message, or nullopt when the result is no_block
  // (and then no armour file may be left).
  std::optional<std::string> extract(const std::string& message) {
    write_bytes(message_, message);
    armour_result r = extract_armour(message_, armour_);
    if (r.status == armour_status::no_block) {
      EXPECT_FALSE(exists(armour_));
      return std::nullopt;
    }
    EXPECT_EQ(r.status, armour_status::copied);
    return read_bytes(armour_);
  }

  scratch_folder folder_{"armour"};
  const std::string message_ = folder_.at("message.txt");
  const std::string armour_ = folder_.at("sealkit.tmp");
};

// How a mail reader quotes a text: the prefix of a line with text, the one
// of an empty line, what it leaves after the header line, and whether the
// reply is written with CR LF.
struct quoting {
  const char* name;
  std::string prefix;
  std::string empty_prefix;
  std::string header_tail = "";
  bool crlf_ends = false;
};

const std::vector<quoting> quotings = {
    {"\"> \"", "> ", "> "},
    {"\">\"", ">", ">"},
    {"\" > \"", " > ", " > "},
    {"\"| \"", "| ", "| "},
    {"tab", "\t", ""},
    {"FidoNet initials, empty lines without prefix", " XY> ", ""},
    {"FidoNet initials, bare \" XY>\" empty lines", " XY> ", " XY>"},
    {"nested \"> > \", bare \"> >\" empty lines", "> > ", "> >"},
    {"alpine: bare \">\" empty lines", "> ", ">"},
    {"not quoted", "", ""},
    {"CR LF line ends", "> ", ">", "", true},
    {"blanks, a tab and a CR after the header", "> ", "> ", "  \t\r"},
};

std::string quote(const std::string& text, const quoting& q) {
  std::string out;
  bool first = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    out += (line.empty() ? q.empty_prefix : q.prefix) + line;
    if (first) out += q.header_tail;
    first = false;
    out += '\n';
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return q.crlf_ends ? crlf(out) : out;
}

const std::filesystem::path fixtures =
    std::filesystem::path(__FILE__).parent_path() / "../../tests/fixtures/quoting";

std::vector<std::string> fixture_blocks() {
  std::vector<std::string> names;
  for (const char* maker : {"gpg", "sq", "rnp"})
    for (const char* kind : {"encrypted", "signed", "clearsigned", "pubkey"})
      names.push_back(std::string(maker) + "-" + kind + ".asc");
  return names;
}

// Every block of the three makers in every quoting comes out as its maker
// wrote it (read as text), behind a prose line that holds all the letters of
// a header and a greeting before it; the reply below it, not quoted, follows
// unchanged.
TEST_F(armour_fixture, RealBlocksInEveryQuotingComeOutAsMade) {
  const std::string before =
      "Hi Alice,\n"
      "BIG NEWS: A PGP MESSAGE - SEE BELOW\n"
      "On Monday, Bob wrote:\n";
  const std::string after = "\nThanks, I will answer soon.\n";
  for (const std::string& name : fixture_blocks()) {
    const std::string made = read_bytes((fixtures / name).string());
    ASSERT_NE(made.find("-----BEGIN PGP "), std::string::npos) << name;
    // Quoted as the reader saw it: as text, with the reader's own line ends.
    const std::string block = as_text(made);
    for (const quoting& q : quotings) {
      SCOPED_TRACE(name + " quoted " + q.name);
      std::string tail = q.crlf_ends ? crlf(after) : after;
      std::string header_end = q.header_tail;
      if (!header_end.empty() && header_end.back() == '\r') header_end.pop_back();
      std::string expected = block;
      expected.insert(expected.find('\n'), header_end);
      EXPECT_EQ(extract(before + quote(block, q) + tail), expected + after);
    }
  }
}

struct armour_case {
  const char* what;
  std::string message;
  std::optional<std::string> armour;  // nullopt: no block found
};

std::string a(std::size_t n) { return std::string(n, 'a'); }

std::vector<armour_case> armour_cases() {
  const std::string body = "Version: 1\n\nhIwDAbCdEf\n-----END PGP MESSAGE-----\n";
  return {
      // The header and where its prefix ends.
      {"clear-signed header, not quoted",
       "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\ntext\n",
       "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\ntext\n"},
      {"part of a multi-part message",
       " XY> -----BEGIN PGP MESSAGE, PART 01/02-----\n XY> abc\n",
       "-----BEGIN PGP MESSAGE, PART 01/02-----\nabc\n"},
      {"part of a multi-part message of unknown length",
       "> -----BEGIN PGP MESSAGE, PART 3-----\n> abc\n",
       "-----BEGIN PGP MESSAGE, PART 3-----\nabc\n"},
      {"a malformed part number is no header",
       "> -----BEGIN PGP MESSAGE, PART /02-----\n> abc\n", std::nullopt},
      {"a header named in a sentence is passed over for the real one",
       "Copy from -----BEGIN PGP MESSAGE----- to the END line.\n"
       "> -----BEGIN PGP MESSAGE-----\n> abc\n",
       "-----BEGIN PGP MESSAGE-----\nabc\n"},
      {"letters of a header spread over a line are no header",
       "BIG NEWS: A PGP MESSAGE - SEE BELOW\nSAMPLE - PGP BEGIN\nPGP PUBLIC KEY BLOCK - BEGIN\n",
       std::nullopt},
      {"END lines, lower case and other armour kinds are no header",
       "-----END PGP MESSAGE-----\n-----begin pgp message-----\n"
       "-----BEGIN PGP SIGNATURE-----\n-----BEGIN PGP PRIVATE KEY BLOCK-----\n",
       std::nullopt},
      {"a lone CR after the header is no part of the prefix",
       "> -----BEGIN PGP MESSAGE-----\r\r\n> abc\r\n",
       "-----BEGIN PGP MESSAGE-----\r\nabc\n"},
      {"header as the last line, without line end",
       "text\n> -----BEGIN PGP MESSAGE-----", "-----BEGIN PGP MESSAGE-----"},
      {"header in the second chunk of a long line",
       a(79) + " XY> -----BEGIN PGP MESSAGE-----\n XY> abc\n",
       "-----BEGIN PGP MESSAGE-----\nabc\n"},
      {"empty message", "", std::nullopt},

      // Copying.
      {"lines without the prefix, or with another one as long, are copied whole",
       " XY> -----BEGIN PGP MESSAGE-----\n XY> one\n\n AB> two\nXY> three\nfour\n XY>\n",
       "-----BEGIN PGP MESSAGE-----\none\n\n AB> two\nXY> three\nfour\n\n"},
      {"only the bare prefix itself is an empty line",
       "> -----BEGIN PGP MESSAGE-----\n>\n>>\n> >\n>x\n",
       "-----BEGIN PGP MESSAGE-----\n\n>>\n>\n>x\n"},
      {"a bare prefix at the end without line end",
       " XY> -----BEGIN PGP MESSAGE-----\n XY>", "-----BEGIN PGP MESSAGE-----\n"},
      {"long lines lose the prefix only at their start",
       "> -----BEGIN PGP MESSAGE-----\n> " + a(77) + "> " + a(200) + "\n> " + a(78) + "\n> x\n",
       "-----BEGIN PGP MESSAGE-----\n" + a(77) + "> " + a(200) + "\n" + a(78) + "\nx\n"},
      {"two blocks: the second follows the first, cut by the first one's prefix",
       "> -----BEGIN PGP MESSAGE-----\n> one\n-----BEGIN PGP MESSAGE-----\n> > two\n",
       "-----BEGIN PGP MESSAGE-----\none\n-----BEGIN PGP MESSAGE-----\n> two\n"},
      {"worked reply: greeting dropped, block and reply kept",
       "Hi, here is my message:\n XY> -----BEGIN PGP MESSAGE-----\n XY> Version: 1\n XY>\n"
       " XY> hIwDAbCdEf\n XY> -----END PGP MESSAGE-----\n\nBye\nRegards\n",
       "-----BEGIN PGP MESSAGE-----\n" + body + "\nBye\nRegards\n"},
      {"Ctrl-Z ends the message",
       " XY> -----BEGIN PGP MESSAGE-----\n XY> abc\n XY> d\x1A" "ef\n XY> more\n",
       "-----BEGIN PGP MESSAGE-----\nabc\nd"},
      {"NUL bytes are copied like any byte",
       std::string(" XY> -----BEGIN PGP MESSAGE-----\n XY> a\0b\n\0XY> \0c\n", 50),
       std::string("-----BEGIN PGP MESSAGE-----\na\0b\n\0XY> \0c\n", 40)},
      {"a lone CR is a character, not a line end",
       " XY> -----BEGIN PGP MESSAGE-----\r\n XY> a\rb\r\n XY> \r\n",
       "-----BEGIN PGP MESSAGE-----\na\rb\n\n"},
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
  extract("-----BEGIN PGP MESSAGE-----\n");
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::lstat(armour_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(armour_fixture, StaleArmourFileNeverReachesPgp) {
  write_bytes(armour_, "-----BEGIN PGP MESSAGE-----\nold block\n");
  EXPECT_EQ(extract("> -----BEGIN PGP MESSAGE-----\n> new\n"), "-----BEGIN PGP MESSAGE-----\nnew\n");
  // Without a block in the message the old file goes too.
  write_bytes(armour_, "-----BEGIN PGP MESSAGE-----\nold block\n");
  EXPECT_EQ(extract("no block here\n"), std::nullopt);
}

TEST_F(armour_fixture, ArmourSymlinkIsNotFollowed) {
  std::string victim = folder_.at("victim");
  write_bytes(victim, "keep me\n");
  ASSERT_EQ(::symlink(victim.c_str(), armour_.c_str()), 0);
  EXPECT_EQ(extract("-----BEGIN PGP MESSAGE-----\n"), "-----BEGIN PGP MESSAGE-----\n");
  struct stat st;
  ASSERT_EQ(::lstat(armour_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_bytes(victim), "keep me\n");
}

TEST_F(armour_fixture, UnreadableMessageLeavesNoArmourFile) {
  struct failing {
    std::string path;
    int error;
  };
  write_bytes(armour_, "-----BEGIN PGP MESSAGE-----\nold block\n");
  // Reading a process's memory at offset 0 fails, for root too.
  for (const failing& f : {failing{folder_.at("missing.txt"), ENOENT},
                           failing{folder_.path(), EISDIR}, failing{"/proc/self/mem", EIO}}) {
    SCOPED_TRACE(f.path);
    armour_result r = extract_armour(f.path, armour_);
    EXPECT_EQ(r.status, armour_status::message_unreadable);
    EXPECT_EQ(r.error, f.error);
    EXPECT_FALSE(exists(armour_));
  }
}

TEST_F(armour_fixture, ArmourFileThatCannotBeMadeFails) {
  const std::string message = "> -----BEGIN PGP MESSAGE-----\n> abc\n";
  write_bytes(message_, message);
  armour_result r = extract_armour(message_, folder_.at("nofolder/sealkit.tmp"));
  EXPECT_EQ(r.status, armour_status::armour_unwritable);
  EXPECT_EQ(r.error, ENOENT);

  ASSERT_EQ(::mkdir(armour_.c_str(), 0700), 0);
  r = extract_armour(message_, armour_);
  EXPECT_EQ(r.status, armour_status::armour_unwritable);
  EXPECT_EQ(r.error, EISDIR);
  EXPECT_EQ(read_bytes(message_), message);
}

// A file size limit binds root too: the write fails half-way, and the part
// already written must not stay behind for PGP.
TEST_F(armour_fixture, FailedWriteLeavesNoPartOfTheBlock) {
  std::string message = "> -----BEGIN PGP MESSAGE-----\n";
  for (int i = 0; i < 200000; ++i) message += "> line " + std::to_string(i) + "\n";
  write_bytes(message_, message);

  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  armour_result r = extract_armour(message_, armour_);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(r.status, armour_status::armour_unwritable);
  EXPECT_EQ(r.error, EFBIG);
  EXPECT_FALSE(exists(armour_));
}

TEST_F(armour_fixture, LargeMessageIsCopiedWhole) {
  // Well beyond one read and one write batch, with CR LF ends that straddle
  // reads somewhere.
  std::string body, expected;
  for (int i = 0; i < 200000; ++i) {
    body += " XY> line " + std::to_string(i) + "\r\n";
    expected += "line " + std::to_string(i) + "\n";
    if (i % 1000 == 0) {
      body += " XY>\r\n";
      expected += "\n";
    }
  }
  EXPECT_EQ(extract(" XY> -----BEGIN PGP MESSAGE-----\r\n" + body),
            "-----BEGIN PGP MESSAGE-----\n" + expected);
}

// The reader gives the same text whatever the size of its reads, so CR LF
// pairs and a Ctrl-Z split between two reads are still seen.
TEST(block_reader, SameTextForEveryReadSize) {
  struct read_case {
    std::string bytes;
    std::string text;
  };
  const std::vector<read_case> cases = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r", "a\rb\r"},
      {"\r\r\n\r", "\r\n\r"},
      {"\r\r\r\n", "\r\r\n"},
      {"ab\r\x1A" "cd", "ab\r"},
      {"x\x1A\r\n", "x"},
      {std::string("\0\r\n\0", 4), std::string("\0\n\0", 3)},
      {"line one\r\nline two\nline three\r\n\r\n", "line one\nline two\nline three\n\n"},
  };
  scratch_folder folder("block-reader");
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.at("text");
  for (const read_case& c : cases) {
    write_bytes(path, c.bytes);
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, block_reader::default_block_size}) {
      for (std::size_t want : {1, 4, 100}) {
        SCOPED_TRACE(testing::Message() << '"' << c.bytes << "\" block " << block << " want "
                                        << want);
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        block_reader in(fd, block);
        std::string text;
        for (;;) {
          ASSERT_TRUE(in.fill(want));
          std::string_view d = in.data();
          if (d.empty()) break;
          // fill gathers what is asked for unless the text has ended.
          if (d.size() < want) {
            EXPECT_EQ(text.size() + d.size(), c.text.size());
          }
          std::size_t n = d.size() < want ? d.size() : want;
          text.append(d.substr(0, n));
          in.consume(n);
        }
        ::close(fd);
        EXPECT_EQ(text, c.text);
      }
    }
  }
}

}  // namespace

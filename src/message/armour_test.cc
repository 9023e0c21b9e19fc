#include "message/armour.h"

#include <gtest/gtest.h>

#include "message/block_reader.h"
#include "support/line_ends.h"
#include "support/scratch_folder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Text as a text-file read gives it: CR LF and CR alone become LF.
std::string as_text(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      out += bytes[i];
    } else if (i + 1 == bytes.size() || bytes[i + 1] != '\n') {
      out += '\n';
    }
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
    const auto r = extract_armour(message_, armour_);
    EXPECT_TRUE(r) << r.why();
    if (r && r->status == armour_status::no_block) {
      EXPECT_FALSE(exists(armour_));
      return std::nullopt;
    }
    return read_bytes(armour_);
  }

  scratch_folder folder_{"armour"};
  const std::string message_ = folder_.at("message.txt");
  const std::string armour_ = folder_.at("sealkit.tmp");
};

// How a mail reader quotes a text: the prefix of a line with text, the one
// of an empty line (none: the reader drops empty quoted lines), what it
// leaves after the header line, and how the reply's lines end.
struct quoting {
  const char* name;
  std::string prefix;
  std::optional<std::string> empty_prefix;
  std::string header_tail = "";
  ends line_ends = ends::lf;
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
    {"CR LF line ends", "> ", ">", "", ends::crlf},
    {"FidoNet: CR alone ends lines", " XY> ", " XY>", "", ends::cr},
    {"CR alone, not quoted", "", "", "", ends::cr},
    {"LF, CR LF and CR alone mixed", "> ", ">", "", ends::mixed},
    {"blanks and a tab after the header", "> ", "> ", "  \t"},
    {"empty quoted lines dropped", " XY> ", std::nullopt},
    {"empty lines dropped, not quoted, CR alone", "", std::nullopt, "", ends::cr},
};

std::string quote(const std::string& text, const quoting& q) {
  std::string out;
  bool first = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty() && !q.empty_prefix) continue;
    out += (line.empty() ? *q.empty_prefix : q.prefix) + line;
    if (first) out += q.header_tail;
    first = false;
    out += '\n';
  }
  return with_ends(out, q.line_ends);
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
      // Without its empty lines a clear-signed text is another text: only
      // the blank lines of armour can be put back.
      if (!q.empty_prefix && name.find("clearsigned") != std::string::npos) continue;
      SCOPED_TRACE(name + " quoted " + q.name);
      std::string expected = block;
      expected.insert(expected.find('\n'), q.header_tail);
      EXPECT_EQ(extract(with_ends(before, q.line_ends) + quote(block, q) +
                        with_ends(after, q.line_ends)),
                expected + after);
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
       "-----BEGIN PGP MESSAGE, PART 01/02-----\n\nabc\n"},
      {"part of a multi-part message of unknown length",
       "> -----BEGIN PGP MESSAGE, PART 3-----\n> abc\n",
       "-----BEGIN PGP MESSAGE, PART 3-----\n\nabc\n"},
      {"a malformed part number is no header",
       "> -----BEGIN PGP MESSAGE, PART /02-----\n> abc\n", std::nullopt},
      {"a header named in a sentence is passed over for the real one",
       "Copy from -----BEGIN PGP MESSAGE----- to the END line.\n"
       "> -----BEGIN PGP MESSAGE-----\n>\n> abc\n",
       "-----BEGIN PGP MESSAGE-----\n\nabc\n"},
      {"letters of a header spread over a line are no header",
       "BIG NEWS: A PGP MESSAGE - SEE BELOW\nSAMPLE - PGP BEGIN\nPGP PUBLIC KEY BLOCK - BEGIN\n",
       std::nullopt},
      {"END lines, lower case and other armour kinds are no header",
       "-----END PGP MESSAGE-----\n-----begin pgp message-----\n"
       "-----BEGIN PGP SIGNATURE-----\n-----BEGIN PGP PRIVATE KEY BLOCK-----\n",
       std::nullopt},
      {"a CR alone after the header is its line end",
       "> -----BEGIN PGP MESSAGE-----\r\r\n> abc\r\n",
       "-----BEGIN PGP MESSAGE-----\n\nabc\n"},
      {"header as the last line, without line end",
       "text\n> -----BEGIN PGP MESSAGE-----", "-----BEGIN PGP MESSAGE-----"},
      {"header in the second chunk of a long line",
       a(79) + " XY> -----BEGIN PGP MESSAGE-----\n XY>\n XY> abc\n",
       "-----BEGIN PGP MESSAGE-----\n\nabc\n"},
      {"empty message", "", std::nullopt},

      // Copying.
      {"lines without the prefix, or with another one as long, are copied whole",
       " XY> -----BEGIN PGP MESSAGE-----\n XY> Version: 1\n XY> one\n\n AB> two\nXY> three\nfour\n"
       " XY>\n",
       "-----BEGIN PGP MESSAGE-----\nVersion: 1\n\none\n\n AB> two\nXY> three\nfour\n\n"},
      {"only the bare prefix itself is an empty line",
       "> -----BEGIN PGP MESSAGE-----\n>\n>>\n> >\n>x\n",
       "-----BEGIN PGP MESSAGE-----\n\n>>\n>\n>x\n"},
      {"a bare prefix at the end without line end",
       " XY> -----BEGIN PGP MESSAGE-----\n XY>", "-----BEGIN PGP MESSAGE-----\n"},
      {"long lines lose the prefix only at their start",
       "> -----BEGIN PGP MESSAGE-----\n> " + a(77) + "> " + a(200) + "\n> " + a(78) + "\n> x\n",
       "-----BEGIN PGP MESSAGE-----\n" + a(77) + "> " + a(200) + "\n" + a(78) + "\nx\n"},
      {"two blocks: the second follows the first, cut by the first one's prefix",
       "> -----BEGIN PGP MESSAGE-----\n>\n> one\n-----BEGIN PGP MESSAGE-----\n> > two\n",
       "-----BEGIN PGP MESSAGE-----\n\none\n-----BEGIN PGP MESSAGE-----\n> two\n"},
      {"worked reply: greeting dropped, block and reply kept",
       "Hi, here is my message:\n XY> -----BEGIN PGP MESSAGE-----\n XY> Version: 1\n XY>\n"
       " XY> hIwDAbCdEf\n XY> -----END PGP MESSAGE-----\n\nBye\nRegards\n",
       "-----BEGIN PGP MESSAGE-----\n" + body + "\nBye\nRegards\n"},
      {"Ctrl-Z ends the message",
       " XY> -----BEGIN PGP MESSAGE-----\n XY>\n XY> abc\n XY> d\x1A" "ef\n XY> more\n",
       "-----BEGIN PGP MESSAGE-----\n\nabc\nd"},
      {"NUL bytes are copied like any byte",
       std::string(" XY> -----BEGIN PGP MESSAGE-----\n XY> a\0b\n\0XY> \0c\n", 50),
       std::string("-----BEGIN PGP MESSAGE-----\na\0b\n\0XY> \0c\n", 40)},
      // The blank line between the armour headers and the body, when a
      // reader took it.
      {"base64 right after the header gets its blank line back",
       " XY> -----BEGIN PGP MESSAGE-----\n XY> hQEMA+/9\n XY> =AbCd\n XY> -----END PGP MESSAGE-----\n",
       "-----BEGIN PGP MESSAGE-----\n\nhQEMA+/9\n=AbCd\n-----END PGP MESSAGE-----\n"},
      {"base64 right after the armour headers gets it back",
       "-----BEGIN PGP MESSAGE-----\nVersion: 2.6.2\nComment:\nhQEM\n-----END PGP MESSAGE-----\n",
       "-----BEGIN PGP MESSAGE-----\nVersion: 2.6.2\nComment:\n\nhQEM\n-----END PGP MESSAGE-----\n"},
      {"a key block without its blank line",
       "> -----BEGIN PGP PUBLIC KEY BLOCK-----\n> mQENBF\n> -----END PGP PUBLIC KEY BLOCK-----\n",
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBF\n-----END PGP PUBLIC KEY BLOCK-----\n"},
      {"a clear-signed text keeps its text; its signature gets the blank line back",
       "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\nHello\n-----BEGIN PGP SIGNATURE-----\n"
       "iQEz\n-----END PGP SIGNATURE-----\n",
       "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\nHello\n-----BEGIN PGP SIGNATURE-----\n"
       "\niQEz\n-----END PGP SIGNATURE-----\n"},
      {"a line that is no base64 is left as it is",
       "-----BEGIN PGP MESSAGE-----\nnot base64!\nhQEM\n",
       "-----BEGIN PGP MESSAGE-----\nnot base64!\nhQEM\n"},
      {"a CR alone inside a line ends it",
       " XY> -----BEGIN PGP MESSAGE-----\r\n XY>\r\n XY> a\rb\r\n XY> \r\n",
       "-----BEGIN PGP MESSAGE-----\n\na\nb\n\n"},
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
  EXPECT_EQ(extract("> -----BEGIN PGP MESSAGE-----\n>\n> new\n"),
            "-----BEGIN PGP MESSAGE-----\n\nnew\n");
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
    const auto r = extract_armour(f.path, armour_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.why(), "cannot read " + f.path + ": " + std::strerror(f.error));
    EXPECT_FALSE(exists(armour_));
  }
}

TEST_F(armour_fixture, ArmourFileThatCannotBeMadeFails) {
  const std::string message = "> -----BEGIN PGP MESSAGE-----\n> abc\n";
  write_bytes(message_, message);
  const std::string nowhere = folder_.at("nofolder/sealkit.tmp");
  auto r = extract_armour(message_, nowhere);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.why(), "cannot write " + nowhere + ": " + std::strerror(ENOENT));

  ASSERT_EQ(::mkdir(armour_.c_str(), 0700), 0);
  r = extract_armour(message_, armour_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.why(), "cannot write " + armour_ + ": " + std::strerror(EISDIR));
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
  const auto r = extract_armour(message_, armour_);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.why(), "cannot write " + armour_ + ": " + std::strerror(EFBIG));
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

// D's view: the blocks PGP can read, one at a time, each from its header to
// its END line.
struct readable_case {
  const char* what;
  std::string message;
  std::vector<std::string> blocks;  // every readable block, in order
};

std::vector<readable_case> readable_cases() {
  const std::string older =
      "-----BEGIN PGP MESSAGE-----\n\nb2xkZXI=\n-----END PGP MESSAGE-----\n";
  const std::string newer =
      "-----BEGIN PGP MESSAGE-----\n\nbmV3ZXI=\n-----END PGP MESSAGE-----\n";
  const std::string nested =
      "Bob wrote:\n"
      " BT> Carol wrote:\n"
      " BT> CD> -----BEGIN PGP MESSAGE-----\n BT> CD>\n BT> CD> b2xkZXI=\n"
      " BT> CD> -----END PGP MESSAGE-----\n BT>\n"
      " BT> -----BEGIN PGP MESSAGE-----\n BT>\n BT> bmV3ZXI=\n BT> -----END PGP MESSAGE-----\n"
      "\nMy answer.\n";
  return {
      {"an older message quoted inside the newer one, then the newer one", nested,
       {older, newer}},
      {"the same with CR alone (FidoNet)", with_ends(nested, ends::cr), {older, newer}},
      {"the same with every line end mixed", with_ends(nested, ends::mixed), {older, newer}},
      {"a key block is passed over and not counted",
       "> -----BEGIN PGP PUBLIC KEY BLOCK-----\n>\n> mQEN\n> -----END PGP PUBLIC KEY BLOCK-----\n"
       "> -----BEGIN PGP MESSAGE-----\n> bmV3ZXI=\n> -----END PGP MESSAGE-----\n",
       {newer}},
      {"a header inside a clear-signed text is part of it",
       "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1\n\n-----BEGIN PGP MESSAGE-----\n"
       "-----BEGIN PGP SIGNATURE-----\n\niQ==\n-----END PGP SIGNATURE-----\nafter\n",
       {"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1\n\n-----BEGIN PGP MESSAGE-----\n"
        "-----BEGIN PGP SIGNATURE-----\n\niQ==\n-----END PGP SIGNATURE-----\n"}},
      {"the parts of a message are one block, to the END line of the last",
       "-----BEGIN PGP MESSAGE, PART 01/02-----\n\nYQ==\n-----END PGP MESSAGE, PART 01/02-----\n"
       "Subject: the second part\n"
       "-----BEGIN PGP MESSAGE, PART 02/02-----\n\nYg==\n-----END PGP MESSAGE, PART 02/02-----\n"
       "-----BEGIN PGP MESSAGE-----\n\nbmV3ZXI=\n-----END PGP MESSAGE-----\n",
       {"-----BEGIN PGP MESSAGE, PART 01/02-----\n\nYQ==\n-----END PGP MESSAGE, PART 01/02-----\n"
        "Subject: the second part\n"
        "-----BEGIN PGP MESSAGE, PART 02/02-----\n\nYg==\n-----END PGP MESSAGE, PART 02/02-----\n",
        newer}},
      {"a block without END line runs to the end of the message",
       "> -----BEGIN PGP MESSAGE-----\n>\n> YQ==\n> -----BEGIN PGP MESSAGE-----\n",
       {"-----BEGIN PGP MESSAGE-----\n\nYQ==\n-----BEGIN PGP MESSAGE-----\n"}},
      // As gpg reads it: the first line that starts "-----END " ends the body.
      {"an END line of another kind ends it",
       "-----BEGIN PGP MESSAGE-----\n\nYQ==\n-----END PGP SIGNATURE-----\n-----END PGP MESSAGE-----\n",
       {"-----BEGIN PGP MESSAGE-----\n\nYQ==\n-----END PGP SIGNATURE-----\n"}},
      {"odd END lines: more dashes, blanks, text after the dashes",
       "> -----BEGIN PGP MESSAGE-----\n>\n> YQ==\n> -----END PGP MESSAGE--------\n>\n"
       "> -----BEGIN PGP MESSAGE-----\n>\n> Yg==\n> -----END PGP MESSAGE-----   \n>\n"
       "> -----BEGIN PGP MESSAGE-----\n>\n> Yw==\n> -----END PGP MESSAGE----- by me\nMy answer\n",
       {"-----BEGIN PGP MESSAGE-----\n\nYQ==\n-----END PGP MESSAGE--------\n",
        "-----BEGIN PGP MESSAGE-----\n\nYg==\n-----END PGP MESSAGE-----   \n",
        "-----BEGIN PGP MESSAGE-----\n\nYw==\n-----END PGP MESSAGE----- by me\n"}},
      {"only a key block", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQEN\n", {}},
      // A Ctrl-Z ends the text; the message's copy holds what follows it too.
      {"CR LF lines and a Ctrl-Z after the block",
       "Hi\r\n-----BEGIN PGP MESSAGE-----\r\n\r\nYQ==\r\n-----END PGP MESSAGE-----\r\n\x1A"
       "-----BEGIN PGP MESSAGE-----\r\n",
       {"-----BEGIN PGP MESSAGE-----\n\nYQ==\n-----END PGP MESSAGE-----\n"}},
  };
}

TEST_F(armour_fixture, ReadableBlocksOneAtATimeByTable) {
  for (const readable_case& c : readable_cases()) {
    SCOPED_TRACE(c.what);
    write_bytes(message_, c.message);
    // Each block alone, and with the whole message copied in the same pass.
    for (std::size_t n = 0; n <= 2 * c.blocks.size() + 1; ++n) {
      const std::size_t i = n / 2;
      const bool with_copy = n % 2 == 1;
      SCOPED_TRACE(testing::Message() << i << (with_copy ? " with a copy" : ""));
      const std::string copy_path = folder_.at("copy");
      message_copy copy{with_copy ? ::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1, {}};
      const auto r = extract_readable_block(message_, armour_, i, with_copy ? &copy : nullptr);
      if (with_copy) {
        ::close(copy.fd);
        EXPECT_EQ(read_bytes(copy_path), c.message);
        EXPECT_EQ(copy.why, "");
      }
      ASSERT_TRUE(r) << r.why();
      if (i == c.blocks.size()) {
        EXPECT_EQ(r->status, armour_status::no_block);
        EXPECT_FALSE(exists(armour_));
        continue;
      }
      ASSERT_EQ(r->status, armour_status::copied);
      EXPECT_EQ(read_bytes(armour_), c.blocks[i]);
      EXPECT_EQ(r->kind, c.blocks[i].find("SIGNED") == std::string::npos
                            ? armour_kind::message
                            : armour_kind::signed_message);
    }
  }
}

// A copy that cannot be written fails the extraction: D must not run on a
// message it could not keep.
TEST_F(armour_fixture, ACopyThatCannotBeWrittenFailsTheExtraction) {
  write_bytes(message_, "-----BEGIN PGP MESSAGE-----\n\nYQ==\n-----END PGP MESSAGE-----\n");
  const int read_only = ::open(message_.c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  message_copy copy{read_only, {}};
  const auto r = extract_readable_block(message_, armour_, 0, &copy);
  ::close(read_only);
  EXPECT_FALSE(r);
  EXPECT_EQ(copy.why, std::strerror(EBADF));
  EXPECT_FALSE(exists(armour_));
}

// D's result in the reply: the block's text where the block stood.
class rewrite_fixture : public armour_fixture {
 protected:
  // The message as written with block index replaced by text, or the status
  // when it was not written.
  std::string rewrite(const std::string& message, const std::string& text, std::size_t index,
                      rewrite_status want = rewrite_status::written,
                      std::string_view line_end = "\n") {
    write_bytes(message_, message);
    write_bytes(text_, text);
    const std::string out_path = folder_.at("out");
    unique_fd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    EXPECT_TRUE(out);
    const auto r = write_with_block_replaced(message_, index, text_, out.get(), {"text", "out"},
                                             line_end);
    EXPECT_TRUE(r && *r == want) << (r ? "" : r.why());
    return read_bytes(out_path);
  }
  const std::string text_ = folder_.at("text");
};

// Every quoting of the extraction table, with text before and after the
// block that stays as it was.
TEST_F(rewrite_fixture, TheTextTakesTheBlocksPlaceAndItsQuote) {
  const std::string block =
      "-----BEGIN PGP MESSAGE-----\nVersion: 2.6.2\n\nhIwDAbCdEf\n-----END PGP MESSAGE-----\n";
  const std::string before = "Hi Alice,\nOn Monday, Bob wrote:\n";
  const std::string after = "\n-- \nAlice\n * Origin: somewhere (2:123/456)\n";
  for (const quoting& q : quotings) {
    SCOPED_TRACE(q.name);
    std::string bare = q.prefix;
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.pop_back();
    const std::string reply = with_ends(before, q.line_ends) + quote(block, q) +
                              with_ends(after, q.line_ends);
    EXPECT_EQ(rewrite(reply, "Dear Alice,\n\nthe secret.\n", 0),
              before + q.prefix + "Dear Alice,\n" + bare + "\n" + q.prefix + "the secret.\n" +
                  after);
  }
}

TEST_F(rewrite_fixture, ReplacesOnlyTheBlockItWasGiven) {
  const std::string first = " BT> CD> -----BEGIN PGP MESSAGE-----\n BT> CD>\n BT> CD> YQ==\n"
                            " BT> CD> -----END PGP MESSAGE-----\n";
  const std::string second =
      " BT> -----BEGIN PGP MESSAGE-----\n BT>\n BT> Yg==\n BT> -----END PGP MESSAGE-----\n";
  const std::string key = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQEN\n"
                          "-----END PGP PUBLIC KEY BLOCK-----\n";
  const std::string reply = "Bob wrote:\n" + key + first + " BT>\n" + second + "\nSo.\n";
  EXPECT_EQ(rewrite(reply, "for me\n", 1),
            "Bob wrote:\n" + key + first + " BT>\n BT> for me\n\nSo.\n");
  EXPECT_EQ(rewrite(reply, "old\n", 0),
            "Bob wrote:\n" + key + " BT> CD> old\n BT>\n" + second + "\nSo.\n");
  // CR alone in the reply, CR LF in the text: what is written ends its
  // lines with '\n'.
  EXPECT_EQ(rewrite(with_ends(reply, ends::cr), "for\r\nme\r\n", 1),
            "Bob wrote:\n" + key + first + " BT>\n BT> for\n BT> me\n\nSo.\n");
  // With CR LF asked for (Windows' text files), every line ends so, the
  // reply's own lines, the text's and the one added after it alike.
  EXPECT_EQ(rewrite(with_ends(reply, ends::cr), "for\nme", 1, rewrite_status::written, "\r\n"),
            with_ends("Bob wrote:\n" + key + first + " BT>\n BT> for\n BT> me\n\nSo.\n",
                      ends::crlf));
}

TEST_F(rewrite_fixture, LineEndsAndWhatCannotBeWritten) {
  const std::string reply = "> -----BEGIN PGP MESSAGE-----\n>\n> YQ==\n> -----END PGP MESSAGE-----\n";
  // A text without its last line end still leaves what follows on its own
  // line; at the end of the message nothing is added.
  EXPECT_EQ(rewrite(reply + "Bye\n", "one\ntwo", 0), "> one\n> two\nBye\n");
  EXPECT_EQ(rewrite(reply, "one\ntwo", 0), "> one\n> two");
  // A block that runs to the end of the message goes whole.
  EXPECT_EQ(rewrite("Hi\n> -----BEGIN PGP MESSAGE-----\n> YQ==\nno end\n", "text\n", 0),
            "Hi\n> text\n");
  // Nothing from PGP, or no such block: the caller keeps the message.
  rewrite(reply, "", 0, rewrite_status::no_text);
  rewrite(reply, "text\n", 1, rewrite_status::no_block);
  write_bytes(message_, reply);
  const auto unread = write_with_block_replaced(message_, 0, folder_.at("missing"), 1,
                                                {"the text", "out"});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.why(), std::string("cannot read the text: ") + std::strerror(ENOENT));
}

// The merge passes over a block the extraction placed without reading it,
// to the same reply as one that reads it, and only in the message the
// extraction read; whatever the line ends, and with a Ctrl-Z anywhere.
TEST_F(rewrite_fixture, APlacedBlockGivesTheSameReply) {
  const std::string block = "> -----BEGIN PGP MESSAGE-----\n>\n> YQ==\n> -----END PGP MESSAGE-----\n";
  const std::string key = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQEN\n"
                          "-----END PGP PUBLIC KEY BLOCK-----\n";
  // before, then x's, then line, so that line's last byte is the last of
  // the first read, then after: a CR LF split between two reads.
  const auto at_read_end = [](const std::string& before, const std::string& line,
                              const std::string& after) {
    return before + std::string(block_reader::default_block_size - before.size() - line.size(), 'x') +
           line + after;
  };
  const std::string crlf_head = "> -----BEGIN PGP MESSAGE-----\r\n>\r\n> ";
  struct place_case {
    std::string reply;
    std::size_t index;
  };
  const std::vector<place_case> cases = {
      {"Hi\n" + block + "Bye\n", 0},
      {"Hi\n" + key + block + "\n" + block + "So.\n", 1},
      {block, 0},
      {"Hi\n> -----BEGIN PGP MESSAGE-----\n> YQ==\nno end\n", 0},
      {with_ends("Hi\n" + block + "Bye\n", ends::cr), 0},
      {with_ends("Hi\n" + block + "Bye\n", ends::crlf), 0},
      {with_ends("Hi\n" + key + block + "\n" + block + "So.\n", ends::mixed), 1},
      {"Hi\n" + block + "Bye\r\n", 0},
      // The bytes from a Ctrl-Z on go across as they are: one after the
      // block, one in its last line, one just behind its END line's CR, one
      // before its END line (the block runs to it).
      {"Hi\n" + block + "Bye\n\x1A" "after\r\n\x1A", 0},
      {"Hi\r\n" + crlf_head + "YQ==\r\n> -----END PGP MESS\x1A" "AGE-----\r\nBye", 0},
      {"Hi\r\n" + crlf_head + "YQ==\r\n> -----END PGP MESSAGE-----\r\x1A\nBye\r\n", 0},
      {"Hi\r\n" + crlf_head + "YQ==\r\x1A\n> -----END PGP MESSAGE-----\r\nBye\r\n", 0},
      {"Hi\n" + block + std::string(block_reader::default_block_size, 'x') + "\r\n\x1A" "after\r\n\x1A", 0},
      // CR LF split between two reads: before the header (then CR LF or LF
      // ends), in the header's line, in the END line, at the end of the
      // message, and a CR alone there.
      {at_read_end("Hi ", "\r", std::string("\n").append(with_ends(block, ends::crlf)).append("Bye\r\n")), 0},
      {at_read_end("Hi ", "\r", std::string("\n").append(block).append("Bye\n")), 0},
      {at_read_end("Hi ", "\r\n> -----BEGIN PGP MESSAGE-----\r",
                   "\n>\r\n> YQ==\r\n> -----END PGP MESSAGE-----\r\nBye\r\n"),
       0},
      {at_read_end("Hi\r\n" + crlf_head, "\r\n> -----END PGP MESSAGE-----\r", "\nBye\r\n"), 0},
      {at_read_end("Hi\r\n" + crlf_head, "\r\n> -----END PGP MESSAGE-----\r", "\n"), 0},
      {at_read_end("Hi\r\n" + crlf_head, "\r\n> -----END PGP MESSAGE-----\r", "Bye\r"), 0},
      {at_read_end("Hi\r\n" + crlf_head, "\r\n> -----END PGP MESSAGE-----\r", "\x1A\nBye"), 0},
  };
  const std::string out_path = folder_.at("out");
  const auto merged = [&](std::size_t index, const block_place& place) {
    unique_fd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    const auto r = write_with_block_replaced(message_, index, text_, out.get(), {"text", "out"},
                                             "\n", &place);
    EXPECT_TRUE(r && *r == rewrite_status::written);
    return read_bytes(out_path);
  };
  for (const place_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply.size() > 200 ? c.reply.substr(c.reply.size() - 120)
                                                               : c.reply));
    const std::string unplaced = rewrite(c.reply, "text\n", c.index);
    const auto found = extract_readable_block(message_, armour_, c.index);
    ASSERT_TRUE(found && found->status == armour_status::copied);
    ASSERT_FALSE(found->place.identity.empty());
    // The lines counted as the armour file was written are its lines.
    const std::string armour = read_bytes(armour_);
    EXPECT_EQ(found->lines, static_cast<std::size_t>(std::count(armour.begin(), armour.end(), '\n')) +
                                (!armour.empty() && armour.back() != '\n' ? 1 : 0));
    EXPECT_EQ(merged(c.index, found->place), unplaced);
    // The merge took the place (a block's end put at its start would
    // bring the block back), and did not read the block again.
    block_place at_start = found->place;
    at_start.end_at = at_start.header_at;
    EXPECT_NE(merged(c.index, at_start), unplaced);
  }
  // The message changed after the extraction: its block is read again.
  const std::string reply = "Hi\n" + block + "Bye\n";
  write_bytes(message_, reply);
  const auto found = extract_readable_block(message_, armour_, 0);
  ASSERT_TRUE(found && !found->place.identity.empty());
  const std::string longer = "Hi\n> -----BEGIN PGP MESSAGE-----\n>\n> YQ==\n> Yg==\n"
                             "> -----END PGP MESSAGE-----\nBye\n";
  write_bytes(message_, longer);
  EXPECT_EQ(merged(0, found->place), "Hi\n> text\nBye\n");
}

// Going on at a byte of the file gives what reading straight on gives from
// there: an LF after a CR just before it ends no further line.
TEST(block_reader, SkipsToAByteAsReadingOnWould) {
  const std::string bytes = "a\r\nb\rc\n\r\nd";
  scratch_folder folder("block-reader-skip");
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.at("text");
  write_bytes(path, bytes);
  for (std::size_t at = 0; at <= bytes.size(); ++at) {
    SCOPED_TRACE(at);
    const bool joined = at > 0 && at < bytes.size() && bytes[at - 1] == '\r' && bytes[at] == '\n';
    const std::string want = as_text(bytes.substr(joined ? at + 1 : at));
    unique_fd fd(::open(path.c_str(), O_RDONLY));
    block_reader in(fd.get(), 2);
    ASSERT_TRUE(in.fill(1));
    ASSERT_TRUE(in.skip_to(at));
    std::string text;
    for (;;) {
      ASSERT_TRUE(in.fill(1));
      if (in.data().empty()) break;
      text.append(in.data());
      in.consume(in.data().size());
    }
    EXPECT_EQ(text, want);
  }
}

// Where each character of the text was read from in bytes, and one more
// for the end of the text: the Ctrl-Z's offset, or the end of the file.
std::vector<std::size_t> text_places(const std::string& bytes) {
  std::vector<std::size_t> at;
  std::size_t i = 0;
  for (; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
    at.push_back(i);
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
  at.push_back(i);
  return at;
}

// The reader gives the same text whatever the size of its reads, so CR LF
// pairs and a Ctrl-Z split between two reads are still seen, and knows
// where in the file each character stood.
TEST(block_reader, SameTextForEveryReadSize) {
  struct read_case {
    std::string bytes;
    std::string text;
  };
  const std::vector<read_case> cases = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r", "a\nb\n"},
      {"\r\r\n\r", "\n\n\n"},
      {"\r\r\r\n", "\n\n\n"},
      {"a\n\r\nb\r\r\nc", "a\n\nb\n\nc"},
      {"ab\r\x1A" "cd", "ab\n"},
      {"x\x1A\r\n", "x"},
      {std::string("\0\r\n\0", 4), std::string("\0\n\0", 3)},
      {"line one\r\nline two\nline three\r\n\r\n", "line one\nline two\nline three\n\n"},
      {"\r\n\r\n\r\n\r\n\r\n\r\nab\r\n\r\ncd\ref\r\n\r\ngh\x1A\r\n", "\n\n\n\n\n\nab\n\ncd\nef\n\ngh"},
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
        const std::vector<std::size_t> places = text_places(c.bytes);
        std::string text;
        for (;;) {
          ASSERT_TRUE(in.fill(want));
          std::string_view d = in.data();
          ASSERT_TRUE(in.file_offset());
          if (d.empty()) {
            // At the end: past the last byte read, an LF still unread after
            // a CR or not.
            const std::size_t end = places.back();
            const bool lf_after_cr = end >= 2 && c.bytes[end - 1] == '\n' && c.bytes[end - 2] == '\r';
            EXPECT_TRUE(*in.file_offset() == end || (lf_after_cr && *in.file_offset() == end - 1))
                << *in.file_offset();
            break;
          }
          EXPECT_EQ(*in.file_offset(), places[text.size()]);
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

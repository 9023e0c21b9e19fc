/*
 * Checks how the configuration file is named, read, refused and written, and how paths in it are
 * expanded. The file tests share a fixture that puts given bytes into a scratch file and loads
 * them through load_config, so they exercise the real open and read. The naming and expansion
 * tests touch no file: they compare strings, with the variables and the home folder supplied by
 * the test.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "support/scratch_folder.h"

namespace {

// folder_ has to stay declared before dir_ and path_: members are built in declaration order, and
// both take their value from it.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  result<std::optional<PathConfig>> load(const std::string& bytes) {
    write_bytes(path_, bytes);
    return load_config(path_);
  }
  // For input that should load. A refusal is recorded with its reason and an empty record
  // returned, so the caller can go on comparing fields without touching a missing value.
  PathConfig read(const std::string& bytes) {
    result<std::optional<PathConfig>> got = load(bytes);
    EXPECT_TRUE(got) << got.why();
    return got && got.value() ? *got.value() : PathConfig{};
  }
  scratch_folder folder_{"config"};
  const std::string& dir_ = folder_.path();
  const std::string path_ = folder_.at("sealkit.cfg");
};

std::string chars(std::size_t n, char c) { return std::string(n, c); }

}  // namespace

TEST(ConfigPath, LastThreeCharactersBecomeCfg) {
  EXPECT_EQ(config_path_for("/home/u/bin/sealkit"), "/home/u/bin/sealkit.cfg");
  EXPECT_EQ(config_path_for("C:\\TOOLS\\FRONT.EXE"), "C:\\TOOLS\\FRONT.cfg");
  EXPECT_EQ(config_path_for("/opt/sk/sealkit.bin"), "/opt/sk/sealkit.cfg");
  // The dot belongs to the folder, not to the file name, so ".exe" is still appended first and its
  // "exe" then becomes "cfg".
  EXPECT_EQ(config_path_for("/opt/s.k/sealkit"), "/opt/s.k/sealkit.cfg");
  // Exactly three characters go, whatever they are.
  EXPECT_EQ(config_path_for("/opt/sk/run.sh"), "/opt/sk/runcfg");
}

// Two rows depend on how their literals are spelled. The NUL row passes its length, 10, because a
// plain literal would end at the NUL and leave just "a". The Ctrl-Z row splits its literal, since
// "\x1ac" would be read as one longer hex escape.
TEST_F(ConfigFile, TableOfFiles) {
  const std::string l59 = chars(59, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    PathConfig want;
  } cases[] = {
      {"four LF lines", "ed\nsp\npgp\nring\n", {"ed", "sp", "pgp", "ring"}},
      {"CR LF lines", "ed\r\nsp\r\npgp\r\nring\r\n", {"ed", "sp", "pgp", "ring"}},
      {"last line without line end", "ed\nsp\npgp\nring", {"ed", "sp", "pgp", "ring"}},
      {"lines after the fourth ignored", "a\nb\nc\nd\ne\nf\n", {"a", "b", "c", "d"}},
      {"blanks kept, empty line", " e \n\n   \nr\n", {" e ", "", "   ", "r"}},
      {"58 characters", chars(58, 'x') + "\nb\nc\nd\n", {chars(58, 'x'), "b", "c", "d"}},
      // A line that fills its field exactly leaves the next line to the
      // next field, whatever its line end.
      {"59 characters", l59 + "\nb\nc\nd\n", {l59, "b", "c", "d"}},
      {"59 characters and CR LF", l59 + "\r\nb\r\nc\r\nd\r\n", {l59, "b", "c", "d"}},
      {"59 characters on every line", l59 + "\n" + l59 + "\r\n" + l59 + "\n" + l59,
       {l59, l59, l59, l59}},
      {"fewer lines", "only\n", {"only", "", "", ""}},
      {"empty file", "", {"", "", "", ""}},
      {"NUL bytes kept inside a field", std::string("a\0b\nc\nd\ne\n", 10),
       {std::string("a\0b", 3), "c", "d", "e"}},
      {"Ctrl-Z ends the file", "a\nb\x1a" "c\nd\n", {"a", "b", "", ""}},
      {"NOS stored as it is", "ed\nNOS\npgp\nring\n", {"ed", "NOS", "pgp", "ring"}},
      {"a long line after the fourth is not read", "a\nb\nc\nd\n" + chars(200, 'z'),
       {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    PathConfig got = read(c.bytes);
    EXPECT_EQ(got.editor_path, c.want.editor_path) << c.what;
    EXPECT_EQ(got.speller_path, c.want.speller_path) << c.what;
    EXPECT_EQ(got.pgp_path, c.want.pgp_path) << c.what;
    EXPECT_EQ(got.keyring_path, c.want.keyring_path) << c.what;
  }
}

// Every long line is at least one character over the limit and follows only short ones, so the
// number reported must be its own. The rows cover LF, CR LF and no line end, and a line of 130,
// more than twice the limit.
TEST_F(ConfigFile, LineLongerThanAFieldIsRefusedWithItsNumber) {
  const std::string l60 = chars(60, 'b');
  struct Case {
    std::string bytes;
    int line;
  } cases[] = {
      {l60 + "\nb\nc\nd\n", 1},
      {"a\n" + chars(60, 'b') + "\r\nc\nd\n", 2},
      {"a\nb\n" + chars(130, 'c') + "\nd\n", 3},
      {"a\nb\nc\n" + l60, 4},  // the last line, without line end
  };
  for (const Case& c : cases) {
    result<std::optional<PathConfig>> got = load(c.bytes);
    ASSERT_FALSE(got) << "line " << c.line;
    EXPECT_EQ(got.why(), path_ + " line " + std::to_string(c.line) +
                             " is longer than 59 characters; run sealkit without a message to "
                             "set it up again");
  }
}

TEST_F(ConfigFile, BinaryBytesNeverOverrunAField) {
  std::string bytes;
  // 37 is odd, so i * 37 % 256 (0, 37, 74, ... 222, 3, ...) passes through all 256 byte values
  // before repeating. NUL, LF, CR and Ctrl-Z therefore all occur in the input.
  for (int i = 0; i < 4000; ++i) bytes += static_cast<char>(i * 37 % 256);
  result<std::optional<PathConfig>> got = load(bytes);
  if (!got) return;  // refused as too long: nothing to overrun
  ASSERT_TRUE(got.value());
  const PathConfig& c = *got.value();
  for (const std::string* f : {&c.editor_path, &c.speller_path, &c.pgp_path, &c.keyring_path})
    EXPECT_LE(f->size(), 59u);
}

TEST_F(ConfigFile, MissingFileGivesNoRecord) {
  result<std::optional<PathConfig>> got = load_config(dir_ + "/absent.cfg");
  // A missing file is a successful result holding no record, so the result and the optional inside
  // it are checked separately.
  ASSERT_TRUE(got) << got.why();
  EXPECT_FALSE(got.value());
}

TEST_F(ConfigFile, WrittenFileReadsBackAndReplacesTheOld) {
  write_bytes(path_, "a much longer old file\nwith\nmore\nthan\nfour lines\n");
  // One field at the full 59 characters, one empty and one with blanks at its ends: the values
  // that cutting, skipping or trimming would change.
  const PathConfig config{chars(59, 'e'), "NOS", "", " blank "};
  result<> written = write_config(path_, config);
  ASSERT_TRUE(written) << written.why();
  // In the platform's line end: CR LF where Windows programs read it.
  const std::string end(text_line_end());
  // The whole file is compared, so anything left of the old one would show. The empty PGP path
  // still gets its line, hence two line ends in a row.
  EXPECT_EQ(read_bytes(path_), config.editor_path + end + "NOS" + end + end + " blank " + end);
  result<std::optional<PathConfig>> got = load_config(path_);
  ASSERT_TRUE(got && got.value());
  EXPECT_EQ(got.value()->editor_path, config.editor_path);
  EXPECT_EQ(got.value()->speller_path, "NOS");
  EXPECT_EQ(got.value()->pgp_path, "");
  EXPECT_EQ(got.value()->keyring_path, " blank ");
}

// ---- paths as a user writes them ---------------------------------------------

TEST(ConfigPaths, ExpandAsAUserWritesThem) {
  // Fixed answers keep the test independent of the real environment. EMPTY is set to nothing while
  // an unknown name gives nullopt, which is the difference between "/x" and "$UNSET/x" below.
  const variable_lookup env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "GNUPGHOME") return "/home/you/.gnupg";
    if (name == "APPDATA") return "C:\\Users\\you\\AppData\\Roaming";
    if (name == "EMPTY") return "";
    if (name == "DOLLAR") return "$GNUPGHOME";
    return std::nullopt;
  };
  struct path_case {
    variable_form form;
    const char* home;
    const char* written;
    const char* expanded;
  };
  const variable_form posix = variable_form::dollar, win = variable_form::percent;
  // In "%UNSET%APPDATA%" the unset name leaves "%UNSET" as written, and its closing '%' is free to
  // open the next name, so APPDATA is still replaced. A home that ends in '/' must not give a
  // double slash: "/home/you/" with "~/x" is "/home/you/x".
  const path_case cases[] = {
      {posix, "/home/you", "~/.gnupg/pubring.kbx", "/home/you/.gnupg/pubring.kbx"},
      {posix, "/home/you/", "~/x", "/home/you/x"},
      {posix, "/", "~/x", "/x"},
      {posix, "/home/you", "~", "/home/you"},
      {posix, "", "~/x", "~/x"},                    // no home known: as written
      {posix, "/home/you", "~bob/x", "~bob/x"},      // another user's home is not looked up
      {posix, "/home/you", "a/~/x", "a/~/x"},        // only at the start
      {posix, "/h", "$GNUPGHOME/pubring.kbx", "/home/you/.gnupg/pubring.kbx"},
      {posix, "/h", "${GNUPGHOME}x", "/home/you/.gnupgx"},
      {posix, "/h", "$EMPTY/x", "/x"},
      {posix, "/h", "$UNSET/x", "$UNSET/x"},         // unset: names nothing, not "/x"
      {posix, "/h", "${UNSET}/x", "${UNSET}/x"},
      {posix, "/h", "$DOLLAR", "$GNUPGHOME"},        // values are not expanded again
      {posix, "/h", "a$", "a$"},
      {posix, "/h", "$1/x", "$1/x"},
      {posix, "/h", "${GNUPGHOME", "${GNUPGHOME"},
      {posix, "/h", "${}", "${}"},
      {posix, "/h", "%APPDATA%", "%APPDATA%"},       // not POSIX's form
      {win, "C:\\Users\\you", "%APPDATA%\\gnupg\\pubring.kbx",
       "C:\\Users\\you\\AppData\\Roaming\\gnupg\\pubring.kbx"},
      {win, "C:\\Users\\you", "~\\pgp.cmd", "C:\\Users\\you\\pgp.cmd"},
      {win, "C:\\Users\\you", "\\\\server\\c$\\pgp.exe", "\\\\server\\c$\\pgp.exe"},
      {win, "", "%UNSET%\\x", "%UNSET%\\x"},
      {win, "", "%UNSET%APPDATA%", "%UNSETC:\\Users\\you\\AppData\\Roaming"},
      {win, "", "100%", "100%"},
      {win, "", "%%", "%%"},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.written);
    // Form, lookup and home are all passed in, so the Windows rows run on POSIX too and the other
    // way round.
    EXPECT_EQ(expand_config_path(c.written, c.form, env, c.home), c.expanded);
  }
}


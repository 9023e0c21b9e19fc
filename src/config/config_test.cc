#include "config/config.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_folder.h"

namespace {

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  PathConfig read(const std::string& bytes) {
    write_bytes(path_, bytes);
    PathConfig c;
    EXPECT_TRUE(load_config(path_, c));
    return c;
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
  EXPECT_EQ(config_path_for("/opt/s.k/sealkit"), "/opt/s.k/sealkit.cfg");
  // Exactly three characters go, whatever they are.
  EXPECT_EQ(config_path_for("/opt/sk/run.sh"), "/opt/sk/runcfg");
}

TEST_F(ConfigFile, TableOfFiles) {
  const std::string l59 = chars(59, 'a');
  const std::string l60 = chars(60, 'b');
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
      {"59 characters push later lines down", l59 + "\nb\nc\nd\n", {l59, "", "b", "c"}},
      // CR LF is one line end before the 59 are counted.
      {"58 characters and CR LF", chars(58, 'x') + "\r\nb\r\nc\r\nd\r\n",
       {chars(58, 'x'), "b", "c", "d"}},
      {"59 characters and CR LF", l59 + "\r\nb\r\nc\r\nd\r\n", {l59, "", "b", "c"}},
      {"fourth line of 59", "a\nb\nc\n" + l59 + "\n", {"a", "b", "c", l59}},
      {"60 characters split", l60 + "\nb\nc\n", {chars(59, 'b'), "b", "b", "c"}},
      {"130 characters split twice", chars(130, 'z') + "\nq\n",
       {chars(59, 'z'), chars(59, 'z'), chars(12, 'z'), "q"}},
      {"fourth line over 59 cut", "a\nb\nc\n" + l60 + "\n", {"a", "b", "c", chars(59, 'b')}},
      {"fewer lines", "only\n", {"only", "", "", ""}},
      {"empty file", "", {"", "", "", ""}},
      {"NUL bytes kept inside a field", std::string("a\0b\nc\nd\ne\n", 10),
       {std::string("a\0b", 3), "c", "d", "e"}},
      {"Ctrl-Z ends the file", "a\nb\x1a" "c\nd\n", {"a", "b", "", ""}},
      {"NOS stored as it is", "ed\nNOS\npgp\nring\n", {"ed", "NOS", "pgp", "ring"}},
  };
  for (const Case& c : cases) {
    PathConfig got = read(c.bytes);
    EXPECT_EQ(got.editor_path, c.want.editor_path) << c.what;
    EXPECT_EQ(got.speller_path, c.want.speller_path) << c.what;
    EXPECT_EQ(got.pgp_path, c.want.pgp_path) << c.what;
    EXPECT_EQ(got.keyring_path, c.want.keyring_path) << c.what;
  }
}

TEST_F(ConfigFile, BinaryBytesNeverOverrunAField) {
  std::string bytes;
  for (int i = 0; i < 4000; ++i) bytes += static_cast<char>(i * 37 % 256);
  PathConfig c = read(bytes);
  for (const std::string* f : {&c.editor_path, &c.speller_path, &c.pgp_path, &c.keyring_path})
    EXPECT_LE(f->size(), 59u);
}

TEST_F(ConfigFile, MissingFileLeavesRecordUntouched) {
  PathConfig c{"keep", "these", "four", "values"};
  EXPECT_FALSE(load_config(dir_ + "/absent.cfg", c));
  EXPECT_EQ(c.editor_path, "keep");
  EXPECT_EQ(c.keyring_path, "values");
}

// The configuration file on Windows: written with CR LF, as Windows
// programs and editors expect a text file.
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_folder.h"

namespace {

TEST(WindowsConfigFile, WrittenWithCrLfAndReadBack) {
  scratch_folder dir("config");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.at("sealkit.cfg");
  write_bytes(path, "old\nfile\n");
  ASSERT_TRUE(write_config(path, {"C:/Tools/notepad.exe", "NOS", "", "pubring.pgp"}));
  EXPECT_EQ(read_bytes(path), "C:/Tools/notepad.exe\r\nNOS\r\n\r\npubring.pgp\r\n");
  result<std::optional<PathConfig>> got = load_config(path);
  ASSERT_TRUE(got && got.value());
  EXPECT_EQ(got.value()->editor_path, "C:/Tools/notepad.exe");
  EXPECT_EQ(got.value()->pgp_path, "");
  EXPECT_EQ(got.value()->keyring_path, "pubring.pgp");
}

}  // namespace

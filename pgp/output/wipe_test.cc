/*
 * Runs wipe_file on real files in a temporary folder, made anew for each test and removed
 * afterwards with all it holds. One test follows a successful wipe through a second hard link, the
 * other checks that a refusal leaves its target in place.
 */
#include "output/wipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PgpWipe : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/pgp-wipe.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(PgpWipe, OverwritesTruncatesAndDeletes) {
  const std::string msg = (dir / "msg").string();
  // More than the 65536 bytes wipe_file writes at a time, so its loop has to go round again.
  std::ofstream(msg) << std::string(200000, 'S');
  // A second name for the same file shows what became of its contents.
  const std::string other = (dir / "other").string();
  ASSERT_EQ(link(msg.c_str(), other.c_str()), 0);

  const auto r = wipe_file(msg);
  ASSERT_TRUE(r) << r.why().line;
  EXPECT_EQ(*r, "File " + msg + " wiped and deleted. ");
  EXPECT_FALSE(fs::exists(msg));
  // Deleting one name leaves the file alive under the other, so size 0 comes from the truncation.
  EXPECT_EQ(fs::file_size(other), 0u);
}

TEST_F(PgpWipe, RefusesMissingFilesLinksAndFolders) {
  const std::string missing = (dir / "nothing").string();
  auto r = wipe_file(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.why().code, 3);
  EXPECT_EQ(r.why().line, "File '" + missing + "' does not exist.");

  const std::string target = (dir / "target").string();
  std::ofstream(target) << "precious";
  const std::string link_name = (dir / "link").string();
  ASSERT_EQ(symlink(target.c_str(), link_name.c_str()), 0);
  r = wipe_file(link_name);
  ASSERT_FALSE(r);
  EXPECT_NE(r.why().code, 0);
  // Still the 8 bytes of "precious": the link was not followed.
  EXPECT_EQ(fs::file_size(target), 8u);
  EXPECT_TRUE(fs::is_symlink(link_name));

  r = wipe_file(dir.string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.why().code, 0);
  EXPECT_TRUE(fs::exists(dir));
}

}  // namespace

#include "output/safe_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PgpOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pgp-out.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const char* name) const { return (dir / name).string(); }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  fs::path dir;
};

TEST_F(PgpOutput, CommitReplacesTheInputOnlyAfterItWasRead) {
  const std::string msg = path("msg");
  put(msg, "plain text\n");
  chmod(msg.c_str(), 0640);
  std::ifstream input(msg, std::ios::binary);

  auto out = safe_output::create(msg, 1);
  ASSERT_TRUE(out) << out.why().line;
  ASSERT_EQ(write(out->fd(), "SEALED\n", 7), 7);
  // Until the commit the input is there as it was.
  std::stringstream before;
  before << input.rdbuf();
  EXPECT_EQ(before.str(), "plain text\n");
  EXPECT_EQ(slurp(msg), "plain text\n");

  const step committed = out->commit(1);
  ASSERT_FALSE(committed) << committed->line;
  EXPECT_EQ(slurp(msg), "SEALED\n");
  struct stat st {};
  ASSERT_EQ(stat(msg.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its mode
  EXPECT_EQ(entries(), 1u);             // no work file left behind
}

TEST_F(PgpOutput, NewFileIsPrivateAndAFailureLeavesNothing) {
  {
    auto out = safe_output::create(path("new.asc"), 1);
    ASSERT_TRUE(out) << out.why().line;
    ASSERT_EQ(write(out->fd(), "x", 1), 1);
    EXPECT_EQ(entries(), 1u);  // the work file, in the output's folder
  }  // dropped without commit
  EXPECT_EQ(entries(), 0u);

  auto out = safe_output::create(path("new.asc"), 1);
  ASSERT_TRUE(out);
  ASSERT_EQ(write(out->fd(), "first", 5), 5);
  ASSERT_TRUE(out->rewind());
  ASSERT_EQ(write(out->fd(), "2nd", 3), 3);
  const step committed = out->commit(1);
  ASSERT_FALSE(committed) << committed->line;
  EXPECT_EQ(slurp(path("new.asc")), "2nd");
  struct stat st {};
  ASSERT_EQ(stat(path("new.asc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PgpOutput, NeverWritesThroughALinkOrOverAFolder) {
  const std::string victim = path("victim");
  put(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), path("link").c_str()), 0);
  const auto through_link = safe_output::create(path("link"), 1);
  ASSERT_FALSE(through_link);
  EXPECT_NE(through_link.why().line.find("symbolic link"), std::string::npos);

  fs::create_directory(path("folder"));
  EXPECT_FALSE(safe_output::create(path("folder"), 1));

  // A link that appears under the name before the commit is not followed.
  auto out = safe_output::create(path("late"), 1);
  ASSERT_TRUE(out);
  ASSERT_EQ(symlink(victim.c_str(), path("late").c_str()), 0);
  EXPECT_TRUE(out->commit(1));
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(path("late")));
  EXPECT_EQ(entries(), 4u);  // victim, link, folder, late: no work file
}

// A killed run leaves its work file behind; the next write into the
// folder removes it (by the time it is committed or discarded), but never
// one whose writer still runs, nor anything else of a similar name; in a
// small folder and in a large one, which is swept alongside the work.
TEST_F(PgpOutput, WorkFilesOfEndedRunsAreRemovedOnTheNextWrite) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = ".sealkit-pgp-" + std::to_string(gone) + "-abcDEF";
  const std::string live = ".sealkit-pgp-" + std::to_string(getppid()) + "-abcDEF";
  const char* kept[] = {".sealkit-pgp-Xy12ab", ".sealkit-pgp-12x-abcdef", "sealkit-pgp-1-abcdef",
                        "msg"};
  const std::string folder = ".sealkit-pgp-" + std::to_string(gone) + "-folder";
  fs::create_directory(path(folder.c_str()));
  for (const int fillers : {0, 3000}) {
    SCOPED_TRACE(fillers);
    for (int i = 0; i < fillers; ++i) put(path(("filler-" + std::to_string(i)).c_str()), "");
    put(path(dead.c_str()), "old plaintext");
    put(path(live.c_str()), "in use");
    for (const char* name : kept) put(path(name), "other");

    auto out = safe_output::create(path("msg"), 1);
    ASSERT_TRUE(out) << out.why().line;
    // The work file is named after this process.
    const std::string own = ".sealkit-pgp-" + std::to_string(getpid()) + "-";
    std::size_t own_files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      own_files += entry.path().filename().string().starts_with(own);
    }
    EXPECT_EQ(own_files, 1u);
    out->discard();
    EXPECT_FALSE(fs::exists(path(dead.c_str())));
    EXPECT_TRUE(fs::exists(path(live.c_str())));
    for (const char* name : kept) EXPECT_TRUE(fs::exists(path(name))) << name;
    EXPECT_TRUE(fs::is_directory(path(folder.c_str())));
  }
}

}  // namespace

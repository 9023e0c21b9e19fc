#include "platform/lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "support/scratch_folder.h"

namespace {

// A second lock on the same file is refused while the first is held, and
// the file goes with the lock, so the next one is held again.
TEST(file_lock, OneHolderAtATimeAndTheFileGoesWithIt) {
  scratch_folder dir("lock");
  const std::string path = dir.at(".msg.txt.sealkit-lock");
  {
    std::optional<file_lock> first;
    first.emplace(path);
    ASSERT_EQ(first->status(), file_lock::state::held);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const file_lock second(path);
    EXPECT_EQ(second.status(), file_lock::state::busy);
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  const file_lock again(path);
  EXPECT_EQ(again.status(), file_lock::state::held);
}

// Never through a link: a link in the lock's place is not followed.
TEST(file_lock, LinkInItsPlaceIsNotFollowed) {
  scratch_folder dir("lock");
  const std::string target = dir.at("elsewhere");
  const std::string path = dir.at(".msg.txt.sealkit-lock");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  const file_lock lock(path);
  EXPECT_EQ(lock.status(), file_lock::state::unavailable);
  EXPECT_NE(lock.error(), 0);
  EXPECT_FALSE(std::filesystem::exists(target));
}

// Two names of one message give one real path, so both instances lock the
// same file; a missing message is named through its real folder.
TEST(file_lock, RealPathResolvesLinksAndMissingNames) {
  scratch_folder dir("lock");
  std::filesystem::create_directory(dir.at("real"));
  ASSERT_EQ(::symlink(dir.at("real").c_str(), dir.at("link").c_str()), 0);
  { std::ofstream(dir.at("real/msg.txt")) << "x"; }
  ASSERT_EQ(::symlink(dir.at("real/msg.txt").c_str(), dir.at("other name").c_str()), 0);
  const std::string real = std::filesystem::canonical(dir.at("real/msg.txt"));
  EXPECT_EQ(real_path_of(dir.at("link/msg.txt")), real);
  EXPECT_EQ(real_path_of(dir.at("other name")), real);
  EXPECT_EQ(real_path_of(dir.at("link/new.txt")),
            std::filesystem::canonical(dir.at("real")).string() + "/new.txt");
}

}  // namespace

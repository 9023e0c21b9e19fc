#include "platform/lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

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

// Only a plain file is a lock: a FIFO in its place is none (whatever opens
// it next would block on it), and it stays.
TEST(file_lock, FifoInItsPlaceIsNoLock) {
  scratch_folder dir("lock");
  const std::string path = dir.at(".msg.txt.sealkit-lock");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  {
    const file_lock lock(path);
    EXPECT_EQ(lock.status(), file_lock::state::unavailable);
    EXPECT_EQ(lock.error(), EINVAL);
  }
  EXPECT_TRUE(std::filesystem::exists(path));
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

// An environment variable set (or unset, for nullptr) for a scope.
class env_for_scope {
 public:
  env_for_scope(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~env_for_scope() {
    if (was_) ::setenv(name_, was_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// Where no lock can be made beside the message, it goes in a folder of the
// user's own: $XDG_RUNTIME_DIR when that is one, else "sealkit-<user ID>"
// under $TMPDIR, made (or made private) with mode 0700, and never a link
// nor another user's folder.
TEST(file_lock, FallbackIsInAFolderOfTheUsersOwnOrNowhere) {
  const std::string me = "sealkit-" + std::to_string(::geteuid());
  const struct {
    const char* what;
    bool runtime;          // XDG_RUNTIME_DIR names dir/run, else that folder relative
    const char* prepare;   // what dir/tmp/sealkit-<uid> is beforehand
    const char* in;        // where the lock goes ("run", "tmp/" + me), or nothing
    const char* why;       // the reason given when nowhere
  } cases[] = {
      {"the runtime folder", true, "", "run", ""},
      {"a relative runtime folder is not taken", false, "", "tmp/", ""},
      {"an open folder of the user's is made private", false, "open", "tmp/", ""},
      {"a link in the folder's place is refused", false, "link", nullptr, " is not a folder"},
      {"another user's folder is refused", false, "theirs", nullptr, " belongs to another user"},
      {"nor is another user's runtime folder taken", true, "run-theirs", "tmp/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prepare = c.prepare;
    // Only root can give a folder to another user (CI runs as root).
    if ((prepare == "theirs" || prepare == "run-theirs") && ::geteuid() != 0) continue;
    scratch_folder dir("lock");
    std::filesystem::create_directory(dir.at("tmp"));
    std::filesystem::create_directory(dir.at("run"));
    ::chmod(dir.at("run").c_str(), 0700);
    std::filesystem::create_directory(dir.at("msgs"));
    const std::string folder = dir.at("tmp/" + me);
    if (prepare == "open") {
      std::filesystem::create_directory(folder);
      ::chmod(folder.c_str(), 0755);
    } else if (prepare == "link") {
      ASSERT_EQ(::symlink(dir.at("run").c_str(), folder.c_str()), 0);
    } else if (prepare == "theirs") {
      std::filesystem::create_directory(folder);
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      ::chmod(folder.c_str(), 0700);
    } else if (prepare == "run-theirs") {
      ASSERT_EQ(::chown(dir.at("run").c_str(), 65534, 65534), 0);
    }
    const std::string run =
        c.runtime ? dir.at("run") : std::filesystem::relative(dir.at("run")).string();
    const env_for_scope runtime("XDG_RUNTIME_DIR", run.c_str());
    const env_for_scope tmp("TMPDIR", dir.at("tmp").c_str());
    const auto found = fallback_lock_path(dir.at("msgs/msg.txt"));
    if (!c.in) {
      ASSERT_FALSE(found) << *found;
      EXPECT_EQ(found.why(), folder + c.why);
      continue;
    }
    ASSERT_TRUE(found) << found.why();
    const std::string& lock = *found;
    const std::string in = std::string(c.in) == "run" ? dir.at("run") : folder;
    EXPECT_EQ(lock.substr(0, lock.rfind('/')), in) << lock;
    EXPECT_TRUE(lock.ends_with("-msg.txt.sealkit-lock")) << lock;
    struct stat st {};
    ASSERT_EQ(::lstat(in.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A lock is made there.
    const file_lock held(lock);
    EXPECT_EQ(held.status(), file_lock::state::held);
  }
}

// The fallback lock's name stands for the message's folder and its name:
// every path to the message gives the same one, a message of the same name
// in another folder another one.
TEST(file_lock, FallbackNameIsTheFoldersAndTheMessages) {
  scratch_folder dir("lock");
  const env_for_scope runtime("XDG_RUNTIME_DIR", nullptr);
  const env_for_scope tmp("TMPDIR", dir.path().c_str());
  for (const char* folder : {"a", "b"}) std::filesystem::create_directory(dir.at(folder));
  ASSERT_EQ(::symlink(dir.at("a").c_str(), dir.at("link").c_str()), 0);
  const auto found = fallback_lock_path(dir.at("a/msg.txt"));
  ASSERT_TRUE(found) << found.why();
  const std::string& lock = *found;
  EXPECT_EQ(fallback_lock_path(dir.at("link/msg.txt")).value_or(""), lock);
  EXPECT_EQ(fallback_lock_path(dir.at("a/../a/msg.txt")).value_or(""), lock);
  EXPECT_NE(fallback_lock_path(dir.at("b/msg.txt")).value_or(lock), lock);
  EXPECT_NE(fallback_lock_path(dir.at("a/other.txt")).value_or(lock), lock);
}

}  // namespace

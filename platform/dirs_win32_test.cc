// Windows folder service: %APPDATA% as the per-user configuration folder,
// and folders made and probed.
#include "platform/dirs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/scratch_folder.h"

namespace {

class scoped_env {
 public:
  scoped_env(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    _putenv_s(name, value);
  }
  ~scoped_env() { _putenv_s(name_, had_ ? old_.c_str() : ""); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The scratch folder's absolute path; empty when there is none.
std::string full_path(const scratch_folder& dir) {
  char full[MAX_PATH];
  if (dir.path().empty() || GetFullPathNameA(dir.path().c_str(), MAX_PATH, full, nullptr) == 0)
    return {};
  return full;
}

TEST(WindowsDirs, UserConfigFolderIsInAppData) {
  scoped_env xdg("XDG_CONFIG_HOME", "");
  {
    scoped_env appdata("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
    EXPECT_EQ(user_config_folder(), "C:/Users/u/AppData/Roaming/sealkit");
  }
  {
    scoped_env appdata("APPDATA", "relative\\place");
    EXPECT_EQ(user_config_folder(), "");
  }
  {
    scoped_env appdata("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
    scoped_env set("XDG_CONFIG_HOME", "D:\\cfg");
    EXPECT_EQ(user_config_folder(), "D:/cfg/sealkit");
  }
  EXPECT_EQ(user_config_folder_from(nullptr, "\\\\server\\home\\u"), "//server/home/u/.config/sealkit");
  EXPECT_EQ(user_config_folder_from("cfg", "home"), "");
}

TEST(WindowsDirs, FoldersMadeAndProbed) {
  scratch_folder dir("dirs");
  const std::string base = full_path(dir);
  ASSERT_FALSE(base.empty());

  const std::string nested = base + "\\a\\b/sealkit";
  EXPECT_TRUE(make_private_folder(nested));
  EXPECT_TRUE(make_private_folder(nested));  // already there: fine
  EXPECT_TRUE(folder_writable(nested));

  write_bytes(dir.at("file"), "x");
  EXPECT_FALSE(make_private_folder(base + "\\file\\sub"));
  EXPECT_FALSE(folder_writable(base + "\\file"));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(folder_writable(base + "\\missing"));
  EXPECT_EQ(errno, ENOENT);
}

// Under a Program Files folder or the system's, a folder that takes files
// (as any does under wine) is still no user's own: an installed copy writes
// per user. Compared as Windows compares, whatever the case and separator;
// a folder whose name only begins like one is not under it.
TEST(WindowsDirs, ProgramFilesFoldersAreNoUsersOwn) {
  scratch_folder dir("progfiles");
  const std::string base = full_path(dir);
  ASSERT_FALSE(base.empty());
  const std::string installed = base + "\\Program Files\\SEALKIT";
  ASSERT_TRUE(make_private_folder(installed));
  ASSERT_TRUE(make_private_folder(base + "\\Program Files Extra"));
  ASSERT_TRUE(folder_writable(installed));
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    SCOPED_TRACE(variable);
    scoped_env pf("ProgramFiles", "C:\\nowhere");
    scoped_env pf86("ProgramFiles(x86)", "C:\\nowhere");
    scoped_env pfw("ProgramW6432", "C:\\nowhere");
    scoped_env set(variable, (base + "\\program files").c_str());
    EXPECT_TRUE(in_system_folder(installed));
    EXPECT_TRUE(in_system_folder(base + "/PROGRAM FILES"));
    EXPECT_FALSE(folder_is_users_own(installed));
    EXPECT_FALSE(in_system_folder(base + "\\Program Files Extra"));
    EXPECT_TRUE(folder_is_users_own(base + "\\Program Files Extra"));
  }
}

}  // namespace

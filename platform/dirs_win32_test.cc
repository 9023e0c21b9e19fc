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
  ASSERT_FALSE(dir.path().empty());
  char full[MAX_PATH];
  ASSERT_GT(GetFullPathNameA(dir.path().c_str(), MAX_PATH, full, nullptr), 0u);
  const std::string base = full;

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

}  // namespace

// Windows lock service: where the lock goes when none can be made beside
// the message.
#include "platform/lock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/win32.h"
#include "support/scratch_folder.h"

namespace {

// An environment variable of the process set for a scope.
class env_for_scope {
 public:
  env_for_scope(const wchar_t* name, const std::string& value) : name_(name) {
    wchar_t was[32768];
    const DWORD n = GetEnvironmentVariableW(name, was, 32768);
    if (n > 0 && n < 32768) was_ = std::wstring(was, n);
    SetEnvironmentVariableW(name, to_wide(value).c_str());
  }
  ~env_for_scope() { SetEnvironmentVariableW(name_, was_ ? was_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> was_;
};

// The lock goes in "sealkit-locks" in the user's temporary folder, named by
// the volume and file index of the message's folder and the message's name:
// every path to the message gives the same one, another folder or name
// another one; a file in the folder's place is refused.
TEST(WindowsLock, FallbackIsInTheTemporaryFolderByVolumeAndFileIndex) {
  scratch_folder dir("lock");
  ASSERT_FALSE(dir.path().empty());
  for (const char* folder : {"tmp", "a", "b"})
    ASSERT_TRUE(CreateDirectoryW(to_wide(dir.at(folder)).c_str(), nullptr));
  const std::string temp = real_path_of(dir.at("tmp"));
  const env_for_scope tmp(L"TMP", temp);
  const env_for_scope temp_too(L"TEMP", temp);

  const auto found = fallback_lock_path(dir.at("a/msg.txt"));
  ASSERT_TRUE(found) << found.why();
  const std::string lock = *found;
  const std::string locks = temp + "\\sealkit-locks\\";
  ASSERT_EQ(lock.substr(0, locks.size()), locks) << lock;
  // "<volume>-<file index>-<name>.sealkit-lock", the numbers in hex.
  const std::string own = lock.substr(locks.size());
  const std::size_t first = own.find('-'), second = own.find('-', first + 1);
  ASSERT_NE(second, std::string::npos) << own;
  EXPECT_EQ(own.substr(second + 1), "msg.txt.sealkit-lock");
  EXPECT_EQ(own.substr(0, second).find_first_not_of("0123456789abcdef-"), std::string::npos)
      << own;
  {
    const file_lock held(lock);
    EXPECT_EQ(held.status(), file_lock::state::held);
  }

  EXPECT_EQ(fallback_lock_path(dir.at("a/../a/msg.txt")).value_or(""), lock);
  EXPECT_EQ(fallback_lock_path(dir.at("a") + "\\msg.txt").value_or(""), lock);
  EXPECT_NE(fallback_lock_path(dir.at("b/msg.txt")).value_or(lock), lock);
  EXPECT_NE(fallback_lock_path(dir.at("a/other.txt")).value_or(lock), lock);

  // A file where the folder should be: no lock there.
  const std::wstring folder = to_wide(locks.substr(0, locks.size() - 1));
  ASSERT_TRUE(RemoveDirectoryW(folder.c_str()));
  write_bytes(locks.substr(0, locks.size() - 1), "not a folder");
  const auto refused = fallback_lock_path(dir.at("a/msg.txt"));
  ASSERT_FALSE(refused) << *refused;
  EXPECT_EQ(refused.why(), temp + "\\sealkit-locks is not a folder of the user's own");
}

}  // namespace

/*
 * Checks the guarded file calls on Windows against real files. The two tests that need files build
 * a scratch before anything else, so descriptors declared later close before its destructor
 * deletes the folder. list_of boils a file's access list down to counts, which the first test
 * compares between a private file and one made by fopen. The second takes a file through offset
 * writes, truncation and a rename over an older one; the third expects a device to be refused.
 */
#include <aclapi.h>
#include <io.h>
#include <windows.h>

#include <sddl.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace {

// A folder of its own, removed with what it holds.
struct scratch {
  std::string path;
  scratch() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::filesystem::path made = std::filesystem::path(base) / ("file-calls-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(made);
    path = made.string();
  }
  ~scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const char* name) const { return path + "\\" + name; }
};

// Whom the file's access list lets in: this user, the system account, and
// anyone else (wine adds the system account to every list; Windows keeps
// the list as it was given).
struct access_list {
  int user = 0, system = 0, others = 0;
};

// A failed lookup gives all zeros, so others == 0 proves something only next to user == 1, and the
// first test checks both.
access_list list_of(const std::string& path) {
  access_list out;
  // Points into the block descriptor owns: only descriptor is freed, and not before the loop is
  // done.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide(path.begin(), path.end());
  if (GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return out;
  }
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // Holds the TOKEN_USER and, behind it, the SID it points to, so the comparisons below still work
  // after the token is closed.
  char user[256];
  DWORD size = sizeof user;
  GetTokenInformation(token, TokenUser, user, size, &size);
  CloseHandle(token);
  PSID system = nullptr;
  ConvertStringSidToSidW(L"SY", &system);
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    // The SID lies inside the entry itself, starting at SidStart, so the address of that field is
    // the SID.
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid)) ++out.user;
    else if (EqualSid(sid, system)) ++out.system;
    else ++out.others;
  }
  LocalFree(system);
  LocalFree(descriptor);
  return out;
}

TEST(GuardedFilesWindows, NewFilesAreTheUsersAloneAndNeverReplaceOne) {
  scratch dir;
  const std::string name = dir.file("work");
  auto fd = create_private_file(name);
  ASSERT_TRUE(fd) << fd.why();
  const access_list list = list_of(name);
  EXPECT_EQ(list.user, 1);
  EXPECT_EQ(list.others, 0);
  // A file made the ordinary way lets others read it.
  const std::string plain = dir.file("plain");
  std::fclose(std::fopen(plain.c_str(), "w"));
  EXPECT_GT(list_of(plain).others, 0);
  auto again = create_private_file(name);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.failure().taken);
}

TEST(GuardedFilesWindows, ReadsAndWritesAtOffsetsAndReplacesInPlace) {
  scratch dir;
  const std::string work = dir.file("work"), target = dir.file("target");
  {
    auto made = create_private_file(work);
    ASSERT_TRUE(made);
    const int fd = made->get();
    EXPECT_EQ(*write_at(fd, "hello world", 11, 0), 11u);
    // Offset 6 is the w, so the text becomes "hello World"; reading from 6 then yields the 5 bytes
    // left, not the 16 asked for.
    EXPECT_EQ(*write_at(fd, "W", 1, 6), 1u);
    char got[16] = {};
    EXPECT_EQ(*read_at(fd, got, sizeof got, 6), 5u);
    EXPECT_EQ(std::string(got), "World");
    EXPECT_EQ(*read_at(fd, got, sizeof got, 11), 0u);
    EXPECT_TRUE(truncate_to(fd, 5));
    EXPECT_EQ(*regular_file_size(fd), 5u);
    EXPECT_TRUE(flush_to_disk(fd));
  }
  auto old = create_private_file(target);
  ASSERT_TRUE(old);
  EXPECT_EQ(*write_at(old->get(), "old", 3, 0), 3u);
  old->close();
  ASSERT_TRUE(rename_into_place(work, target));
  EXPECT_FALSE(path_exists(work));
  auto now = open_to_read_no_follow(target);
  ASSERT_TRUE(now);
  char got[8] = {};
  EXPECT_EQ(*read_at(now->get(), got, sizeof got, 0), 5u);
  EXPECT_EQ(std::string(got), "hello");
}

TEST(GuardedFilesWindows, DevicesAreNoFilesToRead) {
  EXPECT_FALSE(open_to_read("NUL"));
  // The runtime opens the device without complaint, so the refusal must come from
  // regular_file_size.
  const int device = ::_open("NUL", 0);
  ASSERT_GE(device, 0);
  EXPECT_FALSE(regular_file_size(device));
  ::_close(device);
}

}  // namespace

// Windows file service: CR LF line ends in the system's own text files,
// renames that never replace, and work files made new.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/scratch_folder.h"

namespace {

// The descriptor a successful open gave, or none.
unique_fd fd_of(platform::result<unique_fd> opened) {
  return opened ? std::move(*opened) : unique_fd();
}

TEST(WindowsFiles, TextFilesGetCrLfAndKeepThoseTheyHave) {
  struct {
    std::vector<std::string> writes;
    std::string file;
  } cases[] = {
      {{"\n\n\n~~~ SEALKIT/2 2.5 \n"}, "\r\n\r\n\r\n~~~ SEALKIT/2 2.5 \r\n"},
      // A copied message with CR LF already, also when a write splits one.
      {{"a\r\nb\n"}, "a\r\nb\r\n"},
      {{"a\r", "\nb"}, "a\r\nb"},
      {{"lone\rcr\n"}, "lone\rcr\r\n"},
  };
  scratch_folder dir("text");
  ASSERT_FALSE(dir.path().empty());
  for (const auto& c : cases) {
    const std::string work = dir.at("work.tmp"), appended = dir.at("msg.txt");
    {
      unique_fd fd = fd_of(create_work_file(work));
      ASSERT_TRUE(fd.valid());
      for (const std::string& w : c.writes) ASSERT_TRUE(write_fully(fd.get(), w));
    }
    write_bytes(appended, "old\r\n");
    {
      unique_fd fd = fd_of(open_for_append(appended, false));
      ASSERT_TRUE(fd.valid());
      for (const std::string& w : c.writes) ASSERT_TRUE(write_fully(fd.get(), w));
    }
    EXPECT_EQ(read_bytes(work), c.file);
    EXPECT_EQ(read_bytes(appended), "old\r\n" + c.file);
  }
}

TEST(WindowsFiles, OtherFilesAreWrittenAsTheyAre) {
  scratch_folder dir("binary");
  ASSERT_FALSE(dir.path().empty());
  std::string temp;
  unique_fd fd = fd_of(create_temp_beside(dir.at("target"), temp));
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(write_fully(fd.get(), "a\nb\r\n"));
  fd.close();
  EXPECT_EQ(read_bytes(temp), "a\nb\r\n");
  ASSERT_TRUE(replace_file(temp, dir.at("target")));
  EXPECT_EQ(read_bytes(dir.at("target")), "a\nb\r\n");
  EXPECT_FALSE(path_exists(temp));
}

TEST(WindowsFiles, ReadsCrLfAndLfAlike) {
  scratch_folder dir("read");
  ASSERT_FALSE(dir.path().empty());
  write_bytes(dir.at("t.txt"), "one\r\ntwo\nthree\r\n\x1a" "after");
  unique_fd fd = fd_of(open_for_reading(dir.at("t.txt")));
  ASSERT_TRUE(fd.valid());
  text_reader reader(fd.get());
  std::string chunk, all;
  while (reader.read_chunk(chunk, 80)) all += "[" + chunk + "]";
  EXPECT_EQ(all, "[one\n][two\n][three\n]");
}

TEST(WindowsFiles, RenameNeverReplaces) {
  scratch_folder dir("rename");
  ASSERT_FALSE(dir.path().empty());
  write_bytes(dir.at("from"), "new");
  write_bytes(dir.at("to"), "old");
  const auto taken = rename_no_replace(dir.at("from"), dir.at("to"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.why(), std::strerror(EEXIST));
  EXPECT_EQ(read_bytes(dir.at("from")), "new");
  EXPECT_EQ(read_bytes(dir.at("to")), "old");

  EXPECT_TRUE(rename_no_replace(dir.at("from"), dir.at("free")));
  EXPECT_EQ(read_bytes(dir.at("free")), "new");
  EXPECT_FALSE(path_exists(dir.at("from")));

  EXPECT_TRUE(rename_no_replace(dir.at("gone"), dir.at("other")).missing());
}

// A new file put over one another run is reading (the kept key listing's
// case), the new one still open as its writer has it: the reader goes on
// reading the old bytes, and the name holds one whole file, the new one
// when the rename succeeds, the old one and nothing beside it when it
// fails.
TEST(WindowsFiles, RenameIntoPlaceOverAFileOpenToRead) {
  scratch_folder dir("replace");
  ASSERT_FALSE(dir.path().empty());
  write_bytes(dir.at("kept"), "old listing");
  unique_fd reader = fd_of(open_to_read_no_follow(dir.at("kept")));
  unique_fd writer = fd_of(create_private_file(dir.at("kept.new")));
  ASSERT_TRUE(reader.valid() && writer.valid());
  ASSERT_TRUE(write_fully(writer.get(), "new listing"));
  if (rename_into_place(dir.at("kept.new"), dir.at("kept"))) {
    EXPECT_EQ(read_bytes(dir.at("kept")), "new listing");
  } else {
    EXPECT_TRUE(remove_file(dir.at("kept.new")));
    EXPECT_EQ(read_bytes(dir.at("kept")), "old listing");
  }
  writer.close();
  EXPECT_FALSE(path_exists(dir.at("kept.new")));
  const auto old = bytes_at(reader.get(), 0, 11);
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, "old listing");
}

// A name outside the ANSI code page, as a home under a non-Latin user
// name gives: the handler's removal deletes that file and no other, and a
// forgotten name deletes nothing.
TEST(WindowsFiles, RemovalAtSignalTakesAWideName) {
  scratch_folder dir("removal");
  ASSERT_FALSE(dir.path().empty());
  const std::string name = dir.at("\xCE\xA9mega-\xD0\x96.tmp");  // "Ωmega-Ж.tmp"
  // Made through the file service: the test support's streams take the
  // ANSI code page.
  {
    unique_fd made = fd_of(create_private_file(name));
    ASSERT_TRUE(made.valid());
    ASSERT_TRUE(write_fully(made.get(), "pending"));
  }
  write_bytes(dir.at("other"), "stays");
  removal_at_signal pending;
  pending.keep(name);
  pending.forget();
  pending.remove();
  EXPECT_TRUE(path_exists(name));
  pending.keep(name);
  pending.remove();
  EXPECT_FALSE(path_exists(name));
  EXPECT_EQ(read_bytes(dir.at("other")), "stays");
}

TEST(WindowsFiles, WorkFilesAreMadeNew) {
  scratch_folder dir("work");
  ASSERT_FALSE(dir.path().empty());
  // A stale file of the name goes; the new one starts empty.
  write_bytes(dir.at("pgptemp.$$$"), "stale");
  {
    unique_fd fd = fd_of(create_work_file(dir.at("pgptemp.$$$")));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(write_fully(fd.get(), "fresh"));
  }
  EXPECT_EQ(read_bytes(dir.at("pgptemp.$$$")), "fresh");

  // A folder in the name's place is never opened as the work file.
  ASSERT_TRUE(CreateDirectoryA(dir.at("folder").c_str(), nullptr));
  EXPECT_FALSE(create_work_file(dir.at("folder")));
  const auto folder = open_work_file_for_reading(dir.at("folder"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.why(), std::strerror(EISDIR));
  EXPECT_EQ(kind_of(dir.at("folder")), path_kind::other);
  EXPECT_EQ(kind_of(dir.at("pgptemp.$$$")), path_kind::regular);
  EXPECT_EQ(kind_of(dir.at("none")), path_kind::missing);
}

TEST(WindowsFiles, FailedAppendIsCutBack) {
  scratch_folder dir("undo");
  ASSERT_FALSE(dir.path().empty());
  write_bytes(dir.at("msg.txt"), "body\r\n");
  unique_fd fd = fd_of(open_for_append(dir.at("msg.txt"), false));
  ASSERT_TRUE(fd.valid());
  const long long point = append_point(fd.get()).value_or(-1);
  EXPECT_EQ(point, 6);
  ASSERT_TRUE(write_fully(fd.get(), "more\n"));
  EXPECT_TRUE(undo_append(fd.get(), point));
  fd.close();
  EXPECT_EQ(read_bytes(dir.at("msg.txt")), "body\r\n");
}

TEST(WindowsFiles, ReadOnlyIsTheModeThatSurvivesAReplace) {
  scratch_folder dir("mode");
  ASSERT_FALSE(dir.path().empty());
  write_bytes(dir.at("msg.txt"), "old");
  ASSERT_TRUE(SetFileAttributesA(dir.at("msg.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(file_mode(dir.at("msg.txt")).value_or(-1), 0444);
  std::string temp;
  unique_fd fd = fd_of(create_temp_beside(dir.at("msg.txt"), temp));
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(write_fully(fd.get(), "new"));
  fd.close();
  ASSERT_TRUE(replace_file(temp, dir.at("msg.txt")));
  EXPECT_EQ(read_bytes(dir.at("msg.txt")), "new");
  EXPECT_EQ(file_mode(dir.at("msg.txt")).value_or(-1), 0444);
  SetFileAttributesA(dir.at("msg.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, OwnPathIsTheExecutable) {
  const std::string path = own_program_path("ignored");
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), ".exe");
  EXPECT_EQ(kind_of(path), path_kind::regular);
}

}  // namespace

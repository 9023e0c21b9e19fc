/*
 * Exercises the POSIX side of the file service against a real folder, made fresh for each fixture
 * test. Tests prepare content with plain helpers, call the service, then look at the outcome
 * through separate reads and lstat, so a wrong answer from the service can't hide itself. Failures
 * show either in the result's why() and missing() or in errno, which is usually cleared first so
 * that an old value can't pass. The fixture holds the umask at 022 during a test, and the expected
 * file modes rest on that. Tests that need no folder stand outside the fixture.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The descriptor a successful open gave, or none.
unique_fd fd_of(platform::result<unique_fd> opened) {
  // Drops the reason of a failure; a test that checks why() or missing() keeps the result itself
  // instead.
  return opened ? std::move(*opened) : unique_fd();
}

// A fresh folder per test, removed with everything in it afterwards.
class files_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // With 022, a file asked for as 0666 comes out as 0644, whatever umask the test run was
    // started with.
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }
  std::string at(const std::string& name) const { return folder_.at(name); }
  static void write_file(const std::string& path, const std::string& bytes) {
    write_bytes(path, bytes);
  }
  static std::string read_file(const std::string& path) { return read_bytes(path); }
  static mode_t mode_of(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link left in place shows up as a link and fails the
    // S_ISREG checks.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode;
  }

  scratch_folder folder_{"files"};
  // Taken from folder_, so it must stay declared after it: members are set up in order of
  // declaration.
  const std::string& dir_ = folder_.path();
  // This value counts when SetUp stops at its ASSERT, since TearDown runs even then and hands it
  // to umask.
  mode_t old_umask_ = 022;
};

// ---- text_reader ----

struct reader_case {
  const char* what;
  std::string input;
  std::size_t max_chars;
  std::vector<std::string> chunks;
};

std::string s(const char* bytes, std::size_t n) { return std::string(bytes, n); }

std::vector<reader_case> reader_cases() {
  // The limit counts the line end as one char: 78 x and a CR LF fill a chunk of 79 exactly, while
  // 79 x leave no room and the line end becomes a chunk of its own.
  std::string x78(78, 'x'), x79(79, 'x'), line1000(1000, 'a');
  std::vector<std::string> long_chunks;
  for (std::size_t i = 0; i < 12; ++i) long_chunks.push_back(std::string(79, 'a'));
  // Twelve full chunks take 12 * 79 = 948 chars; the last has the other 52 and the line end, 53 in
  // all.
  long_chunks.push_back(std::string(1000 - 12 * 79, 'a') + "\n");
  return {
      {"LF line ends", "one\ntwo\n", 79, {"one\n", "two\n"}},
      {"CR LF line ends", "one\r\ntwo\r\n", 79, {"one\n", "two\n"}},
      {"CR LF counts as one char in the 79", x78 + "\r\nz\n", 79,
       {x78 + "\n", "z\n"}},
      {"CR LF right after 79 chars", x79 + "\r\n", 79, {x79, "\n"}},
      {"CR alone as the 79th char ends the chunk", x78 + "\rq\n", 79,
       {x78 + "\n", "q\n"}},
      {"CR alone is a line end (FidoNet)", "one\rtwo\r", 79, {"one\n", "two\n"}},
      {"mixed line ends, each as it stands", "a\rb\nc\r\nd\n\re", 79,
       {"a\n", "b\n", "c\n", "d\n", "\n", "e"}},
      {"CR at the very end", "a\r", 79, {"a\n"}},
      {"CR CR LF is two line ends", "a\r\r\n", 79, {"a\n", "\n"}},
      {"LF CR is two line ends", "a\n\rb", 79, {"a\n", "\n", "b"}},
      {"Ctrl-Z ends the file", "one\ntw\x1Ao\nthree\n", 79, {"one\n", "tw"}},
      {"Ctrl-Z after a CR", "a\r\x1A\n", 79, {"a\n"}},
      {"Ctrl-Z first", "\x1A" "abc\n", 79, {}},
      {"NUL bytes delivered", s("a\0b\n\0\n", 6), 79,
       {s("a\0b\n", 4), s("\0\n", 2)}},
      {"1000-char line in 79-char chunks", line1000 + "\n", 79, long_chunks},
      {"last line without line end", "one\ntwo", 79, {"one\n", "two"}},
      {"empty file", "", 79, {}},
      {"blank lines", "\n\r\n\n", 79, {"\n", "\n", "\n"}},
      {"small chunks", "abcde\n", 2, {"ab", "cd", "e\n"}},
  };
}

TEST_F(files_fixture, TextReaderChunksTable) {
  for (const reader_case& c : reader_cases()) {
    SCOPED_TRACE(c.what);
    write_file(at("in"), c.input);
    unique_fd fd = fd_of(open_for_reading(at("in")));
    ASSERT_TRUE(fd);
    text_reader reader(fd.get());
    std::vector<std::string> got;
    std::string chunk;
    while (reader.read_chunk(chunk, c.max_chars)) got.push_back(chunk);
    EXPECT_EQ(got, c.chunks);
    EXPECT_TRUE(chunk.empty());
    EXPECT_FALSE(reader.failed());
    // The end stays the end.
    EXPECT_FALSE(reader.read_chunk(chunk, c.max_chars));
  }
}

TEST_F(files_fixture, TextReaderJoinsCrLfAcrossTheReadBuffer) {
  // The first read takes 64 KiB, so the CR is its last byte and the LF the
  // first byte of the next read.
  std::string head(65535, 'x');
  write_file(at("in"), head + "\r\nyz\r\n");
  unique_fd fd = fd_of(open_for_reading(at("in")));
  ASSERT_TRUE(fd);
  text_reader reader(fd.get());
  std::string chunk;
  // The limit is far above 65536, so only the buffer edge could split this line. Were the CR taken
  // as a line end by itself, the next chunk would be "\n" and not "yz\n".
  ASSERT_TRUE(reader.read_chunk(chunk, 1000000));
  EXPECT_EQ(chunk, head + "\n");
  ASSERT_TRUE(reader.read_chunk(chunk, 1000000));
  EXPECT_EQ(chunk, "yz\n");
  EXPECT_FALSE(reader.read_chunk(chunk, 1000000));
}

TEST_F(files_fixture, TextReaderLoneCrAtTheReadBufferEdge) {
  // The CR is the last byte of the first read: it ends the line, and the
  // byte after it is not lost.
  std::string head(65535, 'x');
  // The first tail is a CR alone, the second a CR LF and then a blank line. If the CR and LF were
  // counted apart, the second would give three chunks instead of two.
  for (const std::string& tail : {std::string("\rq"), std::string("\r\n\n")}) {
    write_file(at("in"), head + tail);
    unique_fd fd = fd_of(open_for_reading(at("in")));
    text_reader reader(fd.get());
    std::string chunk;
    ASSERT_TRUE(reader.read_chunk(chunk, 1000000));
    EXPECT_EQ(chunk, head + "\n");
    ASSERT_TRUE(reader.read_chunk(chunk, 1000000));
    EXPECT_EQ(chunk, tail == "\rq" ? "q" : "\n");
    EXPECT_FALSE(reader.read_chunk(chunk, 1000000));
  }
}

TEST_F(files_fixture, TextReaderReportsReadError) {
  // A folder opens for reading with open(2), but every read fails.
  unique_fd fd(::open(dir_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  text_reader reader(fd.get());
  std::string chunk = "old";
  EXPECT_FALSE(reader.read_chunk(chunk, 79));
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.why(), std::strerror(EISDIR));
  EXPECT_TRUE(chunk.empty());
}

// ---- opening ----

TEST_F(files_fixture, OpenForReadingFailures) {
  const auto missing = open_for_reading(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.why(), std::strerror(ENOENT));
  EXPECT_TRUE(missing.missing());
  const auto folder = open_for_reading(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.why(), std::strerror(EISDIR));
  EXPECT_FALSE(folder.missing());
}

// Only what is not there is no failure; a folder still fails as above.
TEST_F(files_fixture, OpenForReadingIfThere) {
  write_file(at("msg"), "abc\n");
  const auto file = open_for_reading_if_there(at("msg"));
  ASSERT_TRUE(file) << file.why();
  ASSERT_TRUE(file.value().has_value());
  char got[8] = {};
  EXPECT_EQ(::read(file.value()->get(), got, sizeof got), 4);
  EXPECT_STREQ(got, "abc\n");
  // The second name runs through a regular file, which the system reports as ENOTDIR and not
  // ENOENT; both count as not there.
  for (const std::string& none : {at("missing"), at("msg/below")}) {
    const auto gone = open_for_reading_if_there(none);
    ASSERT_TRUE(gone) << none << ": " << gone.why();
    EXPECT_FALSE(gone.value().has_value()) << none;
  }
  const auto folder = open_for_reading_if_there(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.why(), std::strerror(EISDIR));
}

TEST_F(files_fixture, OpenForAppendAddsAtTheEnd) {
  write_file(at("msg"), "abc\n");
  {
    unique_fd fd = fd_of(open_for_append(at("msg"), false));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_fully(fd.get(), "def\n"));
    EXPECT_TRUE(fd.close());
    EXPECT_FALSE(fd);
  }
  EXPECT_EQ(read_file(at("msg")), "abc\ndef\n");
}

TEST_F(files_fixture, OpenForAppendCreatesOnlyWhenAsked) {
  EXPECT_TRUE(open_for_append(at("new"), false).missing());
  EXPECT_FALSE(path_exists(at("new")));

  unique_fd fd = fd_of(open_for_append(at("new"), true));
  ASSERT_TRUE(fd);
  EXPECT_EQ(mode_of(at("new")) & 0777, 0644u);
}

TEST_F(files_fixture, OpenForAppendRefusesAFolder) {
  ::mkdir(at("sub").c_str(), 0700);
  for (bool create : {false, true}) {
    const auto folder = open_for_append(at("sub"), create);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.why(), std::strerror(EISDIR));
  }
  EXPECT_TRUE(open_for_append(at("nofolder/msg"), true).missing());
}

// A failed append is cut back to where it began; what has no length (a
// pipe) says so, and the mode of what is not there is missing.
TEST_F(files_fixture, AppendPointUndoAndModeFailAsResults) {
  write_file(at("msg"), "abc\n");
  ::chmod(at("msg").c_str(), 0640);
  unique_fd fd = fd_of(open_for_append(at("msg"), false));
  ASSERT_TRUE(fd);
  // The offset is the length before the write: 4 for "abc\n". The undo cuts the 8 bytes back to
  // it.
  const auto point = append_point(fd.get());
  ASSERT_TRUE(point) << point.why();
  EXPECT_EQ(*point, 4);
  ASSERT_TRUE(write_fully(fd.get(), "def\n"));
  // Planted to show that the undo leaves errno as it found it, even though its own system calls
  // could change it.
  errno = EBADF;
  EXPECT_TRUE(undo_append(fd.get(), *point));
  EXPECT_EQ(errno, EBADF);  // the append's own failure, for its report
  EXPECT_EQ(read_file(at("msg")), "abc\n");
  EXPECT_EQ(file_mode(at("msg")).value_or(-1), 0640);
  EXPECT_TRUE(file_mode(at("none")).missing());

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const unique_fd read_end(ends[0]), write_end(ends[1]);
  const auto pipe_point = append_point(write_end.get());
  ASSERT_FALSE(pipe_point);
  EXPECT_EQ(pipe_point.why(), std::strerror(ESPIPE));
  EXPECT_FALSE(undo_append(write_end.get(), 0));
}

// ---- work files ----

TEST_F(files_fixture, CreateWorkFileIsNewAndPrivate) {
  // Content and mode both differ from what is wanted: an old file merely emptied would keep its
  // 0644, so 0600 at the end shows a new one was made.
  write_file(at("sealkit.tmp"), "stale content\n");
  ::chmod(at("sealkit.tmp").c_str(), 0644);
  unique_fd fd = fd_of(create_work_file(at("sealkit.tmp")));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_fully(fd.get(), "new\n"));
  ASSERT_TRUE(fd.close());
  EXPECT_EQ(read_file(at("sealkit.tmp")), "new\n");
  EXPECT_TRUE(S_ISREG(mode_of(at("sealkit.tmp"))));
  EXPECT_EQ(mode_of(at("sealkit.tmp")) & 0777, 0600u);
}

TEST_F(files_fixture, CreateWorkFileNeverFollowsALink) {
  write_file(at("victim"), "keep me\n");
  ASSERT_EQ(::symlink(at("victim").c_str(), at("sealkit.tmp").c_str()), 0);
  // A dangling link must not create its target either.
  ASSERT_EQ(::symlink(at("ghost").c_str(), at("other.tmp").c_str()), 0);

  // Writing through the first link would change victim, through the second create ghost. A regular
  // file under both names shows the links themselves were replaced.
  for (const char* name : {"sealkit.tmp", "other.tmp"}) {
    SCOPED_TRACE(name);
    unique_fd fd = fd_of(create_work_file(at(name)));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_fully(fd.get(), "new\n"));
    ASSERT_TRUE(fd.close());
    EXPECT_TRUE(S_ISREG(mode_of(at(name))));
    EXPECT_EQ(read_file(at(name)), "new\n");
  }
  EXPECT_EQ(read_file(at("victim")), "keep me\n");
  EXPECT_FALSE(path_exists(at("ghost")));
}

TEST_F(files_fixture, CreateWorkFileFailsOnAFolder) {
  ASSERT_EQ(::mkdir(at("sealkit.tmp").c_str(), 0700), 0);
  errno = 0;
  EXPECT_FALSE(create_work_file(at("sealkit.tmp")));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(create_work_file(at("nofolder/sealkit.tmp")));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(files_fixture, WriteFullyWritesEverythingOrFails) {
  // Large enough that a single write call need not take it all, and with a NUL inside to show that
  // the length comes from the string and not from its first zero byte.
  std::string big(3 * 1024 * 1024, 'q');
  big[12345] = '\0';
  {
    unique_fd fd = fd_of(create_work_file(at("big")));
    ASSERT_TRUE(write_fully(fd.get(), big));
  }
  EXPECT_EQ(read_file(at("big")), big);

  write_file(at("ro"), "x");
  unique_fd fd = fd_of(open_for_reading(at("ro")));
  errno = 0;
  EXPECT_FALSE(write_fully(fd.get(), "data"));
  EXPECT_EQ(errno, EBADF);
}

// ---- renames and deletion ----

TEST_F(files_fixture, RenameNoReplaceMovesToAFreeName) {
  write_file(at("a"), "A\n");
  EXPECT_TRUE(rename_no_replace(at("a"), at("b")));
  EXPECT_FALSE(path_exists(at("a")));
  EXPECT_EQ(read_file(at("b")), "A\n");
}

TEST_F(files_fixture, RenameNoReplaceRefusesAnExistingFile) {
  write_file(at("a"), "A\n");
  write_file(at("b"), "B\n");
  errno = 0;
  EXPECT_FALSE(rename_no_replace(at("a"), at("b")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(at("a")), "A\n");
  EXPECT_EQ(read_file(at("b")), "B\n");

  // Nor a link standing in the way, dangling or not.
  ASSERT_EQ(::symlink(at("ghost").c_str(), at("c").c_str()), 0);
  // A check that follows links would find nothing at ghost and call the name free.
  EXPECT_FALSE(rename_no_replace(at("a"), at("c")));
  EXPECT_EQ(read_file(at("a")), "A\n");
  EXPECT_FALSE(path_exists(at("ghost")));
}

TEST_F(files_fixture, RenameNoReplaceMissingSource) {
  errno = 0;
  EXPECT_FALSE(rename_no_replace(at("missing"), at("b")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(path_exists(at("b")));
}

TEST_F(files_fixture, RemoveFileRemovesTheLinkNotItsTarget) {
  write_file(at("target"), "T\n");
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  EXPECT_TRUE(remove_file(at("link")));
  EXPECT_FALSE(path_exists(at("link")));
  EXPECT_EQ(read_file(at("target")), "T\n");
  errno = 0;
  EXPECT_FALSE(remove_file(at("link")));
  EXPECT_EQ(errno, ENOENT);
}

// The handler's removal deletes the kept name, a link itself rather than
// its target; a forgotten or overlong name deletes nothing.
TEST_F(files_fixture, RemovalAtSignalDeletesOnlyTheKeptName) {
  write_file(at("target"), "T\n");
  ASSERT_EQ(::symlink(at("target").c_str(), at("pending").c_str()), 0);
  removal_at_signal pending;
  pending.keep(at("pending"));
  pending.forget();
  pending.remove();
  EXPECT_TRUE(path_exists(at("pending")));
  pending.keep(at("pending"));
  pending.remove();
  EXPECT_FALSE(path_exists(at("pending")));
  EXPECT_EQ(read_file(at("target")), "T\n");
  pending.keep(at("target"));
  // 5000 chars is beyond Linux's PATH_MAX of 4096. A name that doesn't fit also displaces the one
  // kept before: if target stayed kept, the next line would delete it.
  pending.keep(std::string(5000, 'x'));
  pending.remove();
  EXPECT_TRUE(path_exists(at("target")));
}

TEST_F(files_fixture, PathExistsCountsDanglingLinks) {
  EXPECT_FALSE(path_exists(at("x")));
  ASSERT_EQ(::symlink(at("ghost").c_str(), at("x").c_str()), 0);
  EXPECT_TRUE(path_exists(at("x")));
  EXPECT_TRUE(path_exists(dir_));
}

TEST_F(files_fixture, TempBesideThenReplace) {
  write_file(at("message.txt"), "old\n");
  std::string temp;
  // Keeping the temp in the target's folder lets the later replacement be a rename within one file
  // system; temp receives the name made.
  unique_fd fd = fd_of(create_temp_beside(at("message.txt"), temp));
  ASSERT_TRUE(fd);
  // rfind from position 0 tests for a prefix. The last six chars vary from run to run, so only the
  // length is compared for them.
  EXPECT_EQ(temp.rfind(dir_ + "/.message.txt.", 0), 0u) << temp;
  EXPECT_EQ(temp.size(), (dir_ + "/.message.txt.XXXXXX").size());
  EXPECT_EQ(mode_of(temp) & 0777, 0600u);
  ASSERT_TRUE(write_fully(fd.get(), "new\n"));
  ASSERT_TRUE(fd.close());
  EXPECT_TRUE(replace_file(temp, at("message.txt")));
  EXPECT_FALSE(path_exists(temp));
  EXPECT_EQ(read_file(at("message.txt")), "new\n");
}

TEST_F(files_fixture, ReplaceKeepsTheOldModeAndGivesANewFileTheUsualOne) {
  write_file(at("old.cfg"), "old\n");
  ASSERT_EQ(::chmod(at("old.cfg").c_str(), 0644), 0);
  std::string temp;
  // The descriptor is not kept, so it closes at once and the empty temp is renamed. The temp
  // starts as 0600, as the test above shows; 0644 afterwards must have come from the old file.
  ASSERT_TRUE(create_temp_beside(at("old.cfg"), temp));
  ASSERT_TRUE(replace_file(temp, at("old.cfg")));
  EXPECT_EQ(mode_of(at("old.cfg")) & 07777, 0644u);

  // There is no old file to take a mode from here, so the umask decides: 0666 less 022 is 0644.
  mode_t mask = ::umask(022);
  ASSERT_TRUE(create_temp_beside(at("new.cfg"), temp));
  ASSERT_TRUE(replace_file(temp, at("new.cfg")));
  ::umask(mask);
  EXPECT_EQ(mode_of(at("new.cfg")) & 07777, 0644u);
}

TEST_F(files_fixture, TempBesideAFileInTheCurrentFolder) {
  std::string temp;
  // A name without a slash lands in the working directory, outside the scratch folder, so this
  // test must remove the temp itself.
  unique_fd fd = fd_of(create_temp_beside("msg", temp));
  ASSERT_TRUE(fd);
  EXPECT_EQ(temp.rfind(".msg.", 0), 0u) << temp;
  EXPECT_EQ(temp.find('/'), std::string::npos);
  EXPECT_TRUE(remove_file(temp));
}

TEST_F(files_fixture, TempBesideAMissingFolderFails) {
  std::string temp = "unchanged";
  errno = 0;
  EXPECT_FALSE(create_temp_beside(at("nofolder/msg"), temp));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(temp, "unchanged");
}

// ---- the program's own path ----

TEST(own_program_path, IsTheRunningExecutable) {
  char real[4096];
  ssize_t n = ::readlink("/proc/self/exe", real, sizeof real - 1);
  ASSERT_GT(n, 0);
  std::string path = own_program_path("whatever");
  EXPECT_EQ(path, std::string(real, static_cast<std::size_t>(n)));
  EXPECT_EQ(path[0], '/');
}

// ---- unique_fd ----

TEST(unique_fd, ClosesWhenItGoesAndOnMove) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Kept as a bare number, to ask about the descriptor after its owners are gone.
  int r = fds[0];
  {
    unique_fd a(fds[0]);
    unique_fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), r);
    unique_fd c(fds[1]);
    c = std::move(b);  // closes the write end
    EXPECT_EQ(c.get(), r);
    char byte;
    // If the write end were still open, this read would block instead of returning 0.
    EXPECT_EQ(::read(c.get(), &byte, 1), 0);  // writer gone: end of file
  }
  // The last owner closed it on leaving the block; the two emptied by the moves had nothing left
  // to close.
  EXPECT_EQ(::fcntl(r, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

namespace {

// A file that can't be opened reads as empty, so this alone can't tell missing from empty.
std::string read_back(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A file made for a name takes nothing and no name beside it until it is
// named, and is never made over another file; a wiped file is gone.
TEST_F(files_fixture, NewFilesNeverReplaceAndUnnamedOnesWaitForTheirName) {
  // The stream is a temporary, so the text is flushed and the file closed at the end of this
  // statement.
  std::ofstream(at("taken")) << "theirs";
  EXPECT_FALSE(create_new_file(at("taken")));
  EXPECT_EQ(read_back(at("taken")), "theirs");

  // Set by the call: false means the file has no name yet and name_new_file must give it one; true
  // means it already bears its name, and the block below is skipped.
  bool named = true;
  platform::result<unique_fd> fd = create_unnamed_file(at("new"), named);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_fully(fd->get(), "secret"));
  if (!named) {
    // A failed listing becomes an empty list, size 0, and so fails this check too.
    EXPECT_EQ(names_in_folder(dir_).value_or({}).size(), 1u);  // "taken" alone
    // A refused name leaves the descriptor usable, so a second try under a free name succeeds with
    // the same content.
    EXPECT_FALSE(name_new_file(fd->get(), at("taken")));
    ASSERT_TRUE(name_new_file(fd->get(), at("new")));
  }
  ASSERT_TRUE(fd->close());
  EXPECT_EQ(read_back(at("new")), "secret");

  ASSERT_TRUE(overwrite_and_remove(at("new")));
  EXPECT_FALSE(path_exists(at("new")));
  EXPECT_EQ(names_in_folder(dir_).value_or({}), std::vector<std::string>{"taken"});
  EXPECT_TRUE(names_in_folder(at("none")).missing());
}

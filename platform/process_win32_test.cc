// Windows process service: the PATH and PATHEXT search, the command line
// the C runtime parses back into the same arguments, and command scripts.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/scratch_folder.h"

namespace {

// Started as its own helper (SEALKIT_ECHO_ARGS set), this test program
// writes the arguments the C runtime gave it, one a line, and ends before
// any test runs.
const bool echo_helper_ran = [] {
  const char* to = std::getenv("SEALKIT_ECHO_ARGS");
  if (to == nullptr || *to == '\0') return false;
  std::ofstream out(to, std::ios::binary);
  for (int i = 1; i < __argc; ++i) out << "[" << __argv[i] << "]\n";
  out.close();
  std::exit(0);
}();

std::string own_exe() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// Sets an environment variable for one test and puts the old value back.
class scoped_env {
 public:
  scoped_env(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    _putenv_s(name, value.c_str());
  }
  ~scoped_env() { _putenv_s(name_, had_ ? old_.c_str() : ""); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Changes the current folder for one test.
class scoped_cwd {
 public:
  explicit scoped_cwd(const std::string& dir) {
    char old[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, old);
    old_ = old;
    SetCurrentDirectoryA(dir.c_str());
  }
  ~scoped_cwd() { SetCurrentDirectoryA(old_.c_str()); }

 private:
  std::string old_;
};

std::vector<std::string> attempts_for(std::string_view name, const char* path,
                                      int fail_with = ENOENT, int* result = nullptr) {
  std::vector<std::string> seen;
  const int r = search_program(name, path, [&](const std::string& candidate) {
    seen.push_back(candidate);
    return fail_with;
  });
  if (result != nullptr) *result = r;
  return seen;
}

TEST(WindowsSearch, PathEntriesAndExtensionsInOrder) {
  scoped_env pathext("PATHEXT", ".COM;.EXE;.CMD");
  struct {
    const char* name;
    const char* path;
    std::vector<std::string> tried;
  } cases[] = {
      // No extension: every PATHEXT form in each folder; empty entries are
      // no folder (never the current one), quoted ones lose their quotes.
      {"tool", "C:\\a;;\"C:\\b c\"\\",
       {"C:\\a\\tool.COM", "C:\\a\\tool.EXE", "C:\\a\\tool.CMD", "C:\\b c\\tool.COM",
        "C:\\b c\\tool.EXE", "C:\\b c\\tool.CMD"}},
      // An extension of its own: that name only.
      {"ted.com", "C:\\a;D:\\b", {"C:\\a\\ted.com", "D:\\b\\ted.com"}},
      // A folder or drive part: never searched, PATHEXT forms still tried.
      {"C:\\bw\\ted", "C:\\a", {"C:\\bw\\ted.COM", "C:\\bw\\ted.EXE", "C:\\bw\\ted.CMD"}},
      {"sub/ted.exe", "C:\\a", {"sub/ted.exe"}},
      {".\\ted.exe", "C:\\a", {".\\ted.exe"}},
      {"C:ted.exe", "C:\\a", {"C:ted.exe"}},
      // Nothing to search.
      {"", "C:\\a", {}},
      {"tool", nullptr, {}},
  };
  for (const auto& c : cases) {
    int result = 0;
    EXPECT_EQ(attempts_for(c.name, c.path, ENOENT, &result), c.tried) << c.name;
    EXPECT_EQ(result, ENOENT) << c.name;
  }
}

TEST(WindowsSearch, EndsAtTheFirstFailureThatIsNotMissing) {
  scoped_env pathext("PATHEXT", ".EXE;.CMD");
  int result = 0;
  EXPECT_EQ(attempts_for("tool", "C:\\a;C:\\b", EACCES, &result),
            (std::vector<std::string>{"C:\\a\\tool.EXE"}));
  EXPECT_EQ(result, EACCES);
}

TEST(WindowsSearch, DefaultExtensionsWithoutPathext) {
  scoped_env pathext("PATHEXT", "");
  EXPECT_EQ(attempts_for("t", "C:\\a"),
            (std::vector<std::string>{"C:\\a\\t.COM", "C:\\a\\t.EXE", "C:\\a\\t.BAT",
                                      "C:\\a\\t.CMD"}));
}

// A program of the same name in the current folder must not win over the
// one in PATH, nor be found when PATH has none.
// The exit code, or -1 with the reason in why.
int ended(const platform::result<int>& code, std::string& why) {
  if (code) return *code;
  why = code.why();
  return -1;
}

TEST(WindowsSpawn, CurrentFolderIsNeverSearched) {
  scratch_folder here("cwd"), bin("bin");
  ASSERT_FALSE(here.path().empty());
  ASSERT_FALSE(bin.path().empty());
  write_bytes(here.at("tool.cmd"), "@exit /b 7\r\n");
  write_bytes(bin.at("tool.cmd"), "@exit /b 3\r\n");
  scoped_cwd cwd(here.path());
  scoped_env pathext("PATHEXT", ".EXE;.CMD");
  std::string error;
  {
    scoped_env path("PATH", bin.path());
    EXPECT_EQ(ended(spawn_and_wait("tool", {"tool"}, -1), error), 3);
  }
  {
    scoped_env path("PATH", "C:\\no-such-folder");
    EXPECT_EQ(ended(spawn_and_wait("tool", {"tool"}, -1), error), -1);
    EXPECT_EQ(error, "No such file or directory");
  }
}

TEST(WindowsSpawn, ArgumentsArriveWhole) {
  scratch_folder dir("args");
  ASSERT_FALSE(dir.path().empty());
  const std::string out = dir.at("args.txt");
  scoped_env echo("SEALKIT_ECHO_ARGS", out);
  const std::vector<std::string> argv = {
      own_exe(), "two words", "", "say \"hi\"", "trailing\\", "C:\\a b\\", "back\\\\\"q",
      "tab\there", "plain"};
  std::string error;
  ASSERT_EQ(ended(spawn_and_wait(own_exe(), argv, -1), error), 0) << error;
  EXPECT_EQ(read_bytes(out),
            "[two words]\n[]\n[say \"hi\"]\n[trailing\\]\n[C:\\a b\\]\n[back\\\\\"q]\n"
            "[tab\there]\n[plain]\n");
}

TEST(WindowsSpawn, CommandScriptExitStatusAndArguments) {
  scratch_folder dir("cmd");
  ASSERT_FALSE(dir.path().empty());
  scoped_cwd cwd(dir.path());
  // %~1 without its quotes; the set "..." form keeps & and | plain.
  write_bytes(dir.at("record.cmd"),
              "@echo off\r\nset \"arg=%~1\"\r\nsetlocal enabledelayedexpansion\r\n"
              "echo [!arg!]>seen.txt\r\nexit /b 5\r\n");
  std::string error;
  const std::string script = dir.at("record.cmd");
  EXPECT_EQ(ended(spawn_and_wait(script, {script, "a b&echo x>pwned.txt"}, -1), error), 5);
  EXPECT_FALSE(path_exists(dir.at("pwned.txt")));
  EXPECT_EQ(read_bytes(dir.at("seen.txt")), "[a b&echo x>pwned.txt]\r\n");

  // Quotes only where cmd needs them: a script that compares "%1"=="-kv"
  // must see -kv, while a blank, a separator cmd splits at or an empty
  // argument still arrives as one.
  write_bytes(dir.at("quotes.cmd"),
              "@echo off\r\necho [%1][%2][%3][%4][%5]>seen.txt\r\n"
              "if \"%1\"==\"-kv\" echo plain>>seen.txt\r\n");
  const std::string quotes = dir.at("quotes.cmd");
  EXPECT_EQ(ended(spawn_and_wait(quotes, {quotes, "-kv", "a b", "", "k=v", "C:\\x\\pubring.pgp"},
                                 -1),
                  error),
            0)
      << error;
  EXPECT_EQ(read_bytes(dir.at("seen.txt")),
            "[-kv][\"a b\"][\"\"][\"k=v\"][C:\\x\\pubring.pgp]\r\nplain\r\n");
}

TEST(WindowsSpawn, CommandScriptRefusesWhatCmdWouldExpand) {
  scratch_folder dir("refuse");
  ASSERT_FALSE(dir.path().empty());
  write_bytes(dir.at("ok.cmd"), "@exit /b 0\r\n");
  const std::string script = dir.at("ok.cmd");
  for (const char* arg : {"100%", "%PATH%", "say \"hi\"", "two\nlines"}) {
    std::string error;
    EXPECT_EQ(ended(spawn_and_wait(script, {script, arg}, -1), error), -1) << arg;
    EXPECT_EQ(error, spawn_error_text(EINVAL)) << arg;
  }
}

TEST(WindowsSpawn, RunningProgramOutputAndStatus) {
  scratch_folder dir("run");
  ASSERT_FALSE(dir.path().empty());
  write_bytes(dir.at("say.cmd"), "@echo hello\r\n@exit /b 4\r\n");
  const std::string script = dir.at("say.cmd");
  running_program program;
  const platform::result<> started = program.start(script, {script});
  ASSERT_TRUE(started) << started.why();
  std::string all;
  ASSERT_TRUE(read_all(program.output(), all, 1024));
  EXPECT_EQ(all, "hello\r\n");
  EXPECT_EQ(program.wait(), 4);
  EXPECT_FALSE(program.running());
}

TEST(WindowsSpawn, OutputToAFile) {
  scratch_folder dir("to");
  ASSERT_FALSE(dir.path().empty());
  write_bytes(dir.at("say.cmd"), "@echo listed\r\n");
  const std::string script = dir.at("say.cmd");
  platform::result<unique_fd> made = create_work_file(dir.at("list.tmp"));
  ASSERT_TRUE(made) << made.why();
  unique_fd out = std::move(*made);
  std::string error;
  EXPECT_EQ(ended(spawn_and_wait(script, {script}, out.get()), error), 0);
  out.close();
  EXPECT_EQ(read_bytes(dir.at("list.tmp")), "listed\r\n");
}

}  // namespace

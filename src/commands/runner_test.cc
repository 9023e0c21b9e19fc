/*
 * Runs real programs through run_program and replace_with_program, among them small shell scripts
 * written into a scratch directory, and checks exit codes, arguments and the reported reason. The
 * fixture makes the directory for each test and removes it afterwards. Tests that look at reports
 * call capture_errors before the run and stop_capture after it, which puts standard error back and
 * returns the collected text.
 */
#include "commands/runner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A scratch directory, and standard error sent to a file in it while a test
// looks at what the runner reports.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/skrun.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // A failed assertion can leave a test before its own stop_capture, so standard error is put
    // back here in any case.
    stop_capture();
    std::filesystem::remove_all(dir_);
  }

  void capture_errors() {
    const std::string path = dir_ + "/stderr";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    saved_stderr_ = dup(2);
    ASSERT_GE(saved_stderr_, 0);
    // Descriptor 2 itself is redirected because report_spawn_error writes straight to it; changing
    // the buffer of std::cerr would miss that.
    ASSERT_EQ(dup2(fd, 2), 2);
    close(fd);
  }
  // Puts standard error back and gives what was written to it meanwhile.
  std::string stop_capture() {
    // Makes a second call harmless: TearDown calls this again after tests that already did.
    if (saved_stderr_ < 0) return {};
    dup2(saved_stderr_, 2);
    close(saved_stderr_);
    saved_stderr_ = -1;
    return read_file(dir_ + "/stderr");
  }

  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement. Linux refuses to execute a file
    // still open for writing.
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string dir_;
  int saved_stderr_ = -1;
};

}  // namespace

TEST_F(Runner, ExitCodeOfAProgramThatRanIsReturnedAndNotReported) {
  capture_errors();
  EXPECT_EQ(run_program(script("one", "exit 1\n"), {}), 1);
  EXPECT_EQ(run_program(script("three", "exit 3\n"), {"a b", ""}), 3);
  EXPECT_EQ(stop_capture(), "");
}

TEST_F(Runner, ProgramNameIsArgumentZeroAndEachArgumentStaysWhole) {
  const std::string out_path = dir_ + "/out";
  // The shell's own argument vector, as the kernel holds it.
  const std::string show = "tr '\\0' '|' < /proc/$$/cmdline > '" + out_path + "'";
  EXPECT_EQ(run_program("/bin/sh", {"-c", show, "user id", ""}), 0);
  // Each argument ends in a NUL shown as a bar, so the empty last argument appears as the second
  // of the two closing bars.
  EXPECT_EQ(read_file(out_path), "/bin/sh|-c|" + show + "|user id||");
}

TEST_F(Runner, FailedStartIsReportedWithItsReason) {
  std::filesystem::create_directory(dir_ + "/folder");
  capture_errors();
  EXPECT_EQ(run_program(dir_ + "/missing", {"x"}), -1);
  report_spawn_error();
  EXPECT_EQ(run_program(dir_ + "/folder", {}), -1);
  // The reason stays until the next failure; a start that works keeps it.
  EXPECT_EQ(run_program(script("fine", "exit 0\n"), {}), 0);
  report_spawn_error();
  EXPECT_EQ(run_program("", {}), -1);
  report_spawn_error();
  EXPECT_EQ(stop_capture(),
            "Spawn Error: No such file or directory\n"
            "Spawn Error: Permission denied\n"
            "Spawn Error: No such file or directory\n");
}

TEST_F(Runner, ReplaceThatFailsReturnsAndKeepsTheReason) {
  const std::string text = dir_ + "/no-program";
  std::ofstream(text) << "not a program\n";
  // Without the execute bit the reason would be "Permission denied" and not the format error
  // wanted here.
  chmod(text.c_str(), 0755);
  capture_errors();
  EXPECT_EQ(replace_with_program(text, "message.txt"), -1);
  report_spawn_error();
  EXPECT_EQ(stop_capture(), "Spawn Error: Exec format error\n");
  // The system goes on: a SIGTERM must still restore the terminal.
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_NE(now.sa_handler, SIG_DFL);
}

TEST_F(Runner, ReplaceGivesTheProgramItsOneArgumentAndItsExitStatus) {
  const std::string editor = script("editor", "printf '%s|%s\\n' \"$#\" \"$1\" > \"$0.out\"\nexit 9\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // A successful replacement never returns, so it happens in a child and the parent reads the
  // status.
  if (pid == 0) {
    replace_with_program(editor, "my message.txt");
    // Reached only when the replacement failed: 100 differs from the script's 9, and _exit keeps
    // the child from running the parent's remaining tests and cleanup.
    _exit(100);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(read_file(editor + ".out"), "1|my message.txt\n");
}

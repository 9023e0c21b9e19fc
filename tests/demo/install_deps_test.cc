// scripts/install-deps.sh while another program holds the package lock: a
// lock file of the test's own (SEALKIT_APT_LOCK) held with flock, and
// apt-get a recording double, so that nothing is installed and the
// machine's real lock is never held.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "harness/screen_session.h"

namespace {

// A package that is never installed, so that the script runs apt-get.
constexpr const char* missing_package = "sealkit-test-absent-package";
constexpr std::string_view waiting = "Waiting for the package lock";

// Holds an exclusive flock on a file until release() or the end; the
// script started must not inherit it, or it would hold the lock itself.
class held_lock {
 public:
  explicit held_lock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~held_lock() { release(); }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class install_deps_run {
 public:
  install_deps_run() : s_("/bin/bash") {
    s_.make_double("apt-get");
    // Without root the script goes through sudo: the double runs the rest.
    s_.make_double("sudo", "exec \"$@\"");
    s_.set_env("SEALKIT_APT_LOCK", s_.path("lock"));
  }
  screen_session& session() { return s_; }
  void start() {
    s_.start({SEALKIT_SOURCE_DIR "/scripts/install-deps.sh", "--demo", missing_package});
  }

 private:
  screen_session s_;
};

TEST(InstallDeps, WaitsWhileTheLockIsHeldAndInstallsOnceItIsFree) {
  install_deps_run run;
  screen_session& s = run.session();
  held_lock lock(s.path("lock"));
  run.start();
  ASSERT_TRUE(s.wait_for_output(waiting));
  // The line names the lock and who holds it: this test.
  const std::string pid = std::to_string(::getpid());
  EXPECT_NE(s.output().find(s.path("lock") + " is held by process " + pid), std::string::npos)
      << s.output();
  EXPECT_TRUE(s.running());
  EXPECT_TRUE(s.double_calls("apt-get").empty()) << "apt-get ran while the lock was held";

  lock.release();
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_NE(s.output().find("The package lock is free"), std::string::npos) << s.output();
  const calls runs = s.double_calls("apt-get");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(std::find(runs[0].begin(), runs[0].end(), "update"), runs[0].end());
  EXPECT_NE(std::find(runs[1].begin(), runs[1].end(), "install"), runs[1].end());
  EXPECT_EQ(runs[1].back(), missing_package);
}

TEST(InstallDeps, GivesUpAfterTheBoundWithoutRunningAptGet) {
  install_deps_run run;
  screen_session& s = run.session();
  s.set_env("SEALKIT_APT_LOCK_WAIT", "1");
  held_lock lock(s.path("lock"));
  run.start();
  EXPECT_EQ(s.wait_exit(), exited_with(1));
  EXPECT_NE(s.output().find(waiting), std::string::npos) << s.output();
  EXPECT_NE(s.output().find("is still held by process"), std::string::npos) << s.output();
  EXPECT_TRUE(s.double_calls("apt-get").empty());
}

}  // namespace

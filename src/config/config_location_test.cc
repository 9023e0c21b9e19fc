#include "config/config_location.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dirs.h"
#include "support/scratch_folder.h"

namespace {

// Runs check in a child process that holds no privilege: as root the child
// becomes nobody (65534), so permission bits bind it as they bind a user.
// Returns what check returned: empty for success, else what went wrong.
std::string as_unprivileged(const std::function<std::string()>& check) {
  // The verdict travels through a pipe because the child's memory is a copy: a string set there
  // would not be seen by the parent.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  // The child leaves through _exit, so it runs neither the fixture's destructors nor exit handlers
  // that belong to the parent.
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    // The order counts: supplementary groups go first, then the group, then the user, because
    // giving up root's user id also gives up the right to change the groups. A run that is not
    // root skips all three and checks as itself.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0))
      result = "cannot drop privileges";
    else
      result = check();
    // Success crosses the pipe as "ok" and is turned back into an empty string at the end.
    if (result.empty()) result = "ok";
    (void)!::write(fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  // Reading goes on until the pipe ends, which needs the parent's own write end closed first. It
  // comes before the wait, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, as in a crash inside check, counts as a failure even if it wrote
  // something.
  if (!WIFEXITED(status)) return "child died";
  return out == "ok" ? "" : out;
}

mode_t mode_of(const std::string& path) {
  // The mask drops the file type and keeps the permission, set-id and sticky bits. A path that
  // cannot be examined gives 0, which matches none of the modes expected here.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets an environment variable for one test and puts the old value back.
class env_setting {
 public:
  env_setting(const char* name, const std::string& value) : name_(name) {
    // The old value is copied because setenv may make the pointer from getenv invalid. An unset
    // variable leaves old_ without a value, which the destructor tells apart from one that was set
    // but empty.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~env_setting() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name must outlive this object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A scratch tree every user can reach: bin/ holds the program (only its
// name matters), home/ is where the per-user folder goes.
class ConfigLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(bin_.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(home_.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask: 0777 under umask 022 becomes 0755. chmod sets the exact
    // bits, which the unprivileged child needs in order to write here.
    ASSERT_EQ(::chmod(bin_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(home_.c_str(), 0777), 0);
  }
  // Members are built in the order they are declared, and the paths below are derived from this
  // one, so it has to stay first.
  scratch_folder root_{"cfgloc"};
  const std::string bin_ = root_.at("bin");
  const std::string home_ = root_.at("home");
  const std::string program_ = bin_ + "/sealkit";
  const std::string beside_ = bin_ + "/sealkit.cfg";
  const std::string per_user_ = home_ + "/xdg/sealkit/sealkit.cfg";
  // Set after the paths exist and put back before they are destroyed.
  env_setting xdg_{"XDG_CONFIG_HOME", home_ + "/xdg"};
};

}  // namespace

TEST(UserConfigFolder, FromTheVariables) {
  struct row {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // The rows cover a trailing slash, an empty or relative XDG value, which falls back to HOME, and
  // a HOME of "/", which must not give a double slash. When neither variable is usable the result
  // is empty.
  const row rows[] = {
      {"/x/conf", "/home/u", "/x/conf/sealkit"},
      {"/x/conf/", "/home/u", "/x/conf/sealkit"},
      {nullptr, "/home/u", "/home/u/.config/sealkit"},
      {"", "/home/u", "/home/u/.config/sealkit"},
      {"relative/conf", "/home/u", "/home/u/.config/sealkit"},  // ignored, as XDG says
      {nullptr, "/", "/.config/sealkit"},
      {"/x", nullptr, "/x/sealkit"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
      {nullptr, "home/u", ""},
  };
  for (const row& r : rows)
    EXPECT_EQ(user_config_folder_from(r.xdg, r.home), r.expected)
        << "XDG_CONFIG_HOME=" << (r.xdg ? r.xdg : "(unset)") << " HOME=" << (r.home ? r.home : "(unset)");
}

// Both variables are set but empty here, not unset, so this also shows that an empty HOME does not
// count as a home.
TEST(UserConfigFolder, FallsBackToTheUserDatabaseWithoutHome) {
  env_setting no_xdg("XDG_CONFIG_HOME", "");
  env_setting empty_home("HOME", "");
  const std::string folder = user_config_folder();
  // Every user of the test machine has a home entry (root's is /root).
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  // "/.config/sealkit" is 16 characters long, so this compares the end of the path whatever the
  // home folder is.
  EXPECT_EQ(folder.substr(folder.size() - 16), "/.config/sealkit");
}

TEST(ConfigChoice, ReadAndWriteTable) {
  const config_places both{"/opt/sk/sealkit.cfg", "/home/u/.config/sealkit/sealkit.cfg"};
  const config_places no_user{"/opt/sk/sealkit.cfg", ""};
  struct row {
    const config_places* places;
    bool per_user_exists;
    bool beside_writable;
    // These references bind to the strings in both and no_user, which must therefore outlive the
    // rows.
    const std::string& read;
    const std::string& write;
  };
  const row rows[] = {
      // A copy in a folder of its own keeps its file beside it.
      {&both, false, true, both.beside, both.beside},
      // Installed where the user cannot write: the per-user file.
      {&both, false, false, both.beside, both.per_user},
      // Once a per-user file exists it wins, for reading and writing.
      {&both, true, true, both.per_user, both.per_user},
      {&both, true, false, both.per_user, both.per_user},
      // No home at all: only the file beside is left.
      {&no_user, false, false, no_user.beside, no_user.beside},
      {&no_user, true, true, no_user.beside, no_user.beside},
  };
  for (const row& r : rows) {
    // The read choice takes no writable flag, so rows that differ in that flag alone must expect
    // the same file to read.
    EXPECT_EQ(config_to_read(*r.places, r.per_user_exists), r.read)
        << r.per_user_exists << r.beside_writable;
    EXPECT_EQ(config_to_write(*r.places, r.per_user_exists, r.beside_writable), r.write)
        << r.per_user_exists << r.beside_writable;
  }
}

TEST(ConfigChoice, FolderOf) {
  EXPECT_EQ(folder_of("/usr/bin/sealkit.cfg"), "/usr/bin");
  EXPECT_EQ(folder_of("/sealkit.cfg"), "/");
  EXPECT_EQ(folder_of("sealkit.cfg"), ".");
}

TEST_F(ConfigLocation, PrivateFolderWithParentsWhateverTheUmask) {
  // With umask 0 nothing is masked off, so a folder created with too open a mode would show up in
  // the check below.
  const mode_t old = ::umask(0);
  const std::string deep = home_ + "/a/b/c";
  const platform::result<> made = make_private_folder(deep);
  ::umask(old);
  // The old umask is back before this assertion, which leaves the test on failure and would
  // otherwise pass umask 0 on to later tests.
  ASSERT_TRUE(made) << made.why();
  for (const std::string& f : {home_ + "/a", home_ + "/a/b", deep}) EXPECT_EQ(mode_of(f), 0700u) << f;

  // Existing folders are fine and keep their mode.
  EXPECT_TRUE(make_private_folder(home_));
  EXPECT_EQ(mode_of(home_), 0777u);

  write_bytes(home_ + "/file", "x");
  // A plain file at the wanted path must give ENOTDIR and not pass as a folder that already
  // exists.
  const platform::result<> in_the_way = make_private_folder(home_ + "/file");
  ASSERT_FALSE(in_the_way);
  EXPECT_EQ(in_the_way.why(), std::strerror(ENOTDIR));
  EXPECT_FALSE(make_private_folder(home_ + "/file/below"));
  EXPECT_FALSE(make_private_folder(""));
}

TEST_F(ConfigLocation, WritableFolderAsAUser) {
  // 0555 takes the write bit from the owner too, so the check holds even when the tests run as an
  // ordinary user who owns the folder.
  ASSERT_EQ(::chmod(bin_.c_str(), 0555), 0);
  write_bytes(home_ + "/file", "x");
  EXPECT_EQ(as_unprivileged([&]() -> std::string {
              if (folder_writable(bin_)) return "read-only folder taken as writable";
              if (!folder_writable(home_)) return "open folder taken as unwritable";
              if (folder_writable(home_ + "/missing")) return "missing folder taken as writable";
              // The file is tested as well because being able to write to something does not make
              // it a folder.
              if (folder_writable(home_ + "/file")) return "file taken as a writable folder";
              return {};
            }),
            "");
}

TEST_F(ConfigLocation, UnwritableProgramFolderGoesPerUserAndIsReadBack) {
  ASSERT_EQ(::chmod(bin_.c_str(), 0555), 0);
  EXPECT_EQ(as_unprivileged([&]() -> std::string {
              // Neither file exists yet, so the read choice falls to the one beside the program
              // although its folder is read-only.
              if (config_path_to_read(program_) != beside_) return "first read not beside";
              const result<std::string> target = config_target_for(program_);
              if (!target) return target.why();
              if (target.value() != per_user_) return "writes to " + target.value();
              // Asking for the target has to create the folder as well; the write that follows
              // depends on it.
              if (mode_of(home_ + "/xdg/sealkit") != 0700) return "per-user folder not 0700";
              write_bytes(target.value(), "nano\nNOS\npgp\nring\n");
              if (config_path_to_read(program_) != per_user_) return "next start does not read it";
              // And the next setup writes the same file again.
              if (config_target_for(program_).value() != per_user_) return "rewrite elsewhere";
              return {};
            }),
            "");
}

// Writable, but another user's (as root's /opt/x is for the user, or a
// shared 0777 folder): not the user's own copy, so the per-user file.
TEST_F(ConfigLocation, WritableFolderOfAnotherUserGoesPerUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a folder of another user";
  EXPECT_EQ(as_unprivileged([&]() -> std::string {
              const result<std::string> target = config_target_for(program_);
              if (!target) return target.why();
              if (target.value() != per_user_) return "writes to " + target.value();
              return {};
            }),
            "");
}

TEST(ConfigLocationRule, SystemFolders) {
  for (const char* in : {"/usr", "/usr/bin", "/usr/local/bin", "/bin", "/sbin", "/lib",
                         "/lib64/x", "/libx32", "/opt", "/opt/sealkit", "/etc/x", "/var/lib/x"})
    EXPECT_TRUE(in_system_folder(in)) << in;
  for (const char* out : {"/home/u/bin", "/root/bin", "/tmp/x", "/usrx", "/optional", "/", "",
                          "usr/bin", "/srv/bin"})
    EXPECT_FALSE(in_system_folder(out)) << out;
}

TEST_F(ConfigLocation, WritableProgramFolderKeepsItsFileBeside) {
  // The user's own folder, as a copy unpacked in one's home is.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(bin_.c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(as_unprivileged([&]() -> std::string {
              const result<std::string> target = config_target_for(program_);
              if (!target) return target.why();
              if (target.value() != beside_) return "writes to " + target.value();
              if (::access((home_ + "/xdg").c_str(), F_OK) == 0) return "per-user folder made";
              write_bytes(target.value(), "nano\n");
              if (config_path_to_read(program_) != beside_) return "next start does not read it";
              // A per-user file, once there, is read and written instead.
              if (!make_private_folder(home_ + "/xdg/sealkit")) return "cannot make folder";
              write_bytes(per_user_, "vi\n");
              if (config_path_to_read(program_) != per_user_) return "per-user file not read";
              if (config_target_for(program_).value() != per_user_) return "per-user file not written";
              return {};
            }),
            "");
}

TEST_F(ConfigLocation, PerUserFolderThatCannotBeMadeIsReported) {
  ASSERT_EQ(::chmod(bin_.c_str(), 0555), 0);
  // With the program folder closed the choice falls on the per-user file, and with home closed its
  // parent xdg cannot be made. Both are needed to reach the error.
  ASSERT_EQ(::chmod(home_.c_str(), 0555), 0);
  EXPECT_EQ(as_unprivileged([&]() -> std::string {
              const result<std::string> target = config_target_for(program_);
              if (target) return "writes to " + target.value();
              // The message names the configuration file and not the folder that failed, and
              // carries the system's reason for EACCES.
              const std::string want =
                  "cannot write the configuration file " + per_user_ + ": " + std::strerror(EACCES);
              if (target.why() != want) return target.why();
              return {};
            }),
            "");
}

// The per-user name decides by what its open finds: a file that opens is
// read; one that is there but will not open (a folder, no read permission)
// still stands, its reason with it, rather than the file beside being read
// in its place; nothing there (or a link to nothing) leaves the file beside.
TEST_F(ConfigLocation, OpenedLookUpTakesThePerUserNameWheneverSomethingIsThere) {
  write_bytes(beside_, "beside\n");
  struct row {
    const char* per_user;  // what stands at the per-user name
    bool per_user_taken;
    bool opens;
  };
  const row rows[] = {
      {"nothing", false, true}, {"file", true, true},  {"unreadable file", true, false},
      {"folder", true, false},  {"dangling link", false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.per_user);
    std::error_code ignored;
    std::filesystem::remove_all(home_ + "/xdg", ignored);
    const std::string kind = r.per_user;
    if (kind != "nothing") {
      ASSERT_TRUE(make_private_folder(home_ + "/xdg/sealkit"));
      for (const std::string& f : {home_ + "/xdg", home_ + "/xdg/sealkit"})
        ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
    }
    if (kind == "file" || kind == "unreadable file") write_bytes(per_user_, "per-user\n");
    if (kind == "unreadable file") {
      ASSERT_EQ(::chmod(per_user_.c_str(), 0), 0);
    }
    if (kind == "folder") {
      ASSERT_EQ(::mkdir(per_user_.c_str(), 0755), 0);
    }
    if (kind == "dangling link") {
      ASSERT_EQ(::symlink("gone", per_user_.c_str()), 0);
    }
    EXPECT_EQ(as_unprivileged([&]() -> std::string {
                config_to_load found = open_config_to_read(program_);
                if (found.path != (r.per_user_taken ? per_user_ : beside_)) return "took " + found.path;
                const bool opened = found.file && *found.file;
                if (opened != r.opens) return opened ? "opened" : "not opened";
                // What is there but will not open says why.
                if (!r.opens && (found.file || found.file.why().empty())) return "no reason";
                return {};
              }),
              "");
  }
}

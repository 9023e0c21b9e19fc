// SEALKIT as a user meets it once installed: the program from an install
// prefix, whose folder only root may write, with the configuration in the
// user's own folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

int run(const std::string& line) { return std::system(line.c_str()); }

// A home folder that the unprivileged user owns, outside every session's
// folder, so that two sessions share it; removed afterwards.
class shared_home {
 public:
  shared_home() {
    char name[] = "/tmp/sealkit-home-XXXXXX";
    if (::mkdtemp(name)) path_ = name;
    if (::geteuid() == 0) ::chown(path_.c_str(), nobody, nobody);
  }
  ~shared_home() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

  // An editor that notes its argument in the home, where the user may write.
  std::string editor() const {
    const std::string script = path_ + "/editor";
    if (std::FILE* f = std::fopen(script.c_str(), "w")) {
      std::fputs("#!/bin/sh\necho \"$1\" >> \"$HOME/editor.log\"\n", f);
      std::fclose(f);
    }
    ::chmod(script.c_str(), 0755);
    return script;
  }

 private:
  std::string path_;
};

// The setup dialogue's four answers, typed after the key that leaves the
// introduction panel.
testing::AssertionResult answer_setup(screen_session& s, const std::string& editor) {
  if (auto shown = s.wait_for_text("to continue"); !shown) return shown;
  s.type("x");
  for (const std::string& answer : {editor, std::string("NOS"), std::string("/bin/false"),
                                    std::string("pubring.kbx")}) {
    if (auto asked = s.wait_for_text("Please Enter the Path"); !asked) return asked;
    const std::size_t mark = s.output_size();
    s.type_line(answer);
    if (answer != "pubring.kbx") {
      if (auto next = s.wait_for_output("\033[2J", mark); !next) return next;
    }
  }
  return testing::AssertionSuccess();
}

// With the program's folder closed to the user, setup writes the per-user
// file and the next start reads it.
TEST(Installed, SetupWritesThePerUserFileWhenTheProgramsFolderIsClosed) {
  shared_home home;
  const std::string editor = home.editor();
  {
    screen_session s;
    s.run_unprivileged();
    ::chmod(s.dir().c_str(), 0555);
    s.set_env("HOME", home.path());
    s.start({});
    ASSERT_TRUE(answer_setup(s, editor));
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    ::chmod(s.dir().c_str(), 0700);
    EXPECT_FALSE(s.file_exists("sealkit.cfg"));
  }
  const std::string per_user = home.path() + "/.config/sealkit/sealkit.cfg";
  ASSERT_TRUE(fs::is_regular_file(per_user));
  struct stat st {};
  ASSERT_EQ(::stat((home.path() + "/.config/sealkit").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A new copy of the program, no configuration beside it: the per-user
  // file is read, and M runs the editor named there.
  screen_session s;
  s.run_unprivileged();
  s.set_env("HOME", home.path());
  s.write_file("msg.txt", "Hello\n", 0666);
  ASSERT_TRUE(enter_menu(s));
  ASSERT_TRUE(type_to_menu(s, "m"));
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  std::FILE* log = std::fopen((home.path() + "/editor.log").c_str(), "r");
  ASSERT_NE(log, nullptr) << "the editor named in the per-user file did not run";
  char line[64] = {};
  EXPECT_NE(std::fgets(line, sizeof line, log), nullptr);
  std::fclose(log);
  EXPECT_STREQ(line, "msg.txt\n");
}

// A file's bytes, put back (or the file removed, when there was none) at
// the end of the scope.
class kept_file {
 public:
  explicit kept_file(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    existed_ = bool(in);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~kept_file() {
    if (!existed_) {
      std::error_code ec;
      fs::remove(path_, ec);
      return;
    }
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes_;
  }
  kept_file(const kept_file&) = delete;
  kept_file& operator=(const kept_file&) = delete;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string path_, bytes_;
  bool existed_ = false;
};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string manifest = SEALKIT_BUILD_DIR "/install_manifest.txt";

// cmake --install into a temporary prefix, then that program on a message.
void install_and_run();

TEST(Installed, ProgramFromAnInstallPrefixRunsOnAMessage) {
  // cmake --install rewrites the build folder's list of installed files,
  // which is how a user's own install from this folder is undone.
  const std::string users_manifest = file_bytes(manifest);
  {
    kept_file keep(manifest);
    ASSERT_NO_FATAL_FAILURE(install_and_run());
  }
  EXPECT_EQ(file_bytes(manifest), users_manifest);
}

void install_and_run() {
  char name[] = "/tmp/sealkit-prefix-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string prefix = name;
  ASSERT_EQ(run("cmake --install '" SEALKIT_BUILD_DIR "' --prefix '" + prefix +
                "' >/dev/null 2>&1"),
            0);
  for (const char* installed :
       {"/bin/sealkit", "/bin/sealkit-pgp", "/share/man/man1/sealkit.1.gz",
        "/share/man/man1/sealkit-pgp.1.gz", "/share/doc/sealkit/README.md",
        "/share/doc/sealkit/docs/pgp.md"})
    EXPECT_TRUE(fs::exists(prefix + installed)) << installed;

  {
    shared_home home;
    screen_session s(prefix + "/bin/sealkit");
    s.run_unprivileged();
    s.set_env("HOME", home.path());
    const std::string config = home.path() + "/.config/sealkit";
    fs::create_directories(config);
    if (::geteuid() == 0) {
      ::chown((home.path() + "/.config").c_str(), nobody, nobody);
      ::chown(config.c_str(), nobody, nobody);
    }
    {
      std::FILE* f = std::fopen((config + "/sealkit.cfg").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fprintf(f, "%s\nNOS\n%s\npubring.kbx\n", home.editor().c_str(),
                   (prefix + "/bin/sealkit-pgp").c_str());
      std::fclose(f);
    }
    s.write_file("msg.txt", "Hello\n", 0666);
    ASSERT_TRUE(enter_menu(s));
    s.type("q");
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    EXPECT_EQ(s.read_file("msg.txt"), "Hello\n\n\n\n~~~ SEALKIT/2 2.5 \n");
  }
  fs::remove_all(prefix);
}

}  // namespace

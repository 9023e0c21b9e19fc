// The current folder, where the work files go, and a message on another
// file system than it, as mail readers that write their replies in /tmp do.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

namespace fs = std::filesystem;

TEST(WorkFolder, UnwritableCurrentFolderIsNamedOnceBelowThePanel) {
  screen_session s;
  s.run_unprivileged();  // root would write past the mode
  write_standard_folder(s);
  // An editor that needs no folder of its own to end well.
  s.write_config("/bin/true", "NOS", s.make_double("pgp"), "pubring.pgp");
  ::chmod(s.dir().c_str(), 0555);
  ASSERT_TRUE(enter_menu(s));
  EXPECT_EQ(s.row_text(23).rfind("The current folder cannot be written", 0), 0u) << s.dump();
  EXPECT_EQ(s.fg(23, 1), yellow);
  // It goes with the next command, like any result line.
  ASSERT_TRUE(type_to_menu(s, "m"));
  EXPECT_EQ(s.row_text(23), std::string(80, ' '));
  ::chmod(s.dir().c_str(), 0700);
}

TEST(WorkFolder, WritableCurrentFolderShowsNoLine) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));
  EXPECT_EQ(s.row_text(23), std::string(80, ' '));
}

// Mounts a small tmpfs at the session's "other" folder, for a message on
// another file system than the current folder; unmounted with the value.
class other_file_system {
 public:
  explicit other_file_system(screen_session& s) : at_(s.path("other")) {
    fs::create_directory(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~other_file_system() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

const char* signing_pgp =
    "{ printf '%s\\n' '-----BEGIN PGP SIGNED MESSAGE-----' ''; cat pgptemp.txt;"
    "  printf '%s\\n' '-----BEGIN PGP SIGNATURE-----' '' 'iQ' '-----END PGP SIGNATURE-----'; }"
    " > pgptemp.asc";

TEST(WorkFolder, ClearSignsAMessageOnAnotherFileSystem) {
  struct sign_case {
    const char* what;
    std::string pgp;
    bool signs;
  };
  const sign_case cases[] = {
      {"PGP signs", signing_pgp, true},
      {"PGP fails after writing its output", std::string(signing_pgp) + "; exit 2", false},
  };
  for (const sign_case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    other_file_system other(s);
    if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << other.why();
    write_standard_folder(s);
    const std::string message = "Dear Bob,\nsee you.\n";
    s.write_file("other/reply.txt", message, 0644);
    s.make_double("pgp", c.pgp);
    ASSERT_TRUE(enter_menu(s, {"other/reply.txt"}));
    std::size_t mark = s.output_size();
    s.type("1");
    if (c.signs) {
      ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
      EXPECT_TRUE(s.screen_contains("Clear-signed.")) << s.dump();
      EXPECT_EQ(s.read_file("other/reply.txt"),
                "-----BEGIN PGP SIGNED MESSAGE-----\n\n" + message +
                    "-----BEGIN PGP SIGNATURE-----\n\niQ\n-----END PGP SIGNATURE-----\n");
    } else {
      ASSERT_TRUE(notice_then_menu(
          s, "The message was not clear-signed: PGP did not find a file (2). The message is unchanged.",
          mark));
      EXPECT_EQ(s.read_file("other/reply.txt"), message);
    }
    struct stat st {};
    ASSERT_EQ(::stat(s.path("other/reply.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    for (const auto& entry : fs::directory_iterator(s.path("other")))
      EXPECT_EQ(entry.path().filename(), "reply.txt") << "left behind";
    EXPECT_FALSE(s.file_exists("pgptemp.txt"));
    EXPECT_FALSE(s.file_exists("pgptemp.asc"));
  }
}

}  // namespace

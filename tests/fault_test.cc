// Stand-in PGP programs that fail in every way, for each command that runs
// PGP: whatever happens, the message ends byte for byte as before, and no
// work file or copy of the message is left.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

namespace fs = std::filesystem;

const std::string reply =
    "Dear Bob,\n"
    "> -----BEGIN PGP MESSAGE-----\n"
    ">\n"
    "> hQEMA\n"
    "> -----END PGP MESSAGE-----\n"
    "> -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
    ">\n"
    "> mQINB\n"
    "> -----END PGP PUBLIC KEY BLOCK-----\n";

struct command_case {
  const char* name;
  const char* keys;     // from the menu up to PGP's start
  const char* typed;    // a user ID line, or nullptr
  const char* confirm;  // P's question, or nullptr
  const char* target;   // what PGP writes part of
};

const command_case commands[] = {
    {"E", "e", "bob", nullptr, "\"$5\""},
    {"S", "s", "bob", nullptr, "\"$5\""},
    {"1", "1", nullptr, nullptr, "pgptemp.asc"},
    {"D", "d", nullptr, nullptr, "\"$3\""},
    {"A", "a", nullptr, nullptr, "\"$3\""},
    {"P", "p", "bob", "x", "tmpring.asc"},
    // A wipe that fails part-way cannot be undone, since no copy of a
    // message to be wiped is kept: this PGP spoils another file.
    {"K", "k", nullptr, nullptr, "spoiled"},
};

struct fault_case {
  const char* what;
  const char* tail;  // after the partial write
  bool interrupt;    // Ctrl-C from the keyboard while it hangs
};

const fault_case faults[] = {
    {"ends with status 1", "exit 1", false},
    {"is killed", "kill -KILL $$", false},
    {"hits a full disk", "cat /dev/zero > /dev/full", false},
    {"hangs and is interrupted", "echo $$ > hanging; exec sleep 30", true},
};

bool wait_for_file(const screen_session& s, const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    if (s.file_exists(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The files a run may leave: the session's own, the doubles' notes and what
// the doubles spoiled outside the message (A's keyring, K's other file).
void expect_no_leftovers(const screen_session& s) {
  for (const auto& entry : fs::directory_iterator(s.dir())) {
    const std::string name = entry.path().filename();
    if (name == "msg.txt" || name == "sealkit" || name == "sealkit.cfg" || name == "doubles" ||
        name == "hanging" || name == "spoiled" || name == "pubring.pgp" ||
        name.ends_with(".args"))
      continue;
    ADD_FAILURE() << "left behind: " << name;
  }
}

TEST(Faults, FailingPgpLeavesTheMessageAsItWas) {
  for (const command_case& c : commands) {
    for (const fault_case& f : faults) {
      SCOPED_TRACE(std::string(c.name) + ": PGP " + f.what);
      screen_session s;
      write_standard_folder(s);
      s.write_file("msg.txt", reply, 0640);
      s.make_double("pgp", std::string("printf 'part of it' > ") + c.target + "; " + f.tail);
      ASSERT_TRUE(enter_menu(s));
      std::size_t mark = s.output_size();
      s.type(c.keys);
      if (std::string_view(c.name) == "K") {
        ASSERT_TRUE(s.wait_for_text("WIPE THE MESSAGE?"));
        ASSERT_TRUE(s.wait_for_key_read());
        s.type("y");
      }
      if (c.typed) {
        ASSERT_TRUE(s.wait_for_text("USER ID:"));
        s.type_line(c.typed);
      }
      if (c.confirm) {
        ASSERT_TRUE(s.wait_for_text("[A] to Abort"));
        s.type(c.confirm);
      }
      if (f.interrupt) {
        ASSERT_TRUE(wait_for_file(s, "hanging"));
        s.type("\x03");
      }
      ASSERT_TRUE(wait_for_notice(s, ": PGP ", mark));
      EXPECT_EQ(s.read_file("msg.txt"), reply);
      s.type(" ");
      if (std::string_view(c.name) == "D") {
        // The editor opens on the message all the same.
        ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
        EXPECT_EQ(s.double_calls("editor").size(), 1u);
      } else {
        ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
      }
      EXPECT_TRUE(s.running());
      // The command's lock goes with it.
      expect_no_leftovers(s);
      struct stat st {};
      ASSERT_EQ(::stat(s.path("msg.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
  }
}

// SEALKIT's own writes on a full file system: the copy beside the message,
// the signed text beside it, the key and the tagline appended to it.
TEST(Faults, FullFileSystemUnderTheMessageLeavesItAsItWas) {
  screen_session probe;
  const std::string mount_point = probe.path("full");
  fs::create_directory(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  ::umount2(mount_point.c_str(), MNT_DETACH);

  // The PGP stand-ins do their part in full.
  const char* encrypting =
      "printf '%s\\n' '-----BEGIN PGP MESSAGE-----' '' 'hQEMA' '-----END PGP MESSAGE-----' > "
      "\"$5\"";
  const char* signing =
      "{ printf '%s\\n' '-----BEGIN PGP SIGNED MESSAGE-----' ''; cat pgptemp.txt;"
      "  printf '%s\\n' '-----BEGIN PGP SIGNATURE-----' '' 'iQ' '-----END PGP SIGNATURE-----'; }"
      " > pgptemp.asc";
  const char* exporting =
      "printf '%s\\n' '-----BEGIN PGP PUBLIC KEY BLOCK-----' '' 'mQ' "
      "'-----END PGP PUBLIC KEY BLOCK-----' > tmpring.asc";
  struct full_case {
    const char* name;
    const char* keys;
    const char* typed;
    const char* confirm;
    const char* pgp;
    const char* notice;
  };
  const full_case cases[] = {
      {"E", "e", "bob", nullptr, encrypting, "The message was not encrypted: cannot keep a copy"},
      {"1", "1", nullptr, nullptr, signing, "The message was not clear-signed: cannot write"},
      {"D", "d", nullptr, nullptr, "", "The reply was not decrypted: cannot keep a copy"},
      {"P", "p", "bob", "x", exporting, "No key was posted: cannot add the key"},
      {"Q", "q", nullptr, nullptr, "", "Cannot add the tagline"},
  };
  for (const full_case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_session s;
    write_standard_folder(s);
    const std::string dir = s.path("full");
    fs::create_directory(dir);
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct unmount {
      std::string at;
      ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } gone{dir};
    // Ten whole pages of message and six of filler: not one byte more fits.
    const std::string message = reply + std::string(40960 - reply.size() - 1, 'x') + "\n";
    s.write_file("full/msg.txt", message);
    s.write_file("full/filler", std::string(24576, 'f'));
    s.make_double("pgp", c.pgp);
    ASSERT_TRUE(enter_menu(s, {"full/msg.txt"}));
    std::size_t mark = s.output_size();
    s.type(c.keys);
    if (c.typed) {
      ASSERT_TRUE(s.wait_for_text("USER ID:"));
      s.type_line(c.typed);
    }
    if (c.confirm) {
      ASSERT_TRUE(s.wait_for_text("[A] to Abort"));
      s.type(c.confirm);
    }
    ASSERT_TRUE(wait_for_notice(s, c.notice, mark));
    EXPECT_EQ(s.read_file("full/msg.txt"), message);
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename();
      // The lock of the command still showing its notice is there too.
      EXPECT_TRUE(name == "msg.txt" || name == "filler" || name == ".msg.txt.sealkit-lock")
          << "left behind: " << name;
    }
    for (const char* work : {"sealkit.tmp", "pgptemp.txt", "pgptemp.asc", "tmpring.asc"})
      EXPECT_FALSE(s.file_exists(work)) << work;
    s.type(" ");
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
    s.type(std::string(1, '\0'));
    EXPECT_EQ(s.wait_exit(), exited_with(0));
  }
}

// A reply that is itself one of the work files (by any name: the same file
// is the same device and inode) is refused before anything is written.
TEST(Faults, MessageThatIsAWorkFileIsRefused) {
  struct clash_case {
    const char* message;
    const char* keys;
    const char* typed;
    const char* notice;
  };
  const clash_case cases[] = {
      {"sealkit.tmp", "d", nullptr,
       "The reply was not decrypted: sealkit.tmp is the work file sealkit.tmp"},
      {"./sealkit.tmp", "a", nullptr, "No key was added: ./sealkit.tmp is the work file"},
      {"tmpring.asc", "p", "bob", "No key was posted: tmpring.asc is the work file"},
      {"pgptemp.txt", "1", nullptr, "The message was not clear-signed: pgptemp.txt is the work"},
      {"pgptemp.asc", "1", nullptr, "The message was not clear-signed: pgptemp.asc is the work"},
  };
  for (const clash_case& c : cases) {
    SCOPED_TRACE(c.message);
    screen_session s;
    write_standard_folder(s);
    s.write_file(c.message, reply);
    ASSERT_TRUE(enter_menu(s, {c.message}));
    std::size_t mark = s.output_size();
    s.type(c.keys);
    if (c.typed) {
      ASSERT_TRUE(s.wait_for_text("USER ID:"));
      s.type_line(c.typed);
      ASSERT_TRUE(s.wait_for_text("[A] to Abort"));
      s.type("x");
    }
    ASSERT_TRUE(wait_for_notice(s, c.notice, mark));
    s.type(" ");
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
    EXPECT_TRUE(s.double_calls("pgp").empty());
    EXPECT_EQ(s.read_file(c.message), reply);
  }
}

}  // namespace

// D on the real program with PGP doubles: where PGP writes, what becomes of
// the reply when PGP's text is missing or a block is not the user's, and how
// the reply is replaced.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "harness/screen_session.h"
#include "harness/sealkit_steps.h"

namespace {

// Key 0 ends the run; when D left decrypted text the clear-text question
// comes first and is answered Y.
void leave_with_key_0(screen_session& s, bool asked) {
  s.type(std::string(1, '\0'));
  if (asked) {
    ASSERT_TRUE(s.wait_for_text("SEND IN CLEAR?"));
    ASSERT_TRUE(s.wait_for_key_read());
    s.type("y");
  }
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

const std::string reply =
    "Bob wrote:\r"
    " BT> -----BEGIN PGP MESSAGE-----\r"
    " BT> hQEMAw==\r"
    " BT> -----END PGP MESSAGE-----\r"
    "\r"
    "My answer.\r";

int mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The standard folder with the PGP double's body and the message, at the
// menu.
void at_menu(screen_session& s, const char* pgp, const std::string& message) {
  write_standard_folder(s);
  s.make_double("pgp", pgp);
  s.write_file("msg.txt", message);
  ASSERT_TRUE(enter_menu(s));
}

// Types D and waits for the menu: after a notice holding notice and a key,
// or, without one, at once. mark is where D's output starts.
testing::AssertionResult press_d(screen_session& s, const char* notice, std::size_t& mark) {
  mark = s.output_size();
  s.type("d");
  if (notice) return notice_then_menu(s, notice, mark);
  if (!s.wait_for_output(menu_status_off, mark)) return testing::AssertionFailure() << s.dump();
  if (!s.wait_for_key_read()) return testing::AssertionFailure() << "no key read after D";
  return testing::AssertionSuccess();
}

struct double_case {
  const char* what;
  const char* pgp;      // the double's body; "$3" is where it writes the text
  const char* notice;   // nullptr: D succeeds
  const char* replied;  // the reply afterwards, when D succeeds
};

TEST(Decrypt, ReplacesTheReplyWholeOrNotAtAll) {
  const double_case cases[] = {
      {"the text in the block's place, the reply's mode kept",
       "printf 'Hello Alice.\\n\\nBob\\n' > \"$3\"", nullptr,
       // In the reply's own line ends, PGP's text too: CR alone stays.
       "Bob wrote:\r BT> Hello Alice.\r BT>\r BT> Bob\r\rMy answer.\r"},
      {"status 0 and no text is a failure",
       ":", "The reply was not decrypted: PGP ended without an error but wrote no text. "
            "The message is unchanged.", nullptr},
      {"a PGP that writes the message itself and fails: the message is put back",
       "printf 'garbage\\n' > msg.txt; exit 31",
       "The reply was not decrypted: PGP could not decrypt (31). The message was put back as it "
       "was.", nullptr},
      {"a PGP that writes the message itself and succeeds: the block is gone, nothing changes",
       "printf 'garbage\\n' > msg.txt; printf 'text\\n' > \"$3\"",
       "The reply was not decrypted: msg.txt changed while PGP ran. The message was put back as "
       "it was.", nullptr},
  };
  for (const double_case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    ASSERT_NO_FATAL_FAILURE(at_menu(s, c.pgp, reply));
    ASSERT_EQ(::chmod(s.path("msg.txt").c_str(), 0640), 0);
    std::size_t mark = 0;
    ASSERT_TRUE(press_d(s, c.notice, mark));
    if (!c.notice) {
      EXPECT_EQ(s.row_text(23).find("Decrypted."), 0u) << s.dump();
    }
    // PGP was given a file beside the message, and it is gone.
    const calls pgp = s.double_calls("pgp");
    ASSERT_EQ(pgp.size(), 1u);
    ASSERT_EQ(pgp[0].size(), 3u);
    // A D work file of this run's, beside the message.
    EXPECT_EQ(pgp[0][2].rfind(s.path(".msg.txt.sealkit-D."), 0), 0u) << pgp[0][2];
    EXPECT_FALSE(s.file_exists(pgp[0][2]));
    EXPECT_FALSE(s.file_exists("sealkit.tmp"));
    // Nor is anything else of D's left beside the message: the copy and
    // the block, removed while the editor ran, are gone by the menu.
    for (const auto& entry : std::filesystem::directory_iterator(s.path(""))) {
      const std::string name = entry.path().filename().string();
      if (name != ".msg.txt.sealkit-lock") {
        EXPECT_NE(name.rfind(".msg.txt.sealkit-", 0), 0u) << name;
      }
    }
    if (c.replied) {
      EXPECT_EQ(s.read_file("msg.txt"), c.replied);
      EXPECT_EQ(mode_of(s.path("msg.txt")), 0640);
    } else {
      EXPECT_EQ(s.read_file("msg.txt"), reply);
      EXPECT_EQ(mode_of(s.path("msg.txt")), 0640);
    }
    ASSERT_NO_FATAL_FAILURE(leave_with_key_0(s, !c.notice));
  }
}

// The new reply keeps the reply's own line end, the lines PGP wrote in LF
// (or CR LF) included: a reader that gave CR LF, LF or CR alone gets it back.
TEST(Decrypt, WritesTheNewReplyInTheRepliesOwnLineEnd) {
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    for (const char* pgp_end : {"\\n", "\\r\\n"}) {
      SCOPED_TRACE(pgp_end);
      auto in = [&](std::initializer_list<const char*> lines) {
        std::string out;
        for (const char* l : lines) out += l + end;
        return out;
      };
      screen_session s;
      const std::string pgp =
          std::string("printf 'Hello Alice.") + pgp_end + pgp_end + "Bob" + pgp_end + "' > \"$3\"";
      ASSERT_NO_FATAL_FAILURE(at_menu(s, pgp.c_str(),
                                      in({"Bob wrote:", " BT> -----BEGIN PGP MESSAGE-----",
                                          " BT> hQEMAw==", " BT> -----END PGP MESSAGE-----", "",
                                          "My answer."})));
      std::size_t mark = 0;
      ASSERT_TRUE(press_d(s, nullptr, mark));
      EXPECT_EQ(s.read_file("msg.txt"),
                in({"Bob wrote:", " BT> Hello Alice.", " BT>", " BT> Bob", "", "My answer."}));
      ASSERT_NO_FATAL_FAILURE(leave_with_key_0(s, true));
    }
  }
}

// Each block goes to PGP alone; one PGP cannot read (31) is passed over for
// the next, and any other failure stops D there.
TEST(Decrypt, TriesTheBlocksInOrderUntilOneIsRead) {
  const std::string two =
      "> -----BEGIN PGP MESSAGE-----\n>\n> Zmlyc3Q=\n> -----END PGP MESSAGE-----\n"
      "> -----BEGIN PGP PUBLIC KEY BLOCK-----\n>\n> mQEN\n> -----END PGP PUBLIC KEY BLOCK-----\n"
      "-----BEGIN PGP MESSAGE-----\n\nc2Vjb25k\n-----END PGP MESSAGE-----\nBye\n";
  // Reads only the block whose body says "second".
  const char* second_only =
      "n=$(cat count 2>/dev/null || echo 0); echo $((n + 1)) > count; "
      "grep -q c2Vjb25k sealkit.tmp || exit 31; printf 'two\\n' > \"$3\"";
  const char* first_fails_otherwise =
      "n=$(cat count 2>/dev/null || echo 0); echo $((n + 1)) > count; exit 1";
  struct order_case {
    const char* what;
    const char* pgp;
    const char* runs;
    const char* notice;
    const char* replied;
  };
  const order_case cases[] = {
      {"the second readable block is the user's", second_only, "2\n", nullptr,
       "> -----BEGIN PGP MESSAGE-----\n>\n> Zmlyc3Q=\n> -----END PGP MESSAGE-----\n"
       "> -----BEGIN PGP PUBLIC KEY BLOCK-----\n>\n> mQEN\n> -----END PGP PUBLIC KEY BLOCK-----\n"
       "two\nBye\n"},
      {"a failure other than 31 stops at the first", first_fails_otherwise, "1\n",
       "The reply was not decrypted: PGP found a bad file (1). The message is unchanged.",
       nullptr},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    ASSERT_NO_FATAL_FAILURE(at_menu(s, c.pgp, two));
    std::size_t mark = 0;
    ASSERT_TRUE(press_d(s, c.notice, mark));
    if (c.notice) {
      EXPECT_EQ(s.read_file("msg.txt"), two);
    } else {
      EXPECT_EQ(s.read_file("msg.txt"), c.replied);
      EXPECT_NE(s.output_since(mark).find("A quoted message for another key was passed over."),
                std::string::npos);
    }
    EXPECT_EQ(s.read_file("count"), c.runs);
    ASSERT_NO_FATAL_FAILURE(leave_with_key_0(s, !c.notice));
  }
}

// The bytes after a Ctrl-Z are no text to any reader, but the user's all
// the same: D's rewrite keeps them as they were. A PGP that says it read
// fewer lines of the block than D took out leaves the reply as it was.
TEST(Decrypt, KeepsWhatFollowsACtrlZAndReplacesOnlyTheLinesPgpRead) {
  const std::string quoted =
      "> -----BEGIN PGP MESSAGE-----\n>\n> YQ==\n> =AbCd\n> -----END PGP MESSAGE-----\n"
      "\nMy answer.\n";
  const struct {
    const char* what;
    std::string message;
    const char* pgp;
    const char* notice;
    std::string replied;
  } cases[] = {
      {"the bytes from the Ctrl-Z on stay", quoted + "\x1a\r\x01tail\n\x1a",
       "printf 'Hi.\\n' > \"$3\"", nullptr, "> Hi.\n\nMy answer.\n\x1a\r\x01tail\n\x1a"},
      {"PGP read the block to its line 4 of 5",
       quoted, "printf 'Hi.\\n' > \"$3\"; printf 'BLOCK_LINES 1 4\\n' >&$SEALKIT_REPORT_FD",
       "The reply was not decrypted: PGP read lines 1 to 4 of the 5 lines of the quoted block, "
       "so the lines after them may not be the block's. The message is unchanged.",
       quoted},
      {"PGP read all the block's lines", quoted,
       "printf 'Hi.\\n' > \"$3\"; printf 'BLOCK_LINES 1 5\\n' >&$SEALKIT_REPORT_FD",
       nullptr, "> Hi.\n\nMy answer.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    ASSERT_NO_FATAL_FAILURE(at_menu(s, c.pgp, c.message));
    std::size_t mark = 0;
    ASSERT_TRUE(press_d(s, c.notice, mark));
    EXPECT_EQ(s.read_file("msg.txt"), c.replied);
    ASSERT_NO_FATAL_FAILURE(leave_with_key_0(s, !c.notice));
  }
}

TEST(Decrypt, AReplyWithOnlyAKeyBlockIsNotDecrypted) {
  screen_session s;
  const std::string keys =
      "> -----BEGIN PGP PUBLIC KEY BLOCK-----\n>\n> mQEN\n> -----END PGP PUBLIC KEY BLOCK-----\n";
  ASSERT_NO_FATAL_FAILURE(at_menu(s, "", keys));
  std::size_t mark = 0;
  ASSERT_TRUE(press_d(s, "The reply was not decrypted: msg.txt holds no PGP block.", mark));
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_EQ(s.read_file("msg.txt"), keys);
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

}  // namespace

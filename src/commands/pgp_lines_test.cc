/*
 * Checks the exact argument list that each PGP command builder returns, and how a typed user ID is
 * cut into words. A table pairs each builder call with the list it must give; one test walks that
 * table, the other hands typed text straight to the splitter. Whole vectors are compared, so a
 * missing, extra, reordered or wrongly split argument fails. No PGP is run and no file is touched.
 */
#include "commands/pgp_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the table. The call is stored rather than its result, so that it runs inside the
// loop, under the trace that names the row.
struct line_case {
  const char* what;
  std::function<arg_list()> build;
  arg_list expected;
};

// Blanks in the message and keyring paths must never split them.
const std::string msg = "/home/u/Blue Wave/msg 1.txt";
const std::string ring = "/home/u/pgp keys/pubring.pgp";

// Every row of the command table with a one-word, a three-word and an empty
// user ID where the command takes one.
std::vector<line_case> line_cases() {
  // The work files' names are spelled out here instead of taken from the constants, so a changed
  // constant shows up as a failure. Note the rows without a user ID: "P" keeps an empty argument
  // in its place, while the others drop it and close up, as {"-kd", ring}.
  return {
      {"E, one word", [] { return pgp_encrypt(msg, "bob"); },
       {"-ea", "+force", msg, "-o", msg, "bob"}},
      {"E, three words", [] { return pgp_encrypt(msg, "bob carol  dave"); },
       {"-ea", "+force", msg, "-o", msg, "bob", "carol", "dave"}},
      {"E, empty", [] { return pgp_encrypt(msg, ""); },
       {"-ea", "+force", msg, "-o", msg}},
      {"S, one word", [] { return pgp_sign_encrypt(msg, "bob"); },
       {"-sea", "+force", msg, "-o", msg, "bob"}},
      {"S, three words", [] { return pgp_sign_encrypt(msg, "bob carol dave"); },
       {"-sea", "+force", msg, "-o", msg, "bob", "carol", "dave"}},
      {"S, blank only", [] { return pgp_sign_encrypt(msg, "   "); },
       {"-sea", "+force", msg, "-o", msg}},
      {"1", [] { return pgp_clearsign(); }, {"-sta", "+clearsig=on", "pgptemp.txt"}},
      {"D", [] { return pgp_decrypt(msg); }, {"+force", "sealkit.tmp", msg}},
      {"K", [] { return pgp_wipe(msg); }, {"-w", msg}},
      {"A", [] { return pgp_add_key(ring); }, {"-ka", "sealkit.tmp", ring}},
      {"P, one word", [] { return pgp_extract_key("bob", ring); },
       {"-kxa", "bob", "tmpring", ring}},
      {"P, three words", [] { return pgp_extract_key("Bob Q Public", ring); },
       {"-kxa", "Bob", "Q", "Public", "tmpring", ring}},
      {"P, empty", [] { return pgp_extract_key(" ", ring); }, {"-kxa", "", "tmpring", ring}},
      {"L", [] { return pgp_list_keys(ring); }, {"-kv", ring}},
      {"L disable at a page, one word", [] { return pgp_disable_key("bob"); },
       {"-kd", "bob"}},
      {"L disable at a page, three words", [] { return pgp_disable_key("a b c"); },
       {"-kd", "a", "b", "c"}},
      {"L disable at a page, empty", [] { return pgp_disable_key(""); }, {"-kd"}},
      {"L disable at the end, one word", [] { return pgp_disable_key_in("bob", ring); },
       {"-kd", "bob", ring}},
      {"L disable at the end, three words",
       [] { return pgp_disable_key_in("a b c", ring); }, {"-kd", "a", "b", "c", ring}},
      {"L disable at the end, empty", [] { return pgp_disable_key_in("", ring); },
       {"-kd", ring}},
      {"L remove, one word", [] { return pgp_remove_key("bob", ring); },
       {"-kr", "bob", ring}},
      {"L remove, three words", [] { return pgp_remove_key("a b c", ring); },
       {"-kr", "a", "b", "c", ring}},
      {"L remove, empty", [] { return pgp_remove_key("", ring); }, {"-kr", ring}},
  };
}

TEST(pgp_lines, EveryCommandLine) {
  for (const line_case& c : line_cases()) {
    // Names the row in a failure message; EXPECT_EQ lets the loop go on, so several rows can fail
    // in one run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.build(), c.expected);
  }
}

// Runs of mixed blanks count as one separator and those at either end give no empty word:
// "bob\tcarol \t dave" gives three words.
TEST(pgp_lines, UserIdWordsSplitAtBlanksAndTabs) {
  struct {
    const char* typed;
    arg_list words;
  } cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"bob", {"bob"}},
      {"  bob  ", {"bob"}},
      {"bob carol", {"bob", "carol"}},
      {"bob\tcarol \t dave", {"bob", "carol", "dave"}},
      {"<bob@example.org>", {"<bob@example.org>"}},
      {"\"Bob Q\"", {"\"Bob", "Q\""}},  // no quoting: words as typed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(user_id_words(c.typed), c.words);
  }
}

}  // namespace

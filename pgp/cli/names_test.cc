/*
 * Fixes the naming rules that the commands rely on for default outputs and keyring paths, with no
 * files created.
 */
#include "cli/names.h"

#include <gtest/gtest.h>

namespace {

TEST(PgpNames, ExtensionOfTheLastComponentOnly) {
  struct row {
    const char* in;
    const char* dropped;
  } rows[] = {
      {"pgptemp.txt", "pgptemp"}, {"msg", "msg"},         {"a.d/msg", "a.d/msg"},
      {"a.d/m.x.y", "a.d/m.x"},   {".profile", ".profile"}, {"dir/.rc", "dir/.rc"},
      {"/tmp/r.txt", "/tmp/r"},   {"x.", "x"},
  };
  // Streaming the input names the failing row, since all rows share this one line.
  for (const auto& r : rows) EXPECT_EQ(drop_extension(r.in), r.dropped) << r.in;
}

TEST(PgpNames, ProtectedOutputNames) {
  EXPECT_EQ(protected_output_name("pgptemp.txt", true), "pgptemp.asc");
  EXPECT_EQ(protected_output_name("msg", true), "msg.asc");
  EXPECT_EQ(protected_output_name("msg", false), "msg.pgp");
  // A name without an extension gains one; a name with one has it replaced.
  EXPECT_EQ(replace_extension("tmpring", ".asc"), "tmpring.asc");
  EXPECT_EQ(replace_extension("keys.txt", ".asc"), "keys.asc");
}

TEST(PgpNames, AbsoluteAndFolder) {
  EXPECT_EQ(absolute_path("/x/y"), "/x/y");
  // The result depends on the current folder, so only its start, its end and the missing "/./" are
  // checked.
  const std::string made = absolute_path("./ring.kbx");
  EXPECT_EQ(made.front(), '/');
  EXPECT_TRUE(made.ends_with("/ring.kbx"));
  EXPECT_EQ(made.find("/./"), std::string::npos);
  EXPECT_EQ(folder_of("msg"), ".");
  EXPECT_EQ(folder_of("/msg"), "/");
  EXPECT_EQ(folder_of("a/b/msg"), "a/b");
}

}  // namespace

/*
 * Pins down how the path helpers split, rename and anchor file names, by comparing their results
 * with literal expectations. Tables of cases print the failing path, so one bad row can be told
 * from the rest. The POSIX absolute path and the Windows drive and share cases are compiled just
 * where they hold; the rest runs on both.
 */
#include "base/names.h"

#include <gtest/gtest.h>

namespace {

// A dot counts when it lies past the component's first character: in "a.d/msg" the last dot is at
// 1 but the name starts at 4, so nothing is dropped.
TEST(PgpNames, ExtensionOfTheLastComponentOnly) {
  struct row {
    const char* in;
    const char* dropped;
  } rows[] = {
      {"pgptemp.txt", "pgptemp"}, {"msg", "msg"},         {"a.d/msg", "a.d/msg"},
      {"a.d/m.x.y", "a.d/m.x"},   {".profile", ".profile"}, {"dir/.rc", "dir/.rc"},
      {"/tmp/r.txt", "/tmp/r"},   {"x.", "x"},
  };
  for (const auto& r : rows) EXPECT_EQ(drop_extension(r.in), r.dropped) << r.in;
}

TEST(PgpNames, ProtectedOutputNames) {
  EXPECT_EQ(protected_output_name("pgptemp.txt", true), "pgptemp.asc");
  EXPECT_EQ(protected_output_name("msg", true), "msg.asc");
  EXPECT_EQ(protected_output_name("msg", false), "msg.pgp");
  EXPECT_EQ(replace_extension("tmpring", ".asc"), "tmpring.asc");
  EXPECT_EQ(replace_extension("keys.txt", ".asc"), "keys.asc");
}

TEST(PgpNames, AbsoluteAndFolder) {
#ifndef _WIN32
  EXPECT_EQ(absolute_path("/x/y"), "/x/y");
#endif
  const std::string made = absolute_path("./ring.kbx");
  EXPECT_TRUE(is_absolute_path(made)) << made;
  EXPECT_TRUE(made.ends_with("ring.kbx"));
  // Measures the last separator plus the name, 9 characters; the suffix check above would also
  // accept "xring.kbx".
  EXPECT_EQ(made.size() - made.find_last_of("/\\"), std::string("/ring.kbx").size());
  EXPECT_EQ(made.find("/./"), std::string::npos);
  EXPECT_EQ(made.find("\\.\\"), std::string::npos);
  // Letters of any script stay as they are (on Windows no ANSI code page
  // comes between).
  const std::string greek = absolute_path("\u03a9mega.MSG");
  EXPECT_TRUE(greek.ends_with("\u03a9mega.MSG")) << greek;
  EXPECT_EQ(folder_of("msg"), ".");
  EXPECT_EQ(folder_of("/msg"), "/");
  EXPECT_EQ(folder_of("a/b/msg"), "a/b");
  EXPECT_FALSE(is_absolute_path("msg"));
  EXPECT_FALSE(is_absolute_path("./msg"));
}

#ifdef _WIN32
// Drive letters, backslashes and shares, as Windows users type them.
TEST(PgpNames, WindowsPaths) {
  struct row {
    const char* path;
    const char* dropped;  // drop_extension
    const char* folder;   // folder_of
    const char* name;     // name_of
  } rows[] = {
      {"C:\\mail\\msg.txt", "C:\\mail\\msg", "C:\\mail", "msg.txt"},
      {"C:\\mail.d\\msg", "C:\\mail.d\\msg", "C:\\mail.d", "msg"},
      {"C:.rc", "C:.rc", "C:", ".rc"},
      {"C:\\msg", "C:\\msg", "C:\\", "msg"},
      {"C:/msg", "C:/msg", "C:/", "msg"},
      {"a\\b/m.x", "a\\b/m", "a\\b", "m.x"},
      {"\\\\server\\share\\msg", "\\\\server\\share\\msg", "\\\\server\\share", "msg"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(drop_extension(r.path), r.dropped) << r.path;
    EXPECT_EQ(folder_of(r.path), r.folder) << r.path;
    EXPECT_EQ(name_of(r.path), r.name) << r.path;
  }
  for (const char* p : {"C:\\x", "c:/x", "\\\\server\\share\\x", "//server/share/x"}) {
    EXPECT_TRUE(is_absolute_path(p)) << p;
    // Already absolute paths skip normalisation, so "c:/x" keeps its slash and its small drive
    // letter.
    EXPECT_EQ(absolute_path(p), p);
  }
  for (const char* p : {"\\x", "C:x", "x\\y", ""}) EXPECT_FALSE(is_absolute_path(p)) << p;
}
#endif

}  // namespace

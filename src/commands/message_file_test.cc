#include "commands/message_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace {

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names = names_in_folder(folder).value_or({});
  std::sort(names.begin(), names.end());
  return names;
}

// A file given to be removed behind loses its name at once and is a D work
// file of this run's beside the message until it goes (so a run killed
// meanwhile leaves only what the next one wipes); nothing of it stays once
// the remover is gone, whether or not it was started, and one given after
// the start goes at once. The message held before its replacement stays
// replaced.
TEST(removal_behind, NamesGoAtOnceAndFilesByTheEnd) {
  scratch_folder folder("removal-behind");
  ASSERT_FALSE(folder.path().empty());
  scratch_folder other("removal-behind-other");
  ASSERT_FALSE(other.path().empty());
  const std::string message = folder.at("msg.txt");
  write_bytes(message, "the reply\n");
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started);
    write_bytes(folder.at("copy"), "the old reply\n");
    write_bytes(other.at("sealkit.tmp"), "the block\n");
    {
      removal_behind behind(message);
      // The old reply held while the new one replaces it.
      write_bytes(folder.at("new"), "the new reply\n");
      behind.hold_until_replaced(message);
      ASSERT_TRUE(replace_file(folder.at("new"), message));
      behind.remove(folder.at("copy"));
      behind.remove(other.at("sealkit.tmp"));
      EXPECT_TRUE(names_in(other.path()).empty());
      const std::vector<std::string> left = names_in(folder.path());
      ASSERT_EQ(left.size(), 3u);
      const std::string mine = ".msg.txt.sealkit-D." + run_tag() + ".";
      EXPECT_EQ(left[0].rfind(mine, 0), 0u) << left[0];
      EXPECT_EQ(left[1].rfind(mine, 0), 0u) << left[1];
      EXPECT_EQ(left[2], "msg.txt");
      if (started) {
        behind.start();
        write_bytes(folder.at("late"), "x");
        behind.remove(folder.at("late"));
        EXPECT_FALSE(path_exists(folder.at("late")));
      }
    }
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"msg.txt"});
    EXPECT_EQ(read_bytes(message), "the new reply\n");
  }
}

}  // namespace

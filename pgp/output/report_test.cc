// Which descriptors the report channel takes: only one it can write to
// that is a pipe or a file, never a standard stream or a number that
// names nothing open.
#include "output/report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/files.h"

namespace {

TEST(ReportDescriptor, TakesOnlyAPipeOrFileOpenForWriting) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const unique_fd read_end(ends[0]), write_end(ends[1]);
  char name[] = "/tmp/report_test.XXXXXX";
  const unique_fd file(mkstemp(name));
  ASSERT_GE(file.get(), 0);
  const unique_fd read_only(open(name, O_RDONLY));
  unlink(name);
  const unique_fd folder(open("/tmp", O_RDONLY | O_DIRECTORY));
  const unique_fd null_device(open("/dev/null", O_WRONLY));
  const int closed = dup(write_end.get());
  close(closed);

  const struct {
    std::string value;
    int expected;
  } cases[] = {
      {std::to_string(write_end.get()), write_end.get()},
      {std::to_string(file.get()), file.get()},  // read and write
      {std::to_string(read_end.get()), -1},
      {std::to_string(read_only.get()), -1},
      {std::to_string(folder.get()), -1},
      {std::to_string(null_device.get()), -1},  // a device, not a channel
      {std::to_string(closed), -1},
      {"0", -1},
      {"1", -1},
      {"2", -1},
      {"", -1},
      {std::string("-").append(std::to_string(write_end.get())), -1},
      {std::to_string(write_end.get()) + " ", -1},
      {std::string("0x").append(std::to_string(write_end.get())), -1},
      {"99999999999999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(report_descriptor(c.value.c_str()).value_or(-1), c.expected) << c.value;
  EXPECT_FALSE(report_descriptor(nullptr));
}

}  // namespace

#include "file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(InputFileTest, APipeIsReadThroughALargerBuffer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int before = ::fcntl(fds[0], F_GETPIPE_SZ);
  // Where the system lets this process set the size, the input does.
  int probe[2];
  ASSERT_EQ(::pipe(probe), 0);
  const bool allowed = ::fcntl(probe[0], F_SETPIPE_SZ, 1 << 20) >= 0;
  ::close(probe[0]);
  ::close(probe[1]);
  InputFile input;
  std::string error;
  ASSERT_TRUE(input.open("/proc/self/fd/" + std::to_string(fds[0]), &error))
      << error;
  ASSERT_FALSE(input.isRegular());
  const int after = ::fcntl(fds[1], F_GETPIPE_SZ);
  if (allowed) {
    EXPECT_GE(after, 1 << 20);
  } else {
    EXPECT_EQ(after, before);
  }
  // The pipe still carries its bytes.
  ASSERT_EQ(::write(fds[1], "a b\n", 4), 4);
  ::close(fds[1]);
  char buffer[8];
  EXPECT_EQ(input.read(buffer, sizeof buffer, &error), 4);
  input.close();
  ::close(fds[0]);
}

}  // namespace

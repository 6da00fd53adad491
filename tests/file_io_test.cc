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

std::string readWholeFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  for (ssize_t count;
       fd >= 0 && (count = ::read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<size_t>(count));
  }
  if (fd >= 0) ::close(fd);
  return bytes;
}

TEST(OutputFileTest, AnEmptiedFileIsSentToTheDiskAsItIsWritten) {
  const struct {
    const char* name;
    bool oldFile;
    size_t writeOuts;
  } cases[] = {
      {"an old file, emptied", true, 3},
      {"a new file, left to the system", false, 0},
  };
  const std::string path = ::testing::TempDir() + "output_file_test.txt";
  const std::string piece(1000, 'x');
  for (const auto& c : cases) {
    ::unlink(path.c_str());
    if (c.oldFile) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "old\n", 4), 4);
      ::close(fd);
    }
    OutputFile output(3000);
    std::string error;
    ASSERT_TRUE(output.open(path, &error)) << error;
    std::string expected;
    for (int i = 0; i < 10; ++i) {
      const std::string bytes = std::to_string(i) + piece;
      ASSERT_TRUE(output.write(bytes, &error)) << error;
      expected += bytes;
    }
    EXPECT_EQ(output.writeOuts(), c.writeOuts) << c.name;
    ASSERT_TRUE(output.close(&error)) << error;
    EXPECT_EQ(readWholeFile(path), expected) << c.name;
  }
  ::unlink(path.c_str());
}

}  // namespace

/*
 * Tests the input and output file wrappers. The first test opens a pipe's read end through
 * /proc/self/fd as an InputFile. Opening it should raise the pipe's capacity to at least 1 MiB,
 * but only where a separate probe pipe shows the process may set that size. Bytes written
 * afterwards must still arrive. The second test writes ten 1001-byte pieces through an OutputFile
 * built with 3000. It expects write-outs only when an existing file was emptied, and the same
 * bytes on disk after close.
 */
#include "file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tool_runner.h"

namespace {

TEST(InputFileTest, APipeIsReadThroughALargerBuffer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Taken before open() so that, where resizing is refused, the size can be shown unchanged.
  const int before = ::fcntl(fds[0], F_GETPIPE_SZ);
  // Where the system lets this process set the size, the input does.
  int probe[2];
  ASSERT_EQ(::pipe(probe), 0);
  // A separate pipe tests the permission, so the pipe under test is resized only by open(). On
  // Linux, F_SETPIPE_SZ fails for an unprivileged process asking above the system's pipe size
  // limit.
  const bool allowed = ::fcntl(probe[0], F_SETPIPE_SZ, 1 << 20) >= 0;
  ::close(probe[0]);
  ::close(probe[1]);
  InputFile input;
  std::string error;
  ASSERT_TRUE(input.open("/proc/self/fd/" + std::to_string(fds[0]), &error))
      << error;
  ASSERT_FALSE(input.isRegular());
  // Both ends share one pipe, so the write end reports the size that open() set on the read end.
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
  // The write end is closed, so the read gives back just the 4 bytes written, though the buffer
  // holds 8.
  EXPECT_EQ(input.read(buffer, sizeof buffer, &error), 4);
  input.close();
  ::close(fds[0]);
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
  const std::string piece(1000, 'x');
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("out.txt");
    if (c.oldFile) writeFile(path, "old\n");
    // The ten writes total 10,010 bytes, which pass whole multiples of 3000 three times; that
    // matches the 3 write-outs expected for the emptied file.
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
    EXPECT_EQ(readFile(path), expected) << c.name;
  }
}

}  // namespace

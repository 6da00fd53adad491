// The closing key wait, through a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tool_runner.h"

namespace {

class KeyWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("in.txt"), "a k1\n");
    writeFile(dir.file("app.txt"), "k1\n");
  }

  // Starts the tool on the pseudo-terminal, its standard input redirected
  // from /dev/null, and reads the terminal until "Finished." shows.
  void start() {
    child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      execl(LINEMERGE_EXE, LINEMERGE_EXE, "in.txt", "app.txt", "out.txt", "2",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(readUntil("Finished."));
  }

  void TearDown() override {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }

  // Reads the terminal into `shown` until it holds `text` or time is up.
  bool readUntil(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (shown.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      struct pollfd request = {master, POLLIN, 0};
      if (poll(&request, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t count = read(master, buffer, sizeof buffer);
      if (count <= 0) return false;
      shown.append(buffer, static_cast<size_t>(count));
    }
    return true;
  }

  // The terminal's local modes once they are `expected`, or after 10 s.
  tcflag_t localModesOnceThey(tcflag_t mask, tcflag_t expected) {
    struct termios modes;
    for (int i = 0; i < 1000; ++i) {
      tcgetattr(slave, &modes);
      if ((modes.c_lflag & mask) == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return modes.c_lflag & mask;
  }

  // Waits for the child to end; returns its wait status.
  int finish() {
    int status = 0;
    waitpid(child, &status, 0);
    child = -1;
    return status;
  }

  TempDir dir;
  int master = -1;
  int slave = -1;
  pid_t child = -1;
  std::string shown;
  static constexpr tcflag_t kModes = ECHO | ICANON;
};

TEST_F(KeyWaitTest, WaitsForAKeyWithoutEchoThenRestores) {
  start();
  EXPECT_EQ(localModesOnceThey(kModes, 0), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "did not wait";
  ASSERT_EQ(write(master, "q", 1), 1);
  const int status = finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(localModesOnceThey(kModes, kModes), kModes);
  readUntil("q",
            std::chrono::milliseconds(
                300));  // Drain whatever is left; the key must not be echoed.
  EXPECT_EQ(shown.find('q'), std::string::npos) << shown;
  EXPECT_EQ(readFile(dir.file("out.txt")), "a k1k1\n");
}

TEST_F(KeyWaitTest, SignalsDuringTheWaitRestoreTheTerminal) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    shown.clear();
    start();
    EXPECT_EQ(localModesOnceThey(kModes, 0), 0u);
    kill(child, signal);
    const int status = finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_EQ(localModesOnceThey(kModes, kModes), kModes) << strsignal(signal);
    close(slave);
    close(master);
    slave = master = -1;
  }
}

}  // namespace

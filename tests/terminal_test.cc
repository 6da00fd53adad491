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
#include <string>
#include <thread>
#include <vector>

#include "tool_messages.h"
#include "tool_runner.h"

namespace {

// `text` as the terminal shows it: each line end output as CR LF.
std::string onTerminal(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// How the tool is started on the terminal.
enum class Job {
  // The tool itself leads the terminal's session, in the foreground.
  kSessionLeader,
  // A job of a small shell with job control that leads the session: in the
  // foreground, or in the background from the start.
  kForegroundJob,
  kBackgroundJob,
};

// How the job shell reports the end of the tool as its own exit status.
constexpr int kSignalledBase = 128;  // Plus the signal that ended the tool.
constexpr int kStoppedBase = 200;    // Plus the signal that stopped it.

void moveJobToBackground(int) {
  // What a shell does on Ctrl-Z and `bg`, without the stop.
  tcsetpgrp(STDERR_FILENO, getpgrp());
}

// Runs in the child of forkpty, on the terminal: starts `argv` as a job of
// its own, like a shell with job control, and exits with the job's end
// (its exit status, kSignalledBase plus the signal that ended it, or
// kStoppedBase plus the signal that stopped it; a stopped tool is killed).
// SIGUSR1 moves the job to the background.
[[noreturn]] void runAsJob(Job job, char* const* argv) {
  signal(SIGTTOU, SIG_IGN);  // A shell is never stopped for this.
  struct sigaction toBackground = {};
  toBackground.sa_handler = moveJobToBackground;
  sigemptyset(&toBackground.sa_mask);
  sigaction(SIGUSR1, &toBackground, nullptr);
  const pid_t tool = fork();
  if (tool == 0) {
    setpgid(0, 0);
    if (job == Job::kForegroundJob) tcsetpgrp(STDERR_FILENO, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    signal(SIGUSR1, SIG_DFL);
    execv(argv[0], argv);
    _exit(127);
  }
  setpgid(tool, tool);
  if (job == Job::kForegroundJob) tcsetpgrp(STDERR_FILENO, tool);
  int status = 0;
  while (waitpid(tool, &status, WUNTRACED) < 0) {
  }
  if (WIFSTOPPED(status)) {
    kill(tool, SIGKILL);
    waitpid(tool, nullptr, 0);
    _exit(kStoppedBase + WSTOPSIG(status));
  }
  _exit(WIFSIGNALED(status) ? kSignalledBase + WTERMSIG(status)
                            : WEXITSTATUS(status));
}

// What a test starts.
struct Launch {
  std::vector<std::string> args = {"in.txt", "app.txt", "out.txt", "2"};
  // A file in the directory for the tool's standard output; empty: the
  // terminal.
  std::string standardOutputFile;
  Job job = Job::kSessionLeader;
};

class KeyWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("in.txt"), "a k1\n");
    writeFile(dir.file("app.txt"), "k1\n");
  }

  // Starts the tool on the pseudo-terminal, its standard input redirected
  // from /dev/null, and reads the terminal until `shownFirst` shows.
  void start(const Launch& launch = Launch(),
             const std::string& shownFirst = kFinished) {
    job = launch.job;
    child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      if (!launch.standardOutputFile.empty()) {
        const int out = open(launch.standardOutputFile.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
      }
      std::vector<char*> argv = {const_cast<char*>(LINEMERGE_EXE)};
      for (const std::string& arg : launch.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
      }
      argv.push_back(nullptr);
      if (launch.job != Job::kSessionLeader) runAsJob(launch.job, argv.data());
      execv(LINEMERGE_EXE, argv.data());
      _exit(127);
    }
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(readUntil(shownFirst)) << shown;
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

  // Reads whatever else the terminal shows within a short while.
  void readRest() {
    readUntil("\x01 never shown", std::chrono::milliseconds(300));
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

  // The bytes typed on the terminal that no one has read.
  std::string unreadInput() {
    struct termios modes;
    tcgetattr(slave, &modes);
    cfmakeraw(&modes);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &modes);
    std::string unread;
    char buffer[64];
    for (ssize_t count; (count = read(slave, buffer, sizeof buffer)) > 0;) {
      unread.append(buffer, static_cast<size_t>(count));
    }
    return unread;
  }

  // Waits up to 10 s for the child to end; returns its wait status, or -1
  // when it did not end (it is then killed by TearDown).
  int finish() {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // The tool's end as the job shell reports it.
  static int jobEnd(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void closeTerminal() {
    close(slave);
    close(master);
    slave = master = -1;
  }

  TempDir dir;
  int master = -1;
  int slave = -1;
  pid_t child = -1;
  Job job = Job::kSessionLeader;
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
  readRest();
  EXPECT_EQ(shown.find('q'), std::string::npos) << "the key was echoed";
  EXPECT_EQ(readFile(dir.file("out.txt")), "a k1k1\n");
}

TEST_F(KeyWaitTest, SignalsDuringTheWaitRestoreTheTerminal) {
  // Signals from other processes (the wait turns off the terminal's own).
  // SIGINT and SIGQUIT, a former bug, once ended the run with echo still
  // off.
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    shown.clear();
    start();
    EXPECT_EQ(localModesOnceThey(kModes, 0), 0u);
    kill(child, signal);
    const int status = finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_EQ(localModesOnceThey(kModes, kModes), kModes) << strsignal(signal);
    closeTerminal();
  }
}

TEST_F(KeyWaitTest, TheWholeKeyIsReadAndNothingAfterIt) {
  const struct {
    const char* name;
    std::string typed;
    std::string leftForTheShell;
  } cases[] = {
      {"function key in application mode", "\x1bOP", ""},
      {"Alt and a key", "\x1bx", ""},
      {"Escape alone", "\x1b", ""},
      {"a key typed ahead", "qw", "w"},
      {"an arrow and a key typed ahead", "\x1b[Bw", "w"},

      // Former bugs: the wait ended after the key's first byte and left the
      // rest ("[A", "[15~") for the shell to read as typed text.
      {"arrow", "\x1b[A", ""},
      {"function key", "\x1b[15~", ""},
      {"non-ASCII character", "\xc3\xa9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    start();
    EXPECT_EQ(localModesOnceThey(kModes, 0), 0u);
    ASSERT_EQ(write(master, c.typed.data(), c.typed.size()),
              static_cast<ssize_t>(c.typed.size()));
    const int status = finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(localModesOnceThey(kModes, kModes), kModes);
    EXPECT_EQ(unreadInput(), c.leftForTheShell);
    closeTerminal();
  }
}

TEST_F(KeyWaitTest, TheLineEndsOnTheTerminalAfterTheKey) {
  const std::string merged = "a k1k1\n";
  const struct {
    const char* name;
    Launch launch;
    std::string shownBeforeKey;  // Shown once the tool waits.
    std::string shownAfterKey;   // What the terminal shows in the end.
    std::string standardOutput;  // What the redirected standard output holds.
  } cases[] = {
      {"message on the terminal",
       {},
       kFinished,
       onTerminal(kFinished + "\n"),
       ""},
      {"message in a file: not a byte more",
       {{"in.txt", "app.txt", "out.txt", "2"}, "stdout.txt"},
       "",
       "",
       kFinished},
      {"message ending its line already",
       {{"nosuch", "app.txt", "out.txt", "2"}, ""},
       onTerminal(kOpenError),
       onTerminal("linemerge: nosuch: No such file or directory\n" +
                  kOpenError),
       ""},
      {"data on standard output, message on standard error",
       {{"in.txt", "app.txt", "/dev/stdout", "2"}, "stdout.txt"},
       kFinished,
       onTerminal(kFinished + "\n"),
       merged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    start(c.launch, c.shownBeforeKey);
    EXPECT_EQ(localModesOnceThey(kModes, 0), 0u);
    ASSERT_EQ(write(master, "q", 1), 1);
    EXPECT_NE(finish(), -1);
    readRest();
    EXPECT_EQ(shown, c.shownAfterKey);
    if (!c.launch.standardOutputFile.empty()) {
      EXPECT_EQ(readFile(dir.file(c.launch.standardOutputFile)),
                c.standardOutput);
    }
    closeTerminal();
  }
}

TEST_F(KeyWaitTest, ABackgroundJobDoesNotWaitAndIsNeverStopped) {
  Launch launch;
  launch.job = Job::kBackgroundJob;
  start(launch);
  EXPECT_EQ(jobEnd(finish()), 0) << "ended as " << shown;
  EXPECT_EQ(localModesOnceThey(kModes, kModes), kModes);
  EXPECT_EQ(readFile(dir.file("out.txt")), "a k1k1\n");
}

TEST_F(KeyWaitTest, AJobMovedToTheBackgroundWhileWaitingCanBeEnded) {
  Launch launch;
  launch.job = Job::kForegroundJob;
  start(launch);
  EXPECT_EQ(localModesOnceThey(kModes, 0), 0u);
  const pid_t tool = tcgetpgrp(master);
  ASSERT_GT(tool, 0);
  ASSERT_NE(tool, child);
  kill(child, SIGUSR1);
  for (int i = 0; i < 1000 && tcgetpgrp(master) == tool; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(tcgetpgrp(master), tool);
  kill(tool, SIGTERM);
  EXPECT_EQ(jobEnd(finish()), kSignalledBase + SIGTERM);
  EXPECT_EQ(localModesOnceThey(kModes, kModes), kModes);
}

}  // namespace

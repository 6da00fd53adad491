#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>

namespace {

// Signals sent by other processes that end the program during the wait;
// the terminal is restored before they take effect.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// What a signal handler needs to put the terminal back.
int gTerminal = -1;
struct termios gSaved;

void restoreAndRaise(int signal) {
  tcsetattr(gTerminal, TCSANOW, &gSaved);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

}  // namespace

void waitForKey() {
  const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return;
  }
  gTerminal = fd;
  gSaved = saved;

  struct sigaction restore = {};
  restore.sa_handler = restoreAndRaise;
  sigemptyset(&restore.sa_mask);
  struct sigaction old[std::size(kEndingSignals)];
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &restore, &old[i]);
  }

  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) == 0) {
    char key;
    while (read(fd, &key, 1) < 0 && errno == EINTR) {
    }
  }
  tcsetattr(fd, TCSANOW, &saved);

  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &old[i], nullptr);
  }
  gTerminal = -1;
  close(fd);
}

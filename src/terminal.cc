#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include "key_sequence.h"

namespace {

// Signals sent by other processes that end the program during the wait;
// the terminal is restored before they take effect.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Signals the terminal sends to a background job that reads it or changes
// its settings, which would stop the process. Ignored during the wait, so
// that restoring the settings always works and a read fails instead.
constexpr int kJobControlSignals[] = {SIGTTOU, SIGTTIN};

// How long to wait for the next byte of a key's sequence. A terminal sends
// a key's bytes together; only a lone Escape key waits this long.
constexpr int kKeyByteWaitMs = 100;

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

// Reads one byte, retrying on interruption; false at the end or on failure.
bool readByte(int fd, char* byte) {
  for (;;) {
    const ssize_t count = read(fd, byte, 1);
    if (count == 1) return true;
    if (count == 0 || errno != EINTR) return false;
  }
}

// Whether a byte arrives within kKeyByteWaitMs.
bool byteArrivesSoon(int fd) {
  struct pollfd request = {fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&request, 1, kKeyByteWaitMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Reads one key press from `fd`, in non-canonical mode: its first byte, then
// the rest of its sequence.
void readKey(int fd) {
  std::string bytes;
  char byte;
  if (!readByte(fd, &byte)) return;
  bytes += byte;
  while (keyNeedsMoreBytes(bytes) && byteArrivesSoon(fd) &&
         readByte(fd, &byte)) {
    bytes += byte;
  }
}

// Sets `action` for each of `signals`, keeping the old ones in `old`.
template <size_t kCount>
void replaceActions(const int (&signals)[kCount],
                    const struct sigaction& action,
                    struct sigaction (&old)[kCount]) {
  for (size_t i = 0; i < kCount; ++i) sigaction(signals[i], &action, &old[i]);
}

template <size_t kCount>
void restoreActions(const int (&signals)[kCount],
                    const struct sigaction (&old)[kCount]) {
  for (size_t i = 0; i < kCount; ++i) sigaction(signals[i], &old[i], nullptr);
}

}  // namespace

void waitForKey(AfterKey afterKey) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct termios saved;
  if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &saved) != 0) {
    close(fd);
    return;
  }
  gTerminal = fd;
  gSaved = saved;

  struct sigaction restore = {};
  restore.sa_handler = restoreAndRaise;
  sigemptyset(&restore.sa_mask);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldEnding[std::size(kEndingSignals)];
  struct sigaction oldJobControl[std::size(kJobControlSignals)];
  replaceActions(kJobControlSignals, ignore, oldJobControl);
  replaceActions(kEndingSignals, restore, oldEnding);

  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) == 0) readKey(fd);
  tcsetattr(fd, TCSANOW, &saved);
  if (afterKey == AfterKey::kEndLine) {
    while (write(fd, "\n", 1) < 0 && errno == EINTR) {
    }
  }

  restoreActions(kEndingSignals, oldEnding);
  restoreActions(kJobControlSignals, oldJobControl);
  gTerminal = -1;
  close(fd);
}

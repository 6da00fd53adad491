/*
 * Fills closed standard descriptors with /dev/null, and tells whether a path names standard output
 * by comparing file identities.
 */
#include "standard_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "file_io.h"

bool openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor that fcntl reports as closed (EBADF) is filled; an open one, or any other
    // failure, is left alone.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so open() returns `fd` itself.
    const int opened = open("/dev/null", O_RDONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      close(opened);
      return false;
    }
  }
  return true;
}

bool namesStandardOutput(const std::string& path) {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return false;
  return pathIdentity(path).sameAs(descriptorIdentity(STDOUT_FILENO));
}

#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

std::string reason(int error) { return std::strerror(error); }

// The buffer asked for a pipe that is read: the most that the system lets
// an unprivileged process set by default.
constexpr int kPipeBytes = 1 << 20;

FileIdentity identityOf(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

// Reads at an offset, retrying on interruption.
ssize_t preadFully(int fd, char* buffer, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t count = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (count >= 0 || errno != EINTR) return count;
  }
}

}  // namespace

FileIdentity regularFileIdentity(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return {};
  }
  return identityOf(status);
}

FileIdentity pathIdentity(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return {};
  return identityOf(status);
}

FileIdentity descriptorIdentity(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return {};
  return identityOf(status);
}

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& path, std::string* error) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = reason(errno);
    return false;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    *error = reason(errno);
    ::close(fd);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    *error = reason(EISDIR);
    ::close(fd);
    return false;
  }
  // A pipe's writer can run further ahead with a larger buffer, so that
  // each read takes more at once; where the system refuses, the default
  // size serves.
  if (S_ISFIFO(status.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
  fd_ = fd;
  identity_ = identityOf(status);
  return true;
}

long InputFile::read(char* buffer, size_t size, std::string* error) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) {
      *error = reason(errno);
      return -1;
    }
  }
}

bool InputFile::waitReady(int milliseconds) {
  if (identity_.regular) return true;
  struct pollfd request = {fd_, POLLIN, 0};
  return ::poll(&request, 1, milliseconds) != 0;
}

long InputFile::readAt(char* buffer, size_t size, uint64_t offset,
                       std::string* error) {
  const ssize_t count = preadFully(fd_, buffer, size, offset);
  if (count < 0) *error = reason(errno);
  return static_cast<long>(count);
}

uint64_t InputFile::sizeHint() const {
  struct stat status;
  if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    return UINT64_MAX;
  }
  return static_cast<uint64_t>(status.st_size);
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TempSpool::~TempSpool() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TempSpool::directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
}

bool TempSpool::create(std::string* error) {
  const std::string dir = directory();
  // A file without a name is gone however the process ends; where the file
  // system cannot make one, a named file is unlinked at once instead.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = dir + "/linemerge-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = "spooling to " + dir + ": " + reason(errno);
      return false;
    }
    ::unlink(pattern.c_str());
  }
  fd_ = fd;
  return true;
}

long TempSpool::readAt(char* buffer, size_t size, uint64_t offset,
                       std::string* error) {
  if (offset >= size_) return 0;
  const ssize_t count = preadFully(
      fd_, buffer,
      static_cast<size_t>(std::min<uint64_t>(size, size_ - offset)), offset);
  if (count < 0) *error = reason(errno);
  return static_cast<long>(count);
}

bool TempSpool::append(std::string_view bytes, std::string* error) {
  if (fd_ < 0 && !create(error)) return false;
  while (!bytes.empty()) {
    const ssize_t count =
        ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (count < 0) {
      if (errno == EINTR) continue;
      *error = "spooling to " + directory() + ": " + reason(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(count));
    size_ += static_cast<uint64_t>(count);
  }
  return true;
}

bool TempSpool::truncate(uint64_t size, std::string* error) {
  if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    *error = "spooling to " + directory() + ": " + reason(errno);
    return false;
  }
  size_ = size;
  return true;
}

OutputFile::~OutputFile() {
  std::string ignored;
  close(&ignored);
}

bool OutputFile::open(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
  if (fd < 0) {
    *error = reason(errno);
    return false;
  }
  fd_ = fd;
  // Only a regular file keeps old bytes; a pipe or device is left as it is.
  struct stat status;
  mustEmpty_ = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
               status.st_size > 0;
  return true;
}

bool OutputFile::prepare(std::string* error) {
  if (!mustEmpty_) return true;
  while (::ftruncate(fd_, 0) != 0) {
    if (errno == EINTR) continue;
    *error = reason(errno);
    return false;
  }
  mustEmpty_ = false;
  emptied_ = true;
  return true;
}

bool OutputFile::openStandardOutput(std::string* error) {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd < 0) {
    *error = reason(errno);
    return false;
  }
  fd_ = fd;
  return true;
}

bool OutputFile::write(std::string_view bytes, std::string* error) {
  if (!prepare(error)) return false;
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      *error = reason(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(count));
    written_ += static_cast<uint64_t>(count);
  }
  writeOut();
  return true;
}

void OutputFile::writeOut() {
  if (!emptied_ || written_ - writtenOut_ < writeOutBytes_) return;
  // Only a hint: a failure to write out shows as it would have without it.
  ::sync_file_range(fd_, static_cast<off_t>(writtenOut_),
                    static_cast<off_t>(written_ - writtenOut_),
                    SYNC_FILE_RANGE_WRITE);
  writtenOut_ = written_;
  ++writeOuts_;
}

bool OutputFile::close(std::string* error) {
  if (fd_ < 0) return true;
  const bool emptied = prepare(error);
  const int result = ::close(fd_);
  fd_ = -1;
  // On Linux the descriptor is gone even when close() is interrupted, and
  // the data already went to the file with each write(): calling it again
  // could close another file, so EINTR counts as done.
  if (result != 0 && errno != EINTR) {
    *error = reason(errno);
    return false;
  }
  return emptied;
}

#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

std::string reason(int error) { return std::strerror(error); }

FileIdentity identityOf(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

FileIdentity regularIdentityOf(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return {};
  return identityOf(status);
}

}  // namespace

FileIdentity regularFileIdentity(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return {};
  return regularIdentityOf(status);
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
  fd_ = fd;
  regular_ = S_ISREG(status.st_mode);
  identity_ = regularIdentityOf(status);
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

bool InputFile::readyNow() {
  if (regular_) return true;
  struct pollfd request = {fd_, POLLIN, 0};
  return ::poll(&request, 1, 0) != 0;
}

long InputFile::readAt(char* buffer, size_t size, uint64_t offset,
                       std::string* error) {
  for (;;) {
    const ssize_t count =
        ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) {
      *error = reason(errno);
      return -1;
    }
  }
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

OutputFile::~OutputFile() {
  std::string ignored;
  close(&ignored);
}

bool OutputFile::open(const std::string& path, std::string* error) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) {
    *error = reason(errno);
    return false;
  }
  fd_ = fd;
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
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      *error = reason(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

bool OutputFile::close(std::string* error) {
  if (fd_ < 0) return true;
  const int result = ::close(fd_);
  fd_ = -1;
  if (result != 0 && errno != EINTR) {
    *error = reason(errno);
    return false;
  }
  return true;
}

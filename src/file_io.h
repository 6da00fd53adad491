#ifndef LINEMERGE_FILE_IO_H_
#define LINEMERGE_FILE_IO_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "byte_stream.h"

// Which file a path or descriptor names: device and inode.
struct FileIdentity {
  bool known = false;
  bool regular = false;  // A regular file, not a pipe, device or socket.
  dev_t device = 0;
  ino_t inode = 0;
  bool sameAs(const FileIdentity& other) const {
    return known && other.known && device == other.device &&
           inode == other.inode;
  }
};

// The identity of the existing regular file at `path`; not known for a
// missing path or anything but a regular file.
FileIdentity regularFileIdentity(const std::string& path);

// The identity of whatever `path` names, following links: a file, a pipe,
// a terminal or another device. Not known for a path that names nothing.
FileIdentity pathIdentity(const std::string& path);

// The identity of what descriptor `fd` refers to, whatever its type; not
// known when `fd` is closed.
FileIdentity descriptorIdentity(int fd);

// A file opened read-only. Reads retry on interruption.
// Threads: readAt() and sizeHint() may run on several threads at once, with
// read() on one; open() and close() run alone.
class InputFile : public ByteSource, public SeekableSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // Opens `path` for reading; never creates a file. A directory is refused.
  bool open(const std::string& path, std::string* error);
  bool isOpen() const { return fd_ >= 0; }
  // A regular file: it can be read again from any offset with readAt.
  bool isRegular() const { return identity_.regular; }
  // Which file it is; known for every open file, a pipe included.
  FileIdentity identity() const { return identity_; }

  long read(char* buffer, size_t size, std::string* error) override;
  bool waitReady(int milliseconds) override;
  // Reads up to `size` bytes at `offset` without moving the read position.
  // Returns the count, 0 past the end, or -1 with the reason in *error.
  long readAt(char* buffer, size_t size, uint64_t offset,
              std::string* error) override;
  uint64_t sizeHint() const override;
  void close();

 private:
  int fd_ = -1;
  FileIdentity identity_;
};

// A file opened write-only, created with mode 0664 (less the umask) or
// emptied. Writes retry on interruption and on short counts.
//
// An old file that was emptied has its pages sent to the disk every
// `writeOutBytes` as the writes go on. ext4, XFS and Btrfs write out a file
// emptied and written again when it is closed, and the close waits for it
// (106 ms of a 1.3 s merge into 300 MB; 240 ms into 600 MB). A new file is
// left to the system's own write-out, which no close waits for.
// Threads: one thread at a time.
class OutputFile : public ByteSink {
 public:
  static constexpr uint64_t kWriteOutBytes = 8 << 20;
  explicit OutputFile(uint64_t writeOutBytes = kWriteOutBytes)
      : writeOutBytes_(writeOutBytes) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  // Opens `path` for writing, creating it; an old file is emptied by
  // prepare(), the first write() or close(), whichever comes first, as
  // freeing its pages can take long.
  bool open(const std::string& path, std::string* error);
  // Writes to what standard output refers to, as the shell opened it: from
  // its offset, appending when it appends; nothing is created or emptied.
  // Writes through a duplicate of descriptor 1, which close() closes (so
  // that a failure only closing reveals is seen); descriptor 1 stays open.
  bool openStandardOutput(std::string* error);
  bool isOpen() const { return fd_ >= 0; }
  bool prepare(std::string* error) override;
  bool write(std::string_view bytes, std::string* error) override;
  // Empties the file if it still must be, closes it and reports a failure
  // that only closing reveals.
  bool close(std::string* error);
  // Times pages were sent to the disk before the close.
  size_t writeOuts() const { return writeOuts_; }

 private:
  // Sends what was written since the last call to the disk, without
  // waiting for it, when the file was emptied and enough was written.
  void writeOut();

  int fd_ = -1;
  bool mustEmpty_ = false;  // An old file, opened and not emptied yet.
  bool emptied_ = false;
  const uint64_t writeOutBytes_;
  uint64_t written_ = 0;
  uint64_t writtenOut_ = 0;  // Bytes before it are sent to the disk.
  size_t writeOuts_ = 0;
};

// A spool in an unlinked temporary file, made in $TMPDIR (/tmp when unset)
// at the first append, so that it is gone however the process ends.
// readAt() may run on several threads at once; the rest one at a time.
class TempSpool : public Spool {
 public:
  TempSpool() = default;
  TempSpool(const TempSpool&) = delete;
  TempSpool& operator=(const TempSpool&) = delete;
  ~TempSpool() override;

  long readAt(char* buffer, size_t size, uint64_t offset,
              std::string* error) override;
  bool append(std::string_view bytes, std::string* error) override;
  bool truncate(uint64_t size, std::string* error) override;
  uint64_t size() const override { return size_; }
  // The directory it is made in, for messages.
  static std::string directory();

 private:
  bool create(std::string* error);

  int fd_ = -1;
  uint64_t size_ = 0;
};

#endif  // LINEMERGE_FILE_IO_H_

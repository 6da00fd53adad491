#ifndef LINEMERGE_BYTE_STREAM_H_
#define LINEMERGE_BYTE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The small interfaces through which the merge reads and writes, so that it
// runs on files and pipes in the tool and on memory in tests.
//
// Threads: SeekableSource::readAt() may run on several threads at once, as
// the parts of the append file are read in parallel; every other call is
// made by one thread at a time, though not always the same one (the output
// is written on a thread of its own). Implementations follow this.

// A stream of bytes to read once: a file, a pipe, or memory in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buffer`, blocking until at least one is
  // available. Returns the count, 0 at the end, or -1 on failure with the
  // reason in *error.
  virtual long read(char* buffer, size_t size, std::string* error) = 0;
  // Waits up to `milliseconds` (0: not at all) for a read to be able to
  // return at once, and tells whether it can. A file always can.
  virtual bool waitReady(int milliseconds) {
    (void)milliseconds;
    return true;
  }
};

// Bytes that can be read from any offset, such as a regular file.
class SeekableSource {
 public:
  virtual ~SeekableSource() = default;
  // Reads up to `size` bytes at `offset`. Returns the count, 0 past the
  // end, or -1 with the reason in *error.
  virtual long readAt(char* buffer, size_t size, uint64_t offset,
                      std::string* error) = 0;
  // How many bytes there are, as far as is known: a hint that sizes work.
  virtual uint64_t sizeHint() const { return UINT64_MAX; }
};

// Bytes kept to be read again, such as an unlinked temporary file: written
// at its end, read anywhere.
class Spool : public SeekableSource {
 public:
  // Adds `bytes` at the end.
  virtual bool append(std::string_view bytes, std::string* error) = 0;
  // Drops every byte from `size` on.
  virtual bool truncate(uint64_t size, std::string* error) = 0;
  virtual uint64_t size() const = 0;
};

// A stream of bytes to write.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes`, or returns false with the reason in *error.
  virtual bool write(std::string_view bytes, std::string* error) = 0;
  // Readies the sink for writing, or returns false with the reason. Slow
  // work may happen here (emptying a large old file), so the writer's
  // thread calls it while the merge starts; write() does it too if it was
  // not called.
  virtual bool prepare(std::string* error) {
    (void)error;
    return true;
  }
};

#endif  // LINEMERGE_BYTE_STREAM_H_

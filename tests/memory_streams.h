#ifndef LINEMERGE_TESTS_MEMORY_STREAMS_H_
#define LINEMERGE_TESTS_MEMORY_STREAMS_H_

// In-memory stand-ins for files, pipes and spools, for tests.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "byte_stream.h"

// A pipe's worth of bytes: read once, in pieces of at most `pieceSize`
// bytes, so that tests can put read boundaries anywhere. With `readyEvery`
// set, only every readyEvery-th waitReady() says the next read is ready.
class PipeInMemory : public ByteSource {
 public:
  explicit PipeInMemory(std::string_view bytes, size_t pieceSize = 1 << 20,
                        int readyEvery = 1)
      : bytes_(bytes), pieceSize_(pieceSize), readyEvery_(readyEvery) {}
  long read(char* buffer, size_t size, std::string*) override {
    const size_t count = std::min({size, pieceSize_, bytes_.size()});
    if (count > 0) std::memcpy(buffer, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return static_cast<long>(count);
  }
  bool waitReady(int) override { return ++asked_ % readyEvery_ == 0; }

 private:
  std::string_view bytes_;
  size_t pieceSize_;
  int readyEvery_;
  int asked_ = 0;
};

// Copies what `bytes` holds at `offset`, as a read at that offset would.
inline long readBytesAt(std::string_view bytes, char* buffer, size_t size,
                        uint64_t offset) {
  if (offset >= bytes.size()) return 0;
  const size_t count = std::min<size_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, count);
  return static_cast<long>(count);
}

// A regular file's worth of bytes, readable at any offset.
class FileInMemory : public SeekableSource {
 public:
  explicit FileInMemory(std::string bytes) : bytes_(std::move(bytes)) {}
  long readAt(char* buffer, size_t size, uint64_t offset,
              std::string*) override {
    const long count = readBytesAt(bytes_, buffer, size, offset);
    if (count > 0) bytesRead += static_cast<uint64_t>(count);
    return count;
  }
  uint64_t sizeHint() const override { return bytes_.size(); }

  std::atomic<uint64_t> bytesRead{0};  // By readAt(), on any thread.

 private:
  std::string bytes_;
};

// A spool in memory.
class SpoolInMemory : public Spool {
 public:
  long readAt(char* buffer, size_t size, uint64_t offset,
              std::string*) override {
    return readBytesAt(bytes, buffer, size, offset);
  }
  bool append(std::string_view more, std::string*) override {
    bytes.append(more);
    peak = std::max(peak, bytes.size());
    return true;
  }
  bool truncate(uint64_t size, std::string*) override {
    bytes.resize(size);
    return true;
  }
  uint64_t size() const override { return bytes.size(); }

  std::string bytes;
  size_t peak = 0;  // The most bytes it held.
};

// A sink that collects the bytes in memory.
class StringSink : public ByteSink {
 public:
  bool write(std::string_view bytes, std::string*) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

#endif  // LINEMERGE_TESTS_MEMORY_STREAMS_H_

#ifndef LINEMERGE_BYTE_STREAM_H_
#define LINEMERGE_BYTE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A stream of bytes to read: a file, a pipe, or memory in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buffer`, blocking until at least one is
  // available. Returns the count, 0 at the end, or -1 on failure with the
  // reason in *error.
  virtual long read(char* buffer, size_t size, std::string* error) = 0;
  // Whether a read would return at once. Pipes and terminals use it to cut
  // a batch short instead of waiting; a file is always ready.
  virtual bool readyNow() { return true; }
};

// Bytes that can be read from any offset, such as a regular file.
class SeekableSource {
 public:
  virtual ~SeekableSource() = default;
  // Reads up to `size` bytes at `offset`. Returns the count, 0 past the
  // end, or -1 with the reason in *error.
  virtual long readAt(char* buffer, size_t size, uint64_t offset,
                      std::string* error) = 0;
};

// A stream of bytes to write.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes`, or returns false with the reason in *error.
  virtual bool write(std::string_view bytes, std::string* error) = 0;
};

// A ByteSource over bytes in memory, delivered in pieces of at most
// `pieceSize` bytes so that tests can place read boundaries anywhere.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, size_t pieceSize = 1 << 20)
      : bytes_(bytes), pieceSize_(pieceSize) {}
  long read(char* buffer, size_t size, std::string* error) override;

 private:
  std::string_view bytes_;
  size_t pieceSize_;
};

// A SeekableSource over bytes in memory.
class MemoryBytes : public SeekableSource {
 public:
  explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  long readAt(char* buffer, size_t size, uint64_t offset,
              std::string* error) override;

 private:
  std::string bytes_;
};

// A ByteSink that collects the bytes in memory.
class StringSink : public ByteSink {
 public:
  bool write(std::string_view bytes, std::string*) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

#endif  // LINEMERGE_BYTE_STREAM_H_

#ifndef LINEMERGE_APPEND_SOURCE_H_
#define LINEMERGE_APPEND_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream.h"

// The append file as the merge reads it: from its first byte once per pass
// over it, and at any offset for the answers that are written from it.
//
// A regular file is read where it is. A pipe can be read only once, so
// what must be read again goes to a spool as it passes: everything once
// keepEverything() is asked (when another pass may follow), else only the
// ranges that retain() names (answers not kept in memory).
//
// Threads: on a regular file, readAt() may run on many threads at once;
// on a pipe, and for every other call, one thread at a time.
class AppendSource {
 public:
  // A regular file; `file` must outlive the source.
  explicit AppendSource(SeekableSource* file) : file_(file) {}
  // A pipe, with the spool to keep its bytes in; both must outlive the
  // source.
  AppendSource(ByteSource* pipe, Spool* spool) : pipe_(pipe), spool_(spool) {}

  // Whether any offset can be read at any time, on any thread.
  bool seekable() const { return file_ != nullptr; }
  // The file's size as far as is known, for sizing work.
  uint64_t sizeHint() const {
    return seekable() ? file_->sizeHint() : UINT64_MAX;
  }
  // Whether readAt(…, offset, …) would return at once.
  bool readyAt(uint64_t offset) const {
    return seekable() || offset < pipeOffset_ || pipe_->waitReady(0);
  }

  // Reads up to `size` bytes at `offset`. Returns the count, 0 at the end of
  // the file, or -1 with the reason in *error. On a pipe, `offset` is at
  // most the count of bytes read from it so far, and bytes before that count
  // must have been kept.
  long readAt(char* buffer, size_t size, uint64_t offset, std::string* error);

  // From now on every byte read from a pipe is kept, so that later passes
  // can read the file from its start. Asked before the first byte is read.
  void keepEverything();
  // Whether a pass can read the file from its start.
  bool canRestart() const {
    return seekable() || pipeOffset_ == 0 || keepEverything_;
  }

  // Keeps `bytes`, just read at `offset`, for readAt() later. Nothing to do
  // for a regular file or once everything is kept.
  bool retain(uint64_t offset, std::string_view bytes, std::string* error);
  // Gives back what was retained from `offset` on: a long line that holds
  // no answer after all.
  bool release(uint64_t offset, std::string* error);
  // Whether retain() must be asked for bytes to be read again.
  bool needsRetain() const { return !seekable() && !keepEverything_; }

 private:
  // A range of the pipe's bytes kept in the spool.
  struct Kept {
    uint64_t offset;
    uint64_t spoolOffset;
    uint64_t length;
  };
  long readPipe(char* buffer, size_t size, std::string* error);
  long readKept(char* buffer, size_t size, uint64_t offset, std::string* error);

  SeekableSource* file_ = nullptr;
  ByteSource* pipe_ = nullptr;
  Spool* spool_ = nullptr;
  uint64_t pipeOffset_ = 0;  // Bytes read from the pipe so far.
  bool pipeEnded_ = false;
  bool keepEverything_ = false;
  std::vector<Kept> kept_;  // In order of offset.
};

#endif  // LINEMERGE_APPEND_SOURCE_H_

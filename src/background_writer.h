#ifndef LINEMERGE_BACKGROUND_WRITER_H_
#define LINEMERGE_BACKGROUND_WRITER_H_

#include <future>
#include <string>

#include "byte_stream.h"

// Writes blocks to a sink on a thread of its own, one at a time and in
// order, so that making the next block overlaps writing the last one.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(ByteSink* sink) : sink_(sink) {}
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();

  // Waits while the block handed over before is still being written, then
  // takes the bytes of *block for writing and leaves it empty (its buffer
  // kept for reuse). Returns false, with the reason in *error, once a write
  // has failed; nothing is written after a failure.
  bool write(std::string* block, std::string* error);
  // Waits until every block handed over is written; returns as write does.
  bool wait(std::string* error);

 private:
  ByteSink* sink_;
  std::string writing_;
  std::future<bool> inFlight_;
  bool failed_ = false;
  std::string failure_;
};

#endif  // LINEMERGE_BACKGROUND_WRITER_H_

#ifndef LINEMERGE_OUTPUT_WRITER_H_
#define LINEMERGE_OUTPUT_WRITER_H_

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "append_source.h"
#include "byte_stream.h"

// Output on its way to the sink: bytes, and between them pieces too long to
// copy into them, written from where they are: an answer line from the
// append file, or a long input line from memory.
struct OutputBatch {
  struct Piece {
    size_t bytesEnd;   // Bytes of `bytes` that go before it.
    const char* data;  // Null: read it from the append file.
    uint64_t appendOffset;
    uint64_t length;
  };
  // On cache lines of its own: threads form the parts at once, and parts
  // side by side took each other's lines at every line appended.
  struct alignas(64) Part {
    std::string bytes;
    std::vector<Piece> pieces;
  };
  std::vector<Part> parts;  // Written in order.
};

// Writes batches to a sink on a thread of its own, so that the next batch
// is formed while one is written; with no thread to be had, or none asked
// for, it writes each batch at once instead. The thread first readies the
// sink (ByteSink::prepare), as the first batch it writes.
//
// Threads: one thread, the owner, calls every member. A batch, and the
// memory its pieces point to, must stay untouched from submit() until the
// wait() that follows it returns.
class OutputWriter {
 public:
  enum class Threading { kOwnThread, kCallersThread };
  // `sink` and `append` must outlive the writer.
  OutputWriter(ByteSink* sink, AppendSource* append,
               Threading threading = Threading::kOwnThread);
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Starts writing `batch`, once the sink is ready; the batch submitted
  // before must have been waited for.
  void submit(const OutputBatch* batch);
  // Waits until the batch submitted last is written. Returns false when any
  // write failed since; then *error says why and whether the sink failed
  // (else reading the append file did).
  bool wait(std::string* error, bool* sinkFailed);
  // Whether batches are written on a thread of the writer's own.
  bool threaded() const { return threaded_; }

 private:
  static void* threadMain(void* writer);
  void serve();
  // Writes a batch; false on failure, with failure_ and sinkFailed_ set.
  bool write(const OutputBatch& batch);
  // write(), with running out of memory a failure like another.
  void writeOrFail(const OutputBatch& batch);
  bool writePiece(const OutputBatch::Piece& piece);

  ByteSink* sink_;
  AppendSource* append_;
  std::vector<char> streamBuffer_;
  bool threaded_ = false;
  pthread_t thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const OutputBatch* next_ = nullptr;  // Submitted, not yet taken.
  bool busy_ = false;                  // A batch is being written.
  bool stopping_ = false;
  bool failed_ = false;
  bool sinkFailed_ = false;
  std::string failure_;
};

#endif  // LINEMERGE_OUTPUT_WRITER_H_

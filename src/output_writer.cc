/*
 * Writes batches of output to a sink, either on a thread the constructor starts or at once on the
 * caller's thread. The thread first runs the sink's prepare(), then loops: it waits for a batch in
 * next_, takes it, writes it outside the lock, then clears busy_ and notifies. submit() hands over
 * one batch at a time once busy_ is clear, and wait() blocks until that batch is taken and
 * written, then reports failed_. After any failure, later batches are skipped.
 */
#include "output_writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Long answers are copied from the append file in pieces of this size.
constexpr size_t kStreamPiece = 256 << 10;
constexpr size_t kThreadStack = 256 << 10;

}  // namespace

OutputWriter::OutputWriter(ByteSink* sink, AppendSource* append,
                           Threading threading)
    : sink_(sink), append_(append) {
  pthread_attr_t attributes;
  if (threading == Threading::kCallersThread ||
      pthread_attr_init(&attributes) != 0) {
    return;
  }
  pthread_attr_setstacksize(&attributes, kThreadStack);
  // The thread readies the sink first, as if writing a batch.
  busy_ = true;
  // busy_ is already true when the thread starts, so a submit() or wait() that comes first waits
  // for prepare() to end.
  threaded_ = pthread_create(&thread_, &attributes, threadMain, this) == 0;
  // With no thread, every batch is written on the caller's thread.
  if (!threaded_) busy_ = false;
  pthread_attr_destroy(&attributes);
}

OutputWriter::~OutputWriter() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // serve() returns only once next_ is null, so a batch submitted but not yet taken is still
    // written before the join.
    stopping_ = true;
  }
  changed_.notify_all();
  pthread_join(thread_, nullptr);
}

void* OutputWriter::threadMain(void* writer) {
  static_cast<OutputWriter*>(writer)->serve();
  return nullptr;
}

void OutputWriter::serve() {
  // Emptying an old output file can take long: it is done while the merge
  // reads its first keywords. The owner's wait() waits for it.
  if (!sink_->prepare(&failure_)) failed_ = sinkFailed_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  busy_ = false;
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || next_ != nullptr; });
    if (next_ == nullptr) return;
    const OutputBatch* batch = next_;
    next_ = nullptr;
    busy_ = true;
    // Read under the lock; after a failure, each later batch is taken and dropped, so wait() still
    // returns.
    const bool skip = failed_;
    lock.unlock();
    if (!skip) writeOrFail(*batch);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void OutputWriter::writeOrFail(const OutputBatch& batch) {
  // write() can allocate, for the 256 KB read buffer, so that allocation is caught here.
  try {
    write(batch);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    failure_ = std::strerror(ENOMEM);
  }
}

void OutputWriter::submit(const OutputBatch* batch) {
  if (!threaded_) {
    if (!failed_) writeOrFail(*batch);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  assert(next_ == nullptr);
  // The thread may still be readying the sink; no batch is being written.
  changed_.wait(lock, [&] { return !busy_; });
  next_ = batch;
  changed_.notify_all();
}

bool OutputWriter::wait(std::string* error, bool* sinkFailed) {
  if (threaded_) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Both must hold: an empty next_ alone could mean the batch was taken but is still being
    // written.
    changed_.wait(lock, [&] { return next_ == nullptr && !busy_; });
  }
  if (!failed_) return true;
  *error = failure_;
  *sinkFailed = sinkFailed_;
  return false;
}

bool OutputWriter::write(const OutputBatch& batch) {
  // Only this thread writes failed_ while a batch is written; the owner
  // reads it after wait().
  for (const OutputBatch::Part& part : batch.parts) {
    size_t written = 0;
    for (const OutputBatch::Piece& piece : part.pieces) {
      // The part's bytes are cut at each piece's bytesEnd: with bytes "ab\ncd" and one piece at 3,
      // this writes "ab\n", then the piece, then "cd" after the loop.
      const std::string_view before =
          std::string_view(part.bytes)
              .substr(written, piece.bytesEnd - written);
      if (!sink_->write(before, &failure_)) {
        failed_ = sinkFailed_ = true;
        return false;
      }
      written = piece.bytesEnd;
      if (!writePiece(piece)) return false;
    }
    if (!sink_->write(std::string_view(part.bytes).substr(written),
                      &failure_)) {
      failed_ = sinkFailed_ = true;
      return false;
    }
  }
  return true;
}

bool OutputWriter::writePiece(const OutputBatch::Piece& piece) {
  if (piece.data != nullptr) {
    if (sink_->write(std::string_view(piece.data, piece.length), &failure_)) {
      return true;
    }
    failed_ = sinkFailed_ = true;
    return false;
  }
  // Sized once and reused for every long answer read from the append file.
  streamBuffer_.resize(kStreamPiece);
  for (uint64_t done = 0; done < piece.length;) {
    const auto size = static_cast<size_t>(
        std::min<uint64_t>(kStreamPiece, piece.length - done));
    const long count = append_->readAt(streamBuffer_.data(), size,
                                       piece.appendOffset + done, &failure_);
    if (count <= 0) {
      // A read of 0 bytes means the append file ended before an offset it had when it was scanned;
      // sinkFailed_ stays false, so the failure is reported against the append file.
      if (count == 0) failure_ = "the file changed while it was read";
      failed_ = true;
      return false;
    }
    if (!sink_->write(
            std::string_view(streamBuffer_.data(), static_cast<size_t>(count)),
            &failure_)) {
      failed_ = sinkFailed_ = true;
      return false;
    }
    done += static_cast<uint64_t>(count);
  }
  return true;
}

#include "line_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace {

// A buffer grown for a long line doubles up to this size, in the heap;
// beyond it, it is made large enough to be mapped apart (ByteBuffer), and
// then grows without a copy.
constexpr size_t kDoubledInHeap = 8 << 20;

size_t grownCapacity(size_t capacity, size_t blockBytes) {
  const size_t doubled = std::max(blockBytes, capacity * 2);
  return doubled > kDoubledInHeap ? std::max(doubled, kMappedApartBytes)
                                  : doubled;
}

}  // namespace

namespace {

// LFs are counted 128 bytes at a time, in a byte (which holds the count of
// a run) that the compiler keeps in vector registers: 50 us for a 2 MB
// block here, against 350 for a plain count.
constexpr size_t kRun = 128;

size_t lineFeedsInRun(const char* run) {
  unsigned char inRun = 0;
  for (size_t i = 0; i < kRun; ++i) {
    inRun += static_cast<unsigned char>(run[i] == '\n');
  }
  return inRun;
}

}  // namespace

size_t endOfLines(std::string_view text, size_t lines) {
  assert(lines > 0);
  size_t counted = 0;
  size_t run = 0;
  for (; run + kRun <= text.size(); run += kRun) {
    const size_t inRun = lineFeedsInRun(text.data() + run);
    if (counted + inRun >= lines) break;
    counted += inRun;
  }
  for (size_t i = run; i < text.size(); ++i) {
    if (text[i] == '\n' && ++counted == lines) return i + 1;
  }
  return text.size();
}

size_t countLines(std::string_view text) {
  // A memchr per line took 8 ms of MIXED's 34 MB (perf), on the one thread
  // that lays out a block's parts before they are formed at once.
  size_t count = 0;
  size_t run = 0;
  for (; run + kRun <= text.size(); run += kRun) {
    count += lineFeedsInRun(text.data() + run);
  }
  for (; run < text.size(); ++run) count += text[run] == '\n' ? 1 : 0;
  return count + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

LineReader::LineReader(ByteSource* source, size_t blockBytes,
                       uint64_t rawOffset)
    : source_(source), blockBytes_(std::max<size_t>(blockBytes, 1)) {
  pending_.rawBegin = pending_.rawEnd = rawOffset;
}

void LineReader::reserve(size_t capacity) {
  if (capacity <= pending_.capacity) return;
  if (pending_.size == 0) {
    // Nothing to keep: the old buffer goes first.
    pending_.bytes.reset();
    pending_.capacity = 0;
  }
  if (!pending_.bytes.resize(capacity, pending_.size)) throw std::bad_alloc();
  pending_.capacity = capacity;
}

void LineReader::dropDeadTails(size_t from) {
  // The bytes kept are moved down once each, as the text is walked: moving
  // the rest of the buffer at each line with a NUL took 5 s for 100 MB of
  // random bytes.
  char* bytes = pending_.bytes.get();
  const size_t held = pending_.size;
  size_t read = from;   // The first byte not yet looked at.
  size_t write = from;  // The end of the bytes kept.
  while (read < held) {
    if (skipping_) {
      auto* lf =
          static_cast<char*>(std::memchr(bytes + read, '\n', held - read));
      if (lf == nullptr) {
        droppedInLast_ += held - read;
        break;
      }
      // The line is whole now: what it dropped counts with the whole lines.
      droppedBefore_ +=
          droppedInLast_ + static_cast<size_t>(lf - (bytes + read));
      droppedInLast_ = 0;
      skipping_ = false;
      read = static_cast<size_t>(lf - bytes);  // Its LF is kept.
      continue;
    }
    auto* nul =
        static_cast<char*>(std::memchr(bytes + read, '\0', held - read));
    const size_t keptEnd =
        nul == nullptr ? held : static_cast<size_t>(nul - bytes) + 1;
    if (write != read)
      std::memmove(bytes + write, bytes + read, keptEnd - read);
    write += keptEnd - read;
    read = keptEnd;
    skipping_ = nul != nullptr;
  }
  pending_.size = write;
}

bool LineReader::fill(std::string* error) {
  // The first buffer is as large as a block, but only what is read into it
  // takes memory; it grows for a line longer than a block.
  if (pending_.size == pending_.capacity) {
    reserve(grownCapacity(pending_.capacity, blockBytes_));
  }
  const long count = source_->read(pending_.bytes.get() + pending_.size,
                                   pending_.capacity - pending_.size, error);
  if (count < 0) {
    failed_ = true;
    failure_ = *error;
    return false;
  }
  if (count == 0) {
    atEnd_ = true;
    return false;
  }
  const size_t from = pending_.size;
  pending_.size += static_cast<size_t>(count);
  dropDeadTails(from);
  return true;
}

LineReader::Status LineReader::read(InputBlock* block, std::string* error) {
  bool haveLine = false;
  for (;;) {
    if (!haveLine && searchedUpTo_ < pending_.size) {
      haveLine = std::memchr(pending_.bytes.get() + searchedUpTo_, '\n',
                             pending_.size - searchedUpTo_) != nullptr;
      searchedUpTo_ = pending_.size;
    }
    if (haveLine && (pending_.size >= blockBytes_ || atEnd_ || failed_ ||
                     !source_->waitReady(0))) {
      break;
    }
    if (atEnd_) {
      if (pending_.size == 0) {
        pending_ = InputBlock();  // Its buffer is no longer needed.
        return Status::kEnd;
      }
      break;  // The last line, without LF.
    }
    if (failed_) {
      *error = failure_;
      return Status::kError;
    }
    fill(error);
  }
  // Hand out every whole line; keep the open one.
  const char* bytes = pending_.bytes.get();
  size_t cut = pending_.size;
  uint64_t dropped = droppedBefore_;
  if (!atEnd_) {
    cut = static_cast<size_t>(
              static_cast<const char*>(memrchr(bytes, '\n', pending_.size)) -
              bytes) +
          1;
  } else {
    dropped += droppedInLast_;
  }
  const size_t left = pending_.size - cut;
  std::swap(block->bytes, pending_.bytes);
  std::swap(block->capacity, pending_.capacity);
  block->size = cut;
  block->rawBegin = pending_.rawBegin;
  block->rawEnd = pending_.rawBegin + cut + dropped;
  pending_.size = 0;
  reserve(std::max(blockBytes_, left));
  if (left > 0)
    std::memcpy(pending_.bytes.get(), block->bytes.get() + cut, left);
  pending_.size = left;
  pending_.rawBegin = block->rawEnd;
  droppedBefore_ = 0;
  searchedUpTo_ = 0;
  return Status::kLines;
}

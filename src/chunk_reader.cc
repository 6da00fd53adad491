#include "chunk_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace {

// Readable bytes after the buffer, so that an 8-byte load anywhere in a
// region stays inside it.
constexpr size_t kPad = 16;
// The first buffer; small files never need more.
constexpr size_t kFirstCapacity = 64 << 10;
// A regular file is read in parts of at least this size, one per thread.
constexpr size_t kReadPart = 256 << 10;

}  // namespace

ChunkReader::ChunkReader(AppendSource* source, WorkerPool* pool,
                         size_t roundBytes)
    : source_(source),
      pool_(pool),
      roundBytes_(std::max<size_t>(roundBytes, 1)) {}

void ChunkReader::carry() {
  // Nothing was handed out (a long line is read on): the buffer fills on.
  if (carryFrom_ == 0) return;
  // The bytes after the last round go to the spare buffer, which becomes
  // the buffer, so that the last round's bytes stay where they are.
  if (spareCapacity_ < capacity_) {
    spare_.reset(new char[capacity_ + kPad]);
    spareCapacity_ = capacity_;
  }
  if (held_ > carryFrom_) {
    std::memcpy(spare_.get(), buffer_.get() + carryFrom_, held_ - carryFrom_);
  }
  std::swap(buffer_, spare_);
  std::swap(capacity_, spareCapacity_);
  held_ -= carryFrom_;
  offset_ += carryFrom_;
  maskedUpTo_ = maskedUpTo_ > carryFrom_ ? maskedUpTo_ - carryFrom_ : 0;
  carryFrom_ = 0;
}

bool ChunkReader::makeRoom() {
  // The buffer starts small and doubles while reads fill it, so that a
  // small file costs little memory.
  const size_t target = std::max(roundBytes_, 2 * overlap_ + 64);
  size_t wanted = capacity_;
  if (capacity_ == 0) {
    wanted = std::min(kFirstCapacity, target);
  } else if (held_ == capacity_ || (lastReadFilled_ && capacity_ < target)) {
    wanted = std::max(std::min(capacity_ * 2, target), held_ + 1);
  }
  if (wanted == capacity_) return true;
  std::unique_ptr<char[]> grown(new char[wanted + kPad]);
  if (held_ > 0) std::memcpy(grown.get(), buffer_.get(), held_);
  buffer_ = std::move(grown);
  capacity_ = wanted;
  return true;
}

bool ChunkReader::readSequentially(size_t* count, std::string* error) {
  // A pipe is read until the buffer is full or the file ends, but a slow
  // writer is not waited for once there is something to scan.
  *count = 0;
  while (held_ + *count < capacity_) {
    if (*count > 0 && !source_->readyAt(offset_ + held_ + *count)) break;
    const long got = source_->readAt(buffer_.get() + held_ + *count,
                                     capacity_ - held_ - *count,
                                     offset_ + held_ + *count, error);
    if (got < 0) return false;
    if (got == 0) break;
    *count += static_cast<size_t>(got);
  }
  return true;
}

bool ChunkReader::readInParallel(size_t* count, std::string* error) {
  const size_t room = capacity_ - held_;
  const int parts = static_cast<int>(
      std::clamp<size_t>(room / kReadPart, 1, pool_->threads()));
  const size_t partBytes = (room + parts - 1) / parts;
  std::vector<size_t> got(parts, 0);
  std::vector<std::string> errors(parts);
  std::vector<char> failed(parts, 0);
  const bool ran = pool_->run(parts, [&](int part) {
    const size_t begin = part * partBytes;
    const size_t size = std::min(partBytes, room - begin);
    char* into = buffer_.get() + held_ + begin;
    while (got[part] < size) {
      const long n =
          source_->readAt(into + got[part], size - got[part],
                          offset_ + held_ + begin + got[part], &errors[part]);
      if (n < 0) failed[part] = 1;
      if (n <= 0) return;
      got[part] += static_cast<size_t>(n);
    }
  });
  if (!ran) throw std::bad_alloc();
  // The bytes count up to the first part that came short: the end of the
  // file, as far as it is known now.
  *count = 0;
  for (int part = 0; part < parts; ++part) {
    if (failed[part] != 0) {
      *error = errors[part];
      return false;
    }
    *count += got[part];
    if (got[part] < std::min(partBytes, room - part * partBytes)) break;
  }
  return true;
}

bool ChunkReader::read(bool* atEnd, std::string* error) {
  carry();
  *atEnd = false;
  if (atEnd_) {
    *atEnd = held_ == 0;
    return true;
  }
  makeRoom();
  size_t count = 0;
  const bool ok = source_->seekable() ? readInParallel(&count, error)
                                      : readSequentially(&count, error);
  if (!ok) return false;
  held_ += count;
  lastReadFilled_ = held_ == capacity_;
  if (count == 0) atEnd_ = true;
  *atEnd = atEnd_ && held_ == 0;
  return true;
}

ChunkReader::Round ChunkReader::cut(size_t overlap) {
  overlap_ = std::max<size_t>(overlap, 1);
  char* begin = buffer_.get();
  Round round = {};
  round.bufferBegin = begin;
  round.fresh = begin + maskedUpTo_;
  round.offset = offset_;
  round.examinedEnd = examinedEnd_;
  round.startsInLine = inLine_;
  round.lineStart = lineStart_;
  round.firstLineMasker = &masker_;
  size_t regionEnd;
  const char* lastLf =
      atEnd_ ? nullptr : static_cast<const char*>(memrchr(begin, '\n', held_));
  if (atEnd_ || lastLf != nullptr) {
    regionEnd = atEnd_ ? held_ : static_cast<size_t>(lastLf - begin) + 1;
    round.acceptEnd = begin + regionEnd;
    carryFrom_ = regionEnd;
    inLine_ = false;
    examinedEnd_ = offset_ + regionEnd;
  } else if (held_ <= overlap_) {
    // Too little of a long line to make progress: read more first.
    regionEnd = maskedUpTo_;
    round.acceptEnd = begin;
    round.endsInLine = true;
    round.fresh = begin + regionEnd;
    carryFrom_ = 0;
  } else {
    // A piece of a line longer than the buffer. A match must not end at its
    // last byte, which may be a CR whose LF is still to come.
    regionEnd = held_;
    round.acceptEnd = begin + held_ - 1;
    round.endsInLine = true;
    carryFrom_ = held_ - overlap_;
    if (!inLine_) {
      inLine_ = true;
      lineStart_ = offset_;
    }
    examinedEnd_ = offset_ + held_ - 1;
  }
  round.end = begin + regionEnd;
  std::memset(begin + held_, 0, kPad);
  maskedUpTo_ = regionEnd;
  return round;
}

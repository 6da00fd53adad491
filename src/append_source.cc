/*
 * Serves reads of the append file. A regular file goes straight to its own readAt, while a pipe is
 * read forward once and its earlier offsets are served from ranges copied into the spool. kept_
 * maps pipe offsets to spool offsets in ascending order: retain() appends to it and merges a range
 * that continues the last one, and release() trims it from the end.
 */
#include "append_source.h"

#include <algorithm>
#include <cassert>

long AppendSource::readAt(char* buffer, size_t size, uint64_t offset,
                          std::string* error) {
  if (seekable()) return file_->readAt(buffer, size, offset, error);
  assert(offset <= pipeOffset_);
  // An offset behind the pipe's position must come from the spool; one at the position reads the
  // pipe on.
  if (offset < pipeOffset_) return readKept(buffer, size, offset, error);
  return readPipe(buffer, size, error);
}

long AppendSource::readPipe(char* buffer, size_t size, std::string* error) {
  if (pipeEnded_) return 0;
  const long count = pipe_->read(buffer, size, error);
  if (count <= 0) {
    // Only an end (0) latches, so later calls return 0 without touching the pipe; a -1 leaves
    // pipeEnded_ false.
    pipeEnded_ = count == 0;
    return count;
  }
  if (keepEverything_ &&
      !retain(pipeOffset_, std::string_view(buffer, static_cast<size_t>(count)),
              error)) {
    return -1;
  }
  pipeOffset_ += static_cast<uint64_t>(count);
  return count;
}

long AppendSource::readKept(char* buffer, size_t size, uint64_t offset,
                            std::string* error) {
  // The last range that starts at or before `offset`.
  auto after = std::upper_bound(
      kept_.begin(), kept_.end(), offset,
      [](uint64_t wanted, const Kept& kept) { return wanted < kept.offset; });
  // Fails when no range starts at or before the offset, or when the offset lies past that range's
  // end. For example, with ranges at 0 (length 10) and 20 (length 5), offset 12 finds the first
  // range, and 12 >= 10 fails.
  if (after == kept_.begin() ||
      offset >= (after - 1)->offset + (after - 1)->length) {
    *error = "the bytes at offset " + std::to_string(offset) + " were not kept";
    return -1;
  }
  const Kept& kept = *(after - 1);
  const uint64_t skip = offset - kept.offset;
  // Reads stop at the range's end, so one call never spans two ranges.
  const size_t count =
      static_cast<size_t>(std::min<uint64_t>(size, kept.length - skip));
  return spool_->readAt(buffer, count, kept.spoolOffset + skip, error);
}

void AppendSource::keepEverything() {
  assert(pipeOffset_ == 0);
  if (!seekable()) keepEverything_ = true;
}

bool AppendSource::retain(uint64_t offset, std::string_view bytes,
                          std::string* error) {
  if (seekable() || bytes.empty()) return true;
  if (!kept_.empty()) {
    Kept& last = kept_.back();
    if (offset < last.offset + last.length) {
      // Already kept, in part: keep only what is new.
      const uint64_t known = last.offset + last.length - offset;
      if (known >= bytes.size()) return true;
      bytes.remove_prefix(static_cast<size_t>(known));
      offset += known;
    }
  }
  const uint64_t spoolOffset = spool_->size();
  if (!spool_->append(bytes, error)) return false;
  if (!kept_.empty() && kept_.back().offset + kept_.back().length == offset &&
      kept_.back().spoolOffset + kept_.back().length == spoolOffset) {
    kept_.back().length += bytes.size();
  } else {
    kept_.push_back({offset, spoolOffset, bytes.size()});
  }
  return true;
}

bool AppendSource::release(uint64_t offset, std::string* error) {
  if (!needsRetain()) return true;
  while (!kept_.empty() && kept_.back().offset >= offset) kept_.pop_back();
  uint64_t spoolEnd = 0;
  if (!kept_.empty()) {
    Kept& last = kept_.back();
    last.length = std::min(last.length, offset - last.offset);
    spoolEnd = last.spoolOffset + last.length;
  }
  return spool_->truncate(spoolEnd, error);
}

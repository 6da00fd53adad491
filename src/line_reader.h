#ifndef LINEMERGE_LINE_READER_H_
#define LINEMERGE_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "byte_stream.h"
#include "heap_memory.h"
#include "line_text.h"

// The starting capacity of a line buffer. It is no limit: a buffer grows to
// hold the longest line.
constexpr size_t kLineCapacity = 1024;

// A run of whole input lines, each followed by LF but perhaps the last line
// of the input. Of a line that holds a NUL, only the bytes up to and with
// its first NUL are kept: the rest is no text (line_text.h), so it is
// skipped without being held.
struct InputBlock {
  ByteBuffer bytes;
  size_t size = 0;
  size_t capacity = 0;
  // The input's bytes these lines came from: [rawBegin, rawEnd).
  uint64_t rawBegin = 0;
  uint64_t rawEnd = 0;

  std::string_view view() const { return {bytes.get(), size}; }
};

// Calls visit(text) for each line of `block` in order, with the line's text
// (line_text.h).
template <typename Visit>
void forEachLineText(std::string_view block, Visit visit);

// The end of the first `lines` (at least 1) lines of `text`, past their
// LFs, or text.size() when it holds no more. Cost: about 50 us per 2 MB.
size_t endOfLines(std::string_view text, size_t lines);

// The number of lines in `text`: its LFs, and a last line without one.
// Cost: about as endOfLines().
size_t countLines(std::string_view text);

// Splits an input stream into blocks of whole lines. The blocks aim at
// `blockBytes`; a line longer than that makes its block as long. A block
// ends early when the source has nothing more ready, so that lines arriving
// slowly through a pipe come out as they arrive.
//
// Threads: one thread at a time.
class LineReader {
 public:
  enum class Status { kLines, kEnd, kError };

  // `source` must outlive the reader; its bytes count from `rawOffset`.
  explicit LineReader(ByteSource* source, size_t blockBytes = 4 << 20,
                      uint64_t rawOffset = 0);

  // Puts the next lines into *block, whose buffer is reused. Returns kEnd
  // when there are none (and from then on, the reader holding no buffer),
  // and kError (reason in *error) when the source fails; the lines before
  // a failure are handed out first. Throws std::bad_alloc when memory runs
  // out.
  Status read(InputBlock* block, std::string* error);

 private:
  // Reads once into the buffer; false at the end of the input or on a
  // failure. Drops the bytes after a NUL as they come.
  bool fill(std::string* error);
  // Drops from the bytes in [from, held_) those after a line's first NUL.
  void dropDeadTails(size_t from);
  void reserve(size_t capacity);

  ByteSource* source_;
  size_t blockBytes_;
  InputBlock pending_;          // The bytes read and not handed out.
  size_t searchedUpTo_ = 0;     // Bytes before this hold no LF but the last.
  bool skipping_ = false;       // The last line has a NUL: drop until LF.
  uint64_t droppedInLast_ = 0;  // Bytes dropped from the last, open line.
  uint64_t droppedBefore_ = 0;  // Dropped from the whole lines held.
  bool atEnd_ = false;
  bool failed_ = false;
  std::string failure_;
};

template <typename Visit>
void forEachLineText(std::string_view block, Visit visit) {
  size_t begin = 0;
  while (begin < block.size()) {
    const size_t lf = block.find('\n', begin);
    if (lf == std::string_view::npos) {
      visit(lineText(block.substr(begin), false));
      return;
    }
    visit(lineText(block.substr(begin, lf - begin), true));
    begin = lf + 1;
  }
}

#endif  // LINEMERGE_LINE_READER_H_

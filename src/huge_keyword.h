#ifndef LINEMERGE_HUGE_KEYWORD_H_
#define LINEMERGE_HUGE_KEYWORD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "append_source.h"
#include "line_text.h"

// Reads the append file's masked text (line_text.h) from a given offset,
// one byte at a time, through a small buffer of its own.
class MaskedReader {
 public:
  // Reads `source` from offset 0, which must stay readable while the reader
  // lives.
  explicit MaskedReader(AppendSource* source);
  MaskedReader(const MaskedReader& other);
  MaskedReader& operator=(const MaskedReader&) = delete;

  // The next byte, or -1 at the end of the file or on a failure (then
  // failed() is true and *error says why).
  int next(std::string* error) {
    if (position_ < available_) {
      return static_cast<unsigned char>(buffer_[position_++]);
    }
    return refill(error);
  }
  bool failed() const { return failed_; }

 private:
  int refill(std::string* error);

  static constexpr size_t kBlock = 64 << 10;
  AppendSource* source_;
  std::unique_ptr<char[]> buffer_;
  size_t position_ = 1;
  size_t available_ = 1;  // buffer_[0] is kept for a CR held back.
  uint64_t offset_ = 0;   // Of the next byte to read from the source.
  bool atEnd_ = false;
  bool failed_ = false;
  TextMasker masker_;
};

// Finds the first place of one keyword too long for the scan buffers: a
// rolling hash of the last `length` bytes of the masked text, whose oldest
// byte a second reader, following that far behind, takes out again. Each
// equal hash is confirmed by reading the text again. Linear in the text,
// with memory for two small buffers; the keyword's bytes stay the caller's.
//
// Threads: one thread at a time per matcher.
class HugeKeywordMatcher {
 public:
  // `keyword` must outlive the matcher; `source` must keep every byte it
  // has read readable (a regular file, or a pipe that keeps everything).
  HugeKeywordMatcher(std::string_view keyword, AppendSource* source);

  // Feeds the masked text [begin, end) at `offset`; bytes fed before are
  // skipped, and the text must continue where the last call stopped.
  // Returns 1 and sets *start to the match's offset when the keyword ends
  // in these bytes, 0 when not, -1 on a failure (reason in *error).
  int feed(const char* begin, const char* end, uint64_t offset, uint64_t* start,
           std::string* error);

 private:
  // Whether the text at the reader behind is the keyword: 1 yes, 0 no,
  // -1 on a failure.
  int confirm(std::string* error) const;

  std::string_view keyword_;
  uint64_t keywordHash_ = 0;
  uint64_t dropFactor_ = 1;  // base^length, to take the oldest byte out.
  uint64_t hash_ = 0;
  uint64_t fed_ = 0;  // Bytes fed so far.
  MaskedReader behind_;
};

#endif  // LINEMERGE_HUGE_KEYWORD_H_

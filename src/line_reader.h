#ifndef LINEMERGE_LINE_READER_H_
#define LINEMERGE_LINE_READER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream.h"

// The starting capacity of a line buffer. It is no limit: a buffer grows to
// hold the longest line.
constexpr size_t kLineCapacity = 1024;

// The text of a line as the program sees it: everything up to the first NUL
// byte. `line` holds no line end.
inline std::string_view lineText(std::string_view line) {
  const size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line : line.substr(0, nul);
}

// Splits a byte stream into lines. A line ends at LF; a CR just before the
// LF is dropped; every other byte, CR and 0x1A included, is ordinary. The
// last line needs no LF but must hold at least one byte. Lines are returned
// whole, whatever their length: the buffers grow to the longest line, never
// to the whole stream.
class LineReader {
 public:
  enum class Status { kLines, kEnd, kError };

  // `batchBytes` is the amount of buffered input a batch aims at;
  // `batchLines` the most lines it holds.
  explicit LineReader(ByteSource* source, size_t batchBytes = 8 << 20,
                      size_t batchLines = size_t{1} << 18);

  // Replaces *lines with the next batch of lines, each as raw line bytes
  // without the line end (apply lineText for the text). A batch holds at
  // least one line; it ends when about `batchBytes` are buffered or
  // `batchLines` lines are ready, or when the
  // source has nothing more ready, so lines arriving slowly through a pipe
  // come out as they arrive. The views stay valid until the call after
  // next, so one batch can be written while the next is read.
  // Returns kEnd when there are no more lines and kError (reason in
  // *error) when the source fails.
  Status readBatch(std::vector<std::string_view>* lines, std::string* error);

 private:
  // Reads once more, growing the buffer when it is full; the first time in
  // a call (*moved false) it first moves the unread bytes to the other
  // buffer. Returns false when the source fails; sets atEnd_ at its end.
  bool fill(bool* moved, std::string* error);

  ByteSource* source_;
  size_t batchBytes_;
  size_t batchLines_;
  std::string buffers_[2];  // The batch before last may be in the other.
  int current_ = 0;
  size_t begin_ = 0;  // First byte of buffers_[current_] not handed out.
  size_t end_ = 0;    // One past the last byte read.
  bool atEnd_ = false;
  bool failed_ = false;  // The source failed; failure_ says why.
  std::string failure_;
};

#endif  // LINEMERGE_LINE_READER_H_

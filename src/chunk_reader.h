#ifndef LINEMERGE_CHUNK_READER_H_
#define LINEMERGE_CHUNK_READER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "append_source.h"
#include "line_text.h"
#include "worker_pool.h"

// Reads the append file for one pass, from its first byte, a round at a
// time, into two buffers in turn that never grow past its size, however
// long a line is. A round's bytes stay where they are until the read after
// the next one, so that a round can be recorded while the next is scanned.
//
// A round's region holds whole lines, and the partial line after them is
// carried to the next round. A line longer than the buffer comes in pieces:
// each piece is the whole buffer, and the last `overlap` bytes of a piece
// start the next one, so that a keyword up to `overlap - 1` bytes long is
// whole in some piece wherever it lies.
//
// Threads: one thread calls next(); a regular file is read on all the
// pool's threads at once.
class ChunkReader {
 public:
  struct Round {
    char* bufferBegin;     // The region starts here.
    char* fresh;           // The first byte that no earlier round masked.
    char* end;             // One past the region; 16 readable bytes follow.
    char* acceptEnd;       // A match must end at or before this.
    uint64_t offset;       // Of bufferBegin in the file.
    uint64_t examinedEnd;  // Matches ending at or before were looked for.
    // The region starts inside a line that began at lineStart, or ends
    // inside a line that goes on in the next round.
    bool startsInLine;
    bool endsInLine;
    uint64_t lineStart;
    // Masks the region's first line from `fresh` on; the other lines start
    // fresh.
    TextMasker* firstLineMasker;
  };

  // Reads `source` in rounds of about `roundBytes`; a regular file on the
  // threads of `pool`. Both must outlive the reader.
  ChunkReader(AppendSource* source, WorkerPool* pool, size_t roundBytes);

  // Reads the next round's bytes; false on failure, with the reason in
  // *error. At the end of the file, *atEnd is set and nothing is read.
  bool read(bool* atEnd, std::string* error);
  // The bytes read so far into the buffer, for a sample of the text.
  std::string_view bytesRead() const { return {buffer_.get(), held_}; }
  // Makes the round of the bytes read, keeping `overlap` bytes from piece
  // to piece of a long line (at least 1).
  Round cut(size_t overlap);

  // Bytes the reader holds.
  size_t bytes() const { return capacity_ + spareCapacity_; }
  // Changes the size of the rounds to come.
  void setRoundBytes(size_t roundBytes) {
    roundBytes_ = std::max<size_t>(roundBytes, 1);
  }

 private:
  // Carries the bytes after the last round to the start of the spare
  // buffer, which becomes the buffer.
  void carry();
  // Makes room to read into: the buffer grows while reads fill it, up to
  // the round size (or twice the overlap). Throws std::bad_alloc.
  bool makeRoom();
  // Reads into the buffer after the bytes held; *count is what was read.
  bool readSequentially(size_t* count, std::string* error);
  bool readInParallel(size_t* count, std::string* error);

  AppendSource* source_;
  WorkerPool* pool_;
  size_t roundBytes_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;            // Of buffer_, less the padding.
  std::unique_ptr<char[]> spare_;  // The last round's buffer, then the next.
  size_t spareCapacity_ = 0;
  size_t held_ = 0;        // Bytes in the buffer.
  uint64_t offset_ = 0;    // File offset of the buffer's first byte.
  size_t carryFrom_ = 0;   // Bytes before this were the last round's.
  size_t maskedUpTo_ = 0;  // Bytes before this were masked.
  bool inLine_ = false;    // The buffer starts inside a long line.
  uint64_t lineStart_ = 0;
  uint64_t examinedEnd_ = 0;
  bool atEnd_ = false;
  bool lastReadFilled_ = false;
  size_t overlap_ = 0;  // The last overlap asked for.
  TextMasker masker_;
};

#endif  // LINEMERGE_CHUNK_READER_H_

#ifndef LINEMERGE_APPEND_SCAN_H_
#define LINEMERGE_APPEND_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answer_store.h"
#include "append_source.h"
#include "keyword_index.h"
#include "worker_pool.h"

// Finds, for a set of keywords, the first line of the append file that
// holds each one: byte for byte, case-sensitive, anywhere in the line's
// text (line_text.h). The empty keyword is in every line, so it finds the
// first line.
//
// All the keywords are looked for in one pass that reads the file from its
// start and stops as soon as every keyword is found (and the last answer
// line is read to its end). The file is read in rounds (chunk_reader.h);
// each round is split at line ends into parts that the pool's threads scan
// at once (keyword_index.h), and a keyword found in several parts takes the
// first. Each answer line goes into the answer store once, however many
// keywords it answers. A round of whole lines is recorded (its answers
// stored) on one of the threads while the next round is scanned.
//
// Threads: one thread calls findFirstLines() at a time; it uses the pool.
class AppendScan {
 public:
  static constexpr uint32_t kNoAnswer = UINT32_MAX - 1;

  struct Options {
    // Bytes read per round for each of the pool's threads: few enough that
    // the text and a large index share the caches; more for an index of
    // less than 1 MB, which stays in them anyway, so that there are fewer
    // rounds, each costing a few waits.
    size_t roundBytesPerThread = 256 << 10;
    size_t smallIndexRoundBytesPerThread = 1 << 20;
    KeywordIndex::Options index;
  };

  // What the last pass did, for tests and the benchmark.
  struct Report {
    size_t rounds = 0;
    size_t pieces = 0;   // Rounds inside a line longer than the buffer.
    size_t forgets = 0;  // Times found keywords left the filters.
    size_t maxParts = 0;
    size_t recordedAlongside = 0;  // Rounds recorded while one was searched.
    size_t huge = 0;             // Keywords matched by a matcher of their own.
    uint64_t comparedBytes = 0;  // To confirm candidates.
    // The most that a part's Two-Way positions took (keyword_index.h).
    size_t resumeBytes = 0;
    uint64_t lookups = 0;   // Positions that passed the filters, looked up.
    size_t indexParts = 0;  // Threads the index was built on.
    int stride = 0;
    size_t longWindowWidth = 0;  // Of the last pass's long keywords' windows.
    bool vectorProbe = false;    // Eight positions were tested at once,
    bool gatherProbe = false;    // their filter words fetched by gathers.
    bool byteSkip = false;       // Positions were skipped by their bytes.
    bool readToEnd = false;
  };

  // All must outlive the scan.
  AppendScan(AppendSource* source, WorkerPool* pool, AnswerStore* answers,
             const Options& options);

  // Looks up distinct `keywords`, which hold no LF, NUL, space or tab, and
  // sets (*answers)[i] to the answer store's id of the first line that holds
  // keywords.at(i), or kNoAnswer. The list and the keywords' bytes must last
  // through the call. Returns false,
  // with the reason in *error, when the append file cannot be read. Throws
  // std::bad_alloc when memory runs out. Memory: the round buffer, and
  // about 40 + 13 x stride bytes per keyword.
  bool findFirstLines(const KeywordList& keywords,
                      std::vector<uint32_t>* answers, std::string* error);

  const Report& lastReport() const { return report_; }
  // The memory the next pass's index may take.
  void setIndexBytes(size_t bytes) { options_.index.maxBytes = bytes; }

 private:
  class Pass;

  AppendSource* source_;
  WorkerPool* pool_;
  AnswerStore* answers_;
  Options options_;
  Report report_;
};

#endif  // LINEMERGE_APPEND_SCAN_H_

// Writes a benchmark workload, the same bytes on every run:
//   make_workload NAME DIVISOR DIR
// creates DIR/in.txt and DIR/app.txt for workload NAME, with every line
// count divided by DIVISOR (at least one line each). The keyword is word 2
// of an input line, except in WORDS, where it is word 3.
//
//   L1M     1M input lines against 100k append lines, about 160k distinct
//           keywords, 10% of them in no append line.
//   T200M   2,000 input lines against 5M append lines.
//   R10M    10M input lines drawing on 1,000 distinct keywords.
//   MIXED   400k distinct keywords of 4 to 64 bytes of [a-z0-9], half of
//           them in no append line, against 400k append lines of about
//           80 bytes; the others sit in them at random places.
//   WORDS   1M lines of 8 words against 1M sentences of 6 to 20 words,
//           drawn from 200k words with Zipf's law (s = 1.05); 5% of the
//           keywords are in no append line, not even inside a word.
//   MANY    5M input lines of about 100 bytes with mostly distinct 12-byte
//           keywords, half of them absent, against 2M append lines
//           (200 MB).
//   MANY2M  2M input lines like MANY's against 800k append lines (80 MB).
//   MANY4M  4M input lines, the first 2M of them MANY2M's, against the same
//           append file as MANY2M, byte for byte.
//   LONG    L1M's shapes with 200k append lines and four more lines of
//           10 MB, which alone hold the keywords of 16 input lines.
//   SHORT   2M keywords of 1 to 3 bytes of [A-Za-z0-9] against 400k
//           lower-case append lines, so upper case and digits miss.
//   DIGITS  1M input lines whose keywords are 6-digit numbers (order IDs
//           of the append lines, or random), against 400k log lines full
//           of numbers.
//   IDS     8M input lines of one 8-byte hex ID each (the keyword is word
//           1), 4 in 5 of them one of the 200k IDs of the append lines,
//           the rest in no line; the output is 4.6 times the input.
//   URLS    1M input lines whose keywords are 600k distinct URLs of 69
//           bytes, longer than the keywords compared directly, half of them
//           in no append line, against 300k append lines.
//   BINARY  100 MB of random bytes against 50 MB of random bytes: lines of
//           any bytes, most of them with a NUL.
//   PIPEIN  50 MB of input lines whose keywords are in no append line,
//           against MANY's append file (200 MB).
//   DENSE   One append line of 20k distinct keywords and 20k input lines
//           with one each.
//   REPEAT  The keyword `A` x 100k followed by `B`, against one line of
//           1M `A`. REPEAT2 doubles both.
//
// Sizes that are not line counts (LONG's long lines, REPEAT's keyword and
// line) are divided by DIVISOR as well, so that DIVISOR shrinks a run.
//
// Randomness comes from std::mt19937_64 with fixed seeds only: no standard
// distribution, as their results differ between standard libraries. L1M,
// T200M and R10M use std::shuffle and keep doing so, as they must keep
// their bytes.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using Random = std::mt19937_64;

constexpr std::string_view kLowerDigits =
    "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A number in [0, bound), from the top 32 bits of one draw.
uint32_t below(Random& random, uint64_t bound) {
  assert(bound > 0 && bound <= (uint64_t{1} << 32));
  return static_cast<uint32_t>(((random() >> 32) * bound) >> 32);
}

// A number in [low, high].
uint32_t between(Random& random, uint32_t low, uint32_t high) {
  return low + below(random, uint64_t{high} - low + 1);
}

// A number in [0, 1).
double unitInterval(Random& random) {
  return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

template <typename T>
void shuffleItems(std::vector<T>& items, Random& random) {
  for (size_t i = items.size(); i > 1; --i) {
    std::swap(items[i - 1], items[below(random, i)]);
  }
}

void addRandomText(std::string& text, std::string_view alphabet, size_t length,
                   Random& random) {
  for (size_t i = 0; i < length; ++i) {
    text.push_back(alphabet[below(random, alphabet.size())]);
  }
}

std::string randomText(std::string_view alphabet, size_t length,
                       Random& random) {
  std::string text;
  addRandomText(text, alphabet, length, random);
  return text;
}

// A file written through a large buffer: callers add bytes to buffer()
// and call flushIfFull() now and then, which writes them out in large
// blocks.
class BufferedFile {
 public:
  explicit BufferedFile(const std::string& path)
      : path_(path), file_(std::fopen(path.c_str(), "w")) {
    if (file_ == nullptr) errorNumber_ = errno;
    buffer_.reserve(kBufferBytes + 4096);
  }
  ~BufferedFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  std::string& buffer() { return buffer_; }
  void flushIfFull() {
    if (buffer_.size() >= kBufferBytes) flush();
  }
  // Writes what is left and closes; false (with a message on standard
  // error) when anything failed since opening.
  bool close() {
    flush();
    if (file_ != nullptr && std::fclose(file_) != 0 && errorNumber_ == 0) {
      errorNumber_ = errno;
    }
    file_ = nullptr;
    if (errorNumber_ != 0) {
      std::fprintf(stderr, "make_workload: %s: %s\n", path_.c_str(),
                   std::strerror(errorNumber_));
    }
    return errorNumber_ == 0;
  }

 private:
  static constexpr size_t kBufferBytes = 1 << 20;

  void flush() {
    if (file_ != nullptr && errorNumber_ == 0 && !buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) !=
            buffer_.size()) {
      errorNumber_ = errno;
    }
    buffer_.clear();
  }

  std::string path_;
  FILE* file_;
  int errorNumber_ = 0;
  std::string buffer_;
};

// The two files of a workload.
struct WorkloadFiles {
  explicit WorkloadFiles(const std::string& dir)
      : input(dir + "/in.txt"), append(dir + "/app.txt") {}
  bool close() {
    const bool inputClosed = input.close();
    const bool appendClosed = append.close();
    return inputClosed && appendClosed;
  }
  BufferedFile input;
  BufferedFile append;
};

uint64_t divided(uint64_t count, uint64_t divisor) {
  return std::max<uint64_t>(1, count / divisor);
}

// Random words to fill lines with: `count` of them, of `minLength` to
// `maxLength` bytes of `alphabet`.
std::vector<std::string> wordPool(std::string_view alphabet, uint32_t count,
                                  uint32_t minLength, uint32_t maxLength,
                                  Random& random) {
  std::vector<std::string> words(count);
  for (std::string& word : words) {
    word = randomText(alphabet, between(random, minLength, maxLength), random);
  }
  return words;
}

// Appends words of `pool`, each after one byte of `separators`, until
// `length` bytes are added (the last word may be cut).
void addFiller(std::string& line, size_t length,
               const std::vector<std::string>& pool,
               std::string_view separators, Random& random) {
  const size_t end = line.size() + length;
  while (line.size() < end) {
    const uint64_t draw = random();
    line.push_back(separators[(draw & 0xFFFF) % separators.size()]);
    const std::string& word = pool[(draw >> 32) % pool.size()];
    line.append(word, 0, std::min(word.size(), end - line.size()));
  }
}

// "2026-12-12Thh:mm:ss" from one draw.
void addTimestamp(std::string& line, Random& random) {
  const uint64_t seconds = random() % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "2026-12-12T%02u:%02u:%02u",
                static_cast<unsigned>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60),
                static_cast<unsigned>(seconds % 60));
  line += text;
}

// Says whether a pattern of at least kGramBytes bytes occurs in any of a
// set of texts. The texts are joined with '\n' (which no pattern holds),
// and the position of every kGramBytes-byte window is filed under a hash
// of its bytes. Memory: about 5 bytes per text byte, plus 16 MB.
class SubstringIndex {
 public:
  static constexpr size_t kGramBytes = 4;

  explicit SubstringIndex(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      joined_ += text;
      joined_ += '\n';
    }
    std::vector<uint32_t> counts(kBuckets + 1, 0);
    forEachGram([&](uint32_t bucket, uint32_t) { ++counts[bucket + 1]; });
    std::partial_sum(counts.begin(), counts.end(), counts.begin());
    bucketStarts_ = counts;
    positions_.resize(counts.back());
    forEachGram([&](uint32_t bucket, uint32_t position) {
      positions_[counts[bucket]++] = position;
    });
  }

  bool contains(std::string_view pattern) const {
    assert(pattern.size() >= kGramBytes);
    const uint32_t bucket = bucketOf(pattern.data());
    for (uint32_t i = bucketStarts_[bucket]; i < bucketStarts_[bucket + 1];
         ++i) {
      if (joined_.compare(positions_[i], pattern.size(), pattern) == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr uint32_t kBucketBits = 22;
  static constexpr uint32_t kBuckets = 1u << kBucketBits;

  static uint32_t bucketOf(const char* gram) {
    uint32_t bytes;
    std::memcpy(&bytes, gram, sizeof bytes);
    return (bytes * 0x9E3779B1u) >> (32 - kBucketBits);
  }

  template <typename Visit>
  void forEachGram(Visit visit) const {
    for (size_t i = 0; i + kGramBytes <= joined_.size(); ++i) {
      if (std::memchr(joined_.data() + i, '\n', kGramBytes) != nullptr) {
        continue;
      }
      visit(bucketOf(joined_.data() + i), static_cast<uint32_t>(i));
    }
  }

  std::string joined_;
  std::vector<uint32_t> bucketStarts_;
  std::vector<uint32_t> positions_;
};

// A random text of `length` bytes of `alphabet` that `index` does not
// contain.
std::string absentText(std::string_view alphabet, size_t length,
                       const SubstringIndex& index, Random& random) {
  for (;;) {
    std::string text = randomText(alphabet, length, random);
    if (!index.contains(text)) return text;
  }
}

// ---- L1M, T200M, R10M (their bytes must not change) ----

// The 11-byte token of id `id`: distinct ids below 2^24 give distinct
// tokens.
std::string token(uint64_t id) {
  const uint64_t mixed = (id * 0x9E3779B97F4A7C15ull) >> 24;  // 40 bits.
  char text[16];
  std::snprintf(text, sizeof text, "K%010" PRIx64,
                static_cast<uint64_t>(mixed & 0xFFFFFFFFFFull));
  return text;
}

void addTokenAppendLine(std::string& line, const std::string& key,
                        std::mt19937_64& random) {
  // In this order: the files were first made by GCC, which evaluated the
  // two draws as arguments of one call, the last one first.
  const auto code = static_cast<unsigned>(random());
  const auto city = static_cast<unsigned>(random() % 100);
  char text[64];
  std::snprintf(text, sizeof text, "|%s|city%02u|%08x|status=ok\n", key.c_str(),
                city, code);
  line += text;
}

void addTokenInputLine(std::string& line, const std::string& key,
                       std::mt19937_64& random) {
  const uint64_t t = random();
  char text[128];
  std::snprintf(
      text, sizeof text,
      "2026-12-12T%02u:%02u:%02u %s GET /api/v1/items/%05u 200 %03ums\n",
      static_cast<unsigned>(t % 24), static_cast<unsigned>(t / 24 % 60),
      static_cast<unsigned>(t / 1440 % 60), key.c_str(),
      static_cast<unsigned>(t / 86400 % 100000),
      static_cast<unsigned>(t / 8640000000 % 1000));
  line += text;
}

enum class LineKind { kAppend, kInput };

void writeTokenLines(BufferedFile& file, uint64_t count,
                     const std::vector<uint64_t>& ids, std::mt19937_64& random,
                     LineKind kind) {
  for (uint64_t i = 0; i < count; ++i) {
    const std::string key = token(ids[i % ids.size()]);
    if (kind == LineKind::kAppend) {
      addTokenAppendLine(file.buffer(), key, random);
    } else {
      addTokenInputLine(file.buffer(), key, random);
    }
    file.flushIfFull();
  }
}

// The ids of `appendLines` append lines in random order, and of
// `inputLines` input keywords: 90% of them (of `distinct` ids, or of all
// append ids when 0) in the append file, 10% in no line.
struct TokenIds {
  std::vector<uint64_t> append;
  std::vector<uint64_t> input;
};

TokenIds drawTokenIds(uint64_t inputLines, uint64_t appendLines,
                      uint64_t distinct, std::mt19937_64& random) {
  TokenIds ids;
  ids.append.resize(appendLines);
  std::iota(ids.append.begin(), ids.append.end(), 0);
  std::shuffle(ids.append.begin(), ids.append.end(), random);
  const uint64_t hitPool =
      distinct ? std::min(distinct * 9 / 10, appendLines) : appendLines;
  const uint64_t missPool = distinct ? std::max<uint64_t>(1, distinct / 10)
                                     : appendLines * 8 / 10 + 1;
  ids.input.resize(inputLines);
  for (uint64_t& id : ids.input) {
    id = random() % 10 == 0 ? appendLines + random() % missPool
                            : ids.append[random() % hitPool];
  }
  return ids;
}

bool writeTokenWorkload(uint64_t inputLines, uint64_t appendLines,
                        uint64_t distinct, uint64_t divisor,
                        const std::string& dir) {
  inputLines = divided(inputLines, divisor);
  appendLines = divided(appendLines, divisor);
  std::mt19937_64 random(20261212);
  const TokenIds ids = drawTokenIds(inputLines, appendLines, distinct, random);
  WorkloadFiles files(dir);
  writeTokenLines(files.append, appendLines, ids.append, random,
                  LineKind::kAppend);
  writeTokenLines(files.input, inputLines, ids.input, random, LineKind::kInput);
  return files.close();
}

bool writeL1M(uint64_t divisor, const std::string& dir) {
  return writeTokenWorkload(1000000, 100000, 0, divisor, dir);
}

bool writeT200M(uint64_t divisor, const std::string& dir) {
  return writeTokenWorkload(2000, 5000000, 0, divisor, dir);
}

bool writeR10M(uint64_t divisor, const std::string& dir) {
  return writeTokenWorkload(10000000, 100000, 1000, divisor, dir);
}

// ---- MIXED ----

bool writeMixed(uint64_t divisor, const std::string& dir) {
  const uint64_t inputLines = divided(400000, divisor);
  const uint64_t appendLines = divided(400000, divisor);
  Random random(1001);

  // The keywords that occur come first, so the absent ones can be drawn
  // outside them. Append filler is upper case and punctuation: random
  // [a-z0-9] text of this size would hold nearly every 4-byte keyword.
  std::unordered_set<std::string> taken;
  std::vector<std::string> present;
  while (present.size() < inputLines - inputLines / 2) {
    std::string key = randomText(kLowerDigits, between(random, 4, 64), random);
    if (taken.insert(key).second) present.push_back(std::move(key));
  }
  const SubstringIndex presentIndex(present);
  std::vector<std::string> keys = present;
  while (keys.size() < inputLines) {
    std::string key =
        absentText(kLowerDigits, between(random, 4, 64), presentIndex, random);
    if (taken.insert(key).second) keys.push_back(std::move(key));
  }

  // Each present keyword in its own append line, chosen at random.
  std::vector<uint32_t> hostLines(appendLines);
  std::iota(hostLines.begin(), hostLines.end(), 0);
  shuffleItems(hostLines, random);
  std::vector<int64_t> keyOfLine(appendLines, -1);
  for (size_t i = 0; i < present.size(); ++i) {
    keyOfLine[hostLines[i % appendLines]] = static_cast<int64_t>(i);
  }
  shuffleItems(keys, random);

  WorkloadFiles files(dir);
  const std::vector<std::string> fillerWords =
      wordPool(kUpper, 4096, 1, 10, random);
  constexpr std::string_view kFillerSeparators = " -=:,.|";
  for (uint64_t i = 0; i < appendLines; ++i) {
    std::string& line = files.append.buffer();
    const size_t length = between(random, 72, 88);
    if (keyOfLine[i] < 0) {
      addFiller(line, length, fillerWords, kFillerSeparators, random);
    } else {
      const std::string& key = present[keyOfLine[i]];
      const size_t before = below(random, length - key.size() + 1);
      addFiller(line, before, fillerWords, kFillerSeparators, random);
      line += key;
      addFiller(line, length - key.size() - before, fillerWords,
                kFillerSeparators, random);
    }
    line += '\n';
    files.append.flushIfFull();
  }
  const std::vector<std::string> inputWords =
      wordPool(kLowerDigits, 4096, 1, 10, random);
  for (const std::string& key : keys) {
    std::string& line = files.input.buffer();
    addTimestamp(line, random);
    line += ' ';
    line += key;
    addFiller(line, between(random, 20, 40), inputWords, " ", random);
    line += '\n';
    files.input.flushIfFull();
  }
  return files.close();
}

// ---- WORDS ----

// Draws ranks 0..n-1 with probability proportional to (rank + 1)^-s, in
// constant time (Walker's alias method).
class ZipfSampler {
 public:
  ZipfSampler(uint32_t n, double s) : threshold_(n), alias_(n) {
    std::vector<double> scaled(n);
    double total = 0;
    for (uint32_t i = 0; i < n; ++i) total += std::pow(i + 1.0, -s);
    for (uint32_t i = 0; i < n; ++i) {
      scaled[i] = std::pow(i + 1.0, -s) / total * n;
    }
    std::vector<uint32_t> small;
    std::vector<uint32_t> large;
    for (uint32_t i = 0; i < n; ++i) {
      (scaled[i] < 1 ? small : large).push_back(i);
    }
    while (!small.empty() && !large.empty()) {
      const uint32_t less = small.back();
      small.pop_back();
      const uint32_t more = large.back();
      threshold_[less] = scaled[less];
      alias_[less] = more;
      scaled[more] -= 1 - scaled[less];
      if (scaled[more] < 1) {
        large.pop_back();
        small.push_back(more);
      }
    }
    // What is left is 1 but for rounding.
    for (const std::vector<uint32_t>* rest : {&small, &large}) {
      for (uint32_t i : *rest) {
        threshold_[i] = 1;
        alias_[i] = i;
      }
    }
  }

  uint32_t draw(Random& random) const {
    const uint32_t slot = below(random, threshold_.size());
    return unitInterval(random) < threshold_[slot] ? slot : alias_[slot];
  }

 private:
  std::vector<double> threshold_;
  std::vector<uint32_t> alias_;
};

// `count` distinct lower-case words of 1 to 15 bytes, the more frequent
// (lower) ranks shorter, as in a natural language.
std::vector<std::string> vocabulary(uint32_t count, Random& random) {
  std::unordered_set<std::string> taken;
  std::vector<std::string> words;
  words.reserve(count);
  for (uint32_t rank = 0; rank < count; ++rank) {
    // 1 or 2 bytes for the first ranks, 12 to 15 for the last of 200k;
    // one byte more after every 8 draws that are taken already.
    const int spread = static_cast<int>(below(random, 4)) - 1;
    const uint32_t length = static_cast<uint32_t>(
        std::max(1, static_cast<int>(std::log2(rank + 2.0) * 0.75) + spread));
    for (uint32_t draws = 0;; ++draws) {
      std::string word = randomText(
          kLower, std::min<uint32_t>(15, length + draws / 8), random);
      if (taken.insert(word).second) {
        words.push_back(std::move(word));
        break;
      }
    }
  }
  return words;
}

bool writeWords(uint64_t divisor, const std::string& dir) {
  const uint64_t inputLines = divided(1000000, divisor);
  const uint64_t appendLines = divided(1000000, divisor);
  constexpr uint32_t kVocabulary = 200000;
  constexpr uint32_t kInputWords = 8;
  constexpr uint32_t kKeywordIndex = 2;  // Word 3.
  Random random(1002);
  const std::vector<std::string> words = vocabulary(kVocabulary, random);
  const ZipfSampler zipf(kVocabulary, 1.05);

  // Sentences first, noting which words they use: the keywords that are
  // meant to occur are drawn among those.
  WorkloadFiles files(dir);
  std::vector<bool> used(kVocabulary, false);
  for (uint64_t i = 0; i < appendLines; ++i) {
    std::string& line = files.append.buffer();
    const uint32_t count = between(random, 6, 20);
    for (uint32_t w = 0; w < count; ++w) {
      const uint32_t rank = zipf.draw(random);
      used[rank] = true;
      if (w > 0) line += ' ';
      line += words[rank];
    }
    line += ".\n";
    files.append.flushIfFull();
  }

  // Exactly 5% of the lines get a keyword that is inside no word at all
  // (and so at least 4 bytes long: every shorter string is inside some).
  const SubstringIndex wordIndex(words);
  std::vector<bool> absentLine(inputLines, false);
  {
    std::vector<uint32_t> lines(inputLines);
    std::iota(lines.begin(), lines.end(), 0);
    shuffleItems(lines, random);
    for (uint64_t i = 0; i < inputLines / 20; ++i) absentLine[lines[i]] = true;
  }
  for (uint64_t i = 0; i < inputLines; ++i) {
    std::string& line = files.input.buffer();
    for (uint32_t w = 0; w < kInputWords; ++w) {
      if (w > 0) line += ' ';
      if (w == kKeywordIndex && absentLine[i]) {
        line += absentText(kLower, between(random, 4, 15), wordIndex, random);
        continue;
      }
      uint32_t rank = zipf.draw(random);
      while (w == kKeywordIndex && !used[rank]) rank = zipf.draw(random);
      line += words[rank];
    }
    line += '\n';
    files.input.flushIfFull();
  }
  return files.close();
}

// ---- MANY, MANY2M, MANY4M, PIPEIN ----

// The 12-byte key of `id` (< 2^60) in base 32 ([0-9a-v]): a bijection of
// 60 bits first, so distinct ids give distinct keys, unlike neighbours.
std::string manyKey(uint64_t id) {
  constexpr uint64_t kMask = (uint64_t{1} << 60) - 1;
  uint64_t x = (id + 0x2545F4914F6CDD1Dull) & kMask;
  x ^= x >> 31;
  x = (x * 0xBF58476D1CE4E5B9ull) & kMask;
  x ^= x >> 29;
  x = (x * 0x94D049BB133111EBull) & kMask;
  x ^= x >> 32;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string key(12, '0');
  for (int i = 11; i >= 0; --i, x >>= 5) key[i] = kDigits[x & 31];
  return key;
}

// Append lines of about 100 bytes, line i holding manyKey(i) between bars.
// Filler words are at most 11 bytes of [a-z0-9] between other bytes, so a
// 12-byte key occurs only where it was put. The file depends only on
// `lines`, and a shorter one is a start of a longer one.
void writeManyAppend(BufferedFile& file, uint64_t lines) {
  Random random(1003);
  const std::vector<std::string> pool =
      wordPool(kLowerDigits, 4096, 1, 11, random);
  for (uint64_t i = 0; i < lines; ++i) {
    std::string& line = file.buffer();
    line += '|';
    line += manyKey(i);
    line += '|';
    addFiller(line, between(random, 76, 96), pool, "|= :;,-/", random);
    line += '\n';
    file.flushIfFull();
  }
}

void addManyInputLine(std::string& line, const std::string& key,
                      const std::vector<std::string>& pool, Random& random) {
  addTimestamp(line, random);
  line += ' ';
  line += key;
  addFiller(line, between(random, 58, 78), pool, " ", random);
  line += '\n';
}

// `inputLines` lines of about 100 bytes; each line's keyword is, with
// even odds, the next of the append keys in a random order (starting that
// order again once used up) or a key of no append line. The lines depend
// only on `appendLines` and their number: fewer are a start of more.
void writeManyInput(BufferedFile& file, uint64_t inputLines,
                    uint64_t appendLines) {
  Random random(1004);
  std::vector<uint32_t> order(appendLines);
  std::iota(order.begin(), order.end(), 0);
  shuffleItems(order, random);
  const std::vector<std::string> pool =
      wordPool(kLowerDigits, 4096, 1, 10, random);
  uint64_t hits = 0;
  uint64_t misses = 0;
  for (uint64_t i = 0; i < inputLines; ++i) {
    const uint64_t id =
        random() & 1 ? order[hits++ % appendLines] : appendLines + misses++;
    addManyInputLine(file.buffer(), manyKey(id), pool, random);
    file.flushIfFull();
  }
}

bool writeManyWorkload(uint64_t inputLines, uint64_t appendLines,
                       uint64_t divisor, const std::string& dir) {
  inputLines = divided(inputLines, divisor);
  appendLines = divided(appendLines, divisor);
  WorkloadFiles files(dir);
  writeManyAppend(files.append, appendLines);
  writeManyInput(files.input, inputLines, appendLines);
  return files.close();
}

bool writeMany(uint64_t divisor, const std::string& dir) {
  return writeManyWorkload(5000000, 2000000, divisor, dir);
}

bool writeMany2M(uint64_t divisor, const std::string& dir) {
  return writeManyWorkload(2000000, 800000, divisor, dir);
}

bool writeMany4M(uint64_t divisor, const std::string& dir) {
  return writeManyWorkload(4000000, 800000, divisor, dir);
}

bool writePipeIn(uint64_t divisor, const std::string& dir) {
  const uint64_t inputLines = divided(500000, divisor);
  const uint64_t appendLines = divided(2000000, divisor);
  WorkloadFiles files(dir);
  writeManyAppend(files.append, appendLines);
  Random random(1005);
  const std::vector<std::string> pool =
      wordPool(kLowerDigits, 4096, 1, 10, random);
  for (uint64_t i = 0; i < inputLines; ++i) {
    addManyInputLine(files.input.buffer(), manyKey(appendLines + i), pool,
                     random);
    files.input.flushIfFull();
  }
  return files.close();
}

// ---- LONG ----

bool writeLong(uint64_t divisor, const std::string& dir) {
  const uint64_t inputLines = divided(1000000, divisor);
  const uint64_t appendLines = divided(200000, divisor);
  const uint64_t longBytes = std::max<uint64_t>(1000, 10000000 / divisor);
  constexpr uint32_t kLongLines = 4;
  constexpr uint32_t kLongHits = 16;  // Input lines answered by long lines.
  std::mt19937_64 random(1006);
  const TokenIds ids = drawTokenIds(inputLines, appendLines, 0, random);

  // The long lines' tokens come after every id drawTokenIds uses.
  const uint64_t tokensPerLine = longBytes / 12;
  const uint64_t firstLongId = 2 * appendLines + 1;
  auto longId = [&](uint64_t line, uint64_t index) {
    return firstLongId + line * tokensPerLine + index;
  };
  std::vector<uint64_t> inputIds = ids.input;
  std::vector<bool> answeredByLong(inputLines, false);
  for (uint32_t i = 0; i < kLongHits && i < inputLines; ++i) {
    const uint64_t index = below(random, tokensPerLine);
    uint32_t line = below(random, inputLines);
    while (answeredByLong[line]) line = below(random, inputLines);
    answeredByLong[line] = true;
    inputIds[line] = longId(i % kLongLines, index);
  }

  // The long lines sit after a fifth, two fifths... of the ordinary ones.
  WorkloadFiles files(dir);
  uint32_t longWritten = 0;
  for (uint64_t i = 0; i <= appendLines; ++i) {
    while (longWritten < kLongLines &&
           i == appendLines * (longWritten + 1) / (kLongLines + 1)) {
      std::string& line = files.append.buffer();
      line += "|bulk|";
      for (uint64_t t = 0; t < tokensPerLine; ++t) {
        if (t > 0) line += ' ';
        line += token(longId(longWritten, t));
        files.append.flushIfFull();
      }
      line += '\n';
      files.append.flushIfFull();
      ++longWritten;
    }
    if (i == appendLines) break;
    addTokenAppendLine(files.append.buffer(), token(ids.append[i]), random);
    files.append.flushIfFull();
  }
  writeTokenLines(files.input, inputLines, inputIds, random, LineKind::kInput);
  return files.close();
}

// ---- SHORT ----

bool writeShort(uint64_t divisor, const std::string& dir) {
  const uint64_t inputLines = divided(2000000, divisor);
  const uint64_t appendLines = divided(400000, divisor);
  Random random(1007);
  WorkloadFiles files(dir);
  for (uint64_t i = 0; i < appendLines; ++i) {
    std::string& line = files.append.buffer();
    const size_t end = line.size() + between(random, 70, 90);
    while (line.size() < end) {
      addRandomText(line, kLower, between(random, 1, 9), random);
      line += ' ';
    }
    line.back() = '\n';
    files.append.flushIfFull();
  }
  const std::vector<std::string> pool =
      wordPool(kLowerDigits, 4096, 1, 10, random);
  for (uint64_t i = 0; i < inputLines; ++i) {
    std::string& line = files.input.buffer();
    addTimestamp(line, random);
    line += ' ';
    addRandomText(line, kAlphanumeric, between(random, 1, 3), random);
    addFiller(line, between(random, 20, 40), pool, " ", random);
    line += '\n';
    files.input.flushIfFull();
  }
  return files.close();
}

// ---- DIGITS ----

// Log lines full of numbers, each with an order ID of 6 digits, and input
// lines whose keyword is, with even odds, one of those IDs or 6 random
// digits, which most often are in no line (though some are inside another
// number). The IDs come again and again, so nearly every 6-digit number
// is a keyword, and every 4-digit window of the text begins one.
bool writeDigits(uint64_t divisor, const std::string& dir) {
  const uint64_t inputLines = divided(1000000, divisor);
  const uint64_t appendLines = divided(400000, divisor);
  Random random(1009);
  WorkloadFiles files(dir);
  std::vector<std::string> ids;
  ids.reserve(appendLines);
  for (uint64_t i = 0; i < appendLines; ++i) {
    std::string& line = files.append.buffer();
    addTimestamp(line, random);
    ids.push_back(randomText(kDigits, 6, random));
    line += " order " + ids.back() + " amount ";
    addRandomText(line, kDigits, between(random, 1, 5), random);
    line += '.';
    addRandomText(line, kDigits, 2, random);
    line += " ref ";
    addRandomText(line, kDigits, between(random, 5, 7), random);
    line += '\n';
    files.append.flushIfFull();
  }
  for (uint64_t i = 0; i < inputLines; ++i) {
    std::string& line = files.input.buffer();
    addTimestamp(line, random);
    line += ' ';
    if (random() & 1) {
      line += ids[below(random, ids.size())];
    } else {
      addRandomText(line, kDigits, 6, random);
    }
    line += " status=ok\n";
    files.input.flushIfFull();
  }
  return files.close();
}

// ---- IDS ----

// Lines so short, with answers several times as long, that the output is
// many times the input: the segments hold millions of lines, and 4 in 5
// of them take an answer that the store already has.
bool writeIds(uint64_t divisor, const std::string& dir) {
  const uint64_t inputLines = divided(8000000, divisor);
  const uint64_t appendLines = divided(200000, divisor);
  Random random(1011);
  WorkloadFiles files(dir);
  std::vector<std::string> ids;
  ids.reserve(appendLines);
  for (uint64_t i = 0; i < appendLines; ++i) {
    ids.push_back(randomText(kHexDigits, 8, random));
    std::string& line = files.append.buffer();
    line += ids.back();
    line += ',';
    line.append(ids.back().rbegin(), ids.back().rend());
    line += ",some lookup data ";
    addRandomText(line, kDigits, between(random, 1, 6), random);
    line += '\n';
    files.append.flushIfFull();
  }
  for (uint64_t i = 0; i < inputLines; ++i) {
    std::string& line = files.input.buffer();
    if (below(random, 5) != 0) {
      line += ids[below(random, ids.size())];
    } else {
      addRandomText(line, kHexDigits, 8, random);
    }
    line += '\n';
    files.input.flushIfFull();
  }
  return files.close();
}

// ---- URLS ----

bool writeUrls(uint64_t divisor, const std::string& dir) {
  const uint64_t urls = divided(600000, divisor);
  const uint64_t inputLines = divided(1000000, divisor);
  Random random(1012);
  std::vector<std::string> keys;
  keys.reserve(urls);
  for (uint64_t i = 0; i < urls; ++i) {
    std::string key = "https://www.example.com/shop/catalog/item/";
    addRandomText(key, kDigits, 8, random);
    key += "/details?ref=";
    addRandomText(key, kDigits, 6, random);
    keys.push_back(std::move(key));
  }
  WorkloadFiles files(dir);
  for (uint64_t i = 0; i < urls; i += 2) {
    std::string& line = files.append.buffer();
    line += keys[i];
    line += "|visits=";
    addRandomText(line, kDigits, between(random, 1, 4), random);
    line += "|owner=someone\n";
    files.append.flushIfFull();
  }
  for (uint64_t i = 0; i < inputLines; ++i) {
    std::string& line = files.input.buffer();
    line += "2026-01-01 ";
    line += keys[below(random, keys.size())];
    line += " GET 200 ";
    addRandomText(line, kDigits, between(random, 1, 6), random);
    line += '\n';
    files.input.flushIfFull();
  }
  return files.close();
}

// ---- BINARY ----

void addRandomBytes(BufferedFile& file, uint64_t bytes, Random& random) {
  for (uint64_t i = 0; i < bytes; i += 8) {
    const uint64_t word = random();
    file.buffer().append(reinterpret_cast<const char*>(&word),
                         std::min<uint64_t>(8, bytes - i));
    file.flushIfFull();
  }
}

bool writeBinary(uint64_t divisor, const std::string& dir) {
  Random random(1013);
  WorkloadFiles files(dir);
  addRandomBytes(files.input, divided(100000000, divisor), random);
  addRandomBytes(files.append, divided(50000000, divisor), random);
  return files.close();
}

// ---- DENSE ----

bool writeDense(uint64_t divisor, const std::string& dir) {
  const uint64_t keywords = divided(20000, divisor);
  Random random(1008);
  std::unordered_set<std::string> taken;
  std::vector<std::string> keys;
  while (keys.size() < keywords) {
    std::string key = randomText(kLowerDigits, between(random, 4, 6), random);
    if (taken.insert(key).second) keys.push_back(std::move(key));
  }
  WorkloadFiles files(dir);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) files.append.buffer() += ' ';
    files.append.buffer() += keys[i];
  }
  files.append.buffer() += '\n';
  shuffleItems(keys, random);
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string& line = files.input.buffer();
    char number[24];
    std::snprintf(number, sizeof number, "%06zu ", i);
    line += number;
    line += keys[i];
    line += '\n';
    files.input.flushIfFull();
  }
  return files.close();
}

// ---- REPEAT, REPEAT2 ----

bool writeRepeatWorkload(uint64_t keywordAs, uint64_t lineAs, uint64_t divisor,
                         const std::string& dir) {
  WorkloadFiles files(dir);
  files.input.buffer() += "r ";
  files.input.buffer().append(divided(keywordAs, divisor), 'A');
  files.input.buffer() += "B\n";
  files.append.buffer().append(divided(lineAs, divisor), 'A');
  files.append.buffer() += '\n';
  return files.close();
}

bool writeRepeat(uint64_t divisor, const std::string& dir) {
  return writeRepeatWorkload(100000, 1000000, divisor, dir);
}

bool writeRepeat2(uint64_t divisor, const std::string& dir) {
  return writeRepeatWorkload(200000, 2000000, divisor, dir);
}

struct Workload {
  const char* name;
  bool (*write)(uint64_t divisor, const std::string& dir);
};

constexpr Workload kWorkloads[] = {
    {"L1M", writeL1M},       {"T200M", writeT200M},   {"R10M", writeR10M},
    {"MIXED", writeMixed},   {"WORDS", writeWords},   {"MANY", writeMany},
    {"MANY2M", writeMany2M}, {"MANY4M", writeMany4M}, {"LONG", writeLong},
    {"SHORT", writeShort},   {"DIGITS", writeDigits}, {"IDS", writeIds},
    {"URLS", writeUrls},     {"BINARY", writeBinary}, {"PIPEIN", writePipeIn},
    {"DENSE", writeDense},   {"REPEAT", writeRepeat}, {"REPEAT2", writeRepeat2},
};

}  // namespace

int main(int argc, char** argv) {
  std::string names;
  for (const Workload& workload : kWorkloads) {
    names += names.empty() ? "" : "|";
    names += workload.name;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_workload %s DIVISOR DIR\n",
                 names.c_str());
    return 2;
  }
  const std::string name = argv[1];
  const uint64_t divisor =
      std::max<uint64_t>(1, std::strtoull(argv[2], nullptr, 10));
  for (const Workload& workload : kWorkloads) {
    if (name == workload.name) return workload.write(divisor, argv[3]) ? 0 : 1;
  }
  std::fprintf(stderr, "unknown workload %s (known: %s)\n", name.c_str(),
               names.c_str());
  return 2;
}

#include "line_keyword.h"

#include <cstring>

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of each byte of `word` that equals `byte`, and perhaps of
// some bytes after the first such one, never before it.
uint64_t bytesEqual(uint64_t word, unsigned char byte) {
  const uint64_t diff = word ^ (kOnes * byte);
  return (diff - kOnes) & ~diff & kHighs;
}

// The first separator in line[i, n), or n. Words are long and separators
// rare, so eight bytes are looked at a time.
size_t endOfWord(const char* line, size_t i, size_t n) {
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, line + i, sizeof word);
    const uint64_t found = bytesEqual(word, ' ') | bytesEqual(word, '\t');
    if (found != 0) return i + static_cast<size_t>(__builtin_ctzll(found) / 8);
  }
  while (i < n && !isSeparator(line[i])) ++i;
  return i;
}

}  // namespace

bool locateKeyword(std::string_view line, int32_t keywordPosition,
                   std::string_view* keyword) {
  const char* bytes = line.data();
  const size_t n = line.size();
  if (keywordPosition < 1 || n == 0) return false;
  size_t i = 0;
  // Each run of separators ends a word; one that ends the line starts none.
  for (int32_t word = 1; word < keywordPosition; ++word) {
    i = endOfWord(bytes, i, n);
    while (i < n && isSeparator(bytes[i])) ++i;
    if (i == n) return false;
  }
  *keyword = line.substr(i, endOfWord(bytes, i, n) - i);
  return true;
}

void appendOutputLine(std::string_view line, const std::string_view* appendLine,
                      std::string* out) {
  out->append(line);
  if (appendLine != nullptr) out->append(*appendLine);
  out->push_back('\n');
}

/*
 * Applies the line-text rule to raw bytes in three ways: lineText trims one line, splitAtLines
 * picks part bounds that fall just after an LF, and TextMasker::mask overwrites non-text bytes
 * with NUL in place, piece by piece, carrying an open dead tail or trailing CR to the next call.
 */
#include "line_text.h"

#include <algorithm>
#include <cassert>
#include <cstring>

std::string_view lineText(std::string_view line, bool endedByLf) {
  if (endedByLf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line : line.substr(0, nul);
}

void splitAtLines(std::string_view bytes, size_t parts,
                  std::vector<size_t>* bounds) {
  bounds->assign(1, 0);
  for (size_t i = 1; i < parts; ++i) {
    // The max keeps bounds rising when one long line covers several targets: for 100 bytes in 4
    // parts with the first LF at 60, bound 61 makes the second search start at 61, not 50.
    const size_t from = std::max(bytes.size() * i / parts, bounds->back());
    const size_t lf = bytes.find('\n', from);
    // An LF that is the last byte would start an empty part, so splitting stops there.
    if (lf == std::string_view::npos || lf + 1 >= bytes.size()) break;
    bounds->push_back(lf + 1);
  }
  bounds->push_back(bytes.size());
}

void TextMasker::mask(char* begin, char* end) {
  // The common case, a piece with neither NUL nor CR, costs two memchr.
  char* p = begin;
  assert(!lastWasCr_ || begin[-1] == '\r');
  // An LF opening this piece makes the previous piece's final CR part of a CR LF, so that CR is
  // cleared.
  if (lastWasCr_ && p < end && *p == '\n') p[-1] = '\0';
  lastWasCr_ = false;
  while (p < end) {
    if (inDeadTail_) {
      char* lf = static_cast<char*>(std::memchr(p, '\n', end - p));
      char* stop = lf == nullptr ? end : lf;
      std::memset(p, 0, stop - p);
      if (lf == nullptr) return;
      inDeadTail_ = false;
      p = lf + 1;
      continue;
    }
    char* nul = static_cast<char*>(std::memchr(p, '\0', end - p));
    char* stop = nul == nullptr ? end : nul;
    // Each CR LF in the text before the NUL (or the end) loses its CR.
    for (char* cr = static_cast<char*>(std::memchr(p, '\r', stop - p));
         cr != nullptr;
         cr = static_cast<char*>(std::memchr(cr + 1, '\r', stop - cr - 1))) {
      // A CR on the piece's last byte waits: the next piece's first byte decides it.
      if (cr + 1 == end) {
        lastWasCr_ = true;
        break;
      }
      if (cr[1] == '\n') *cr = '\0';
    }
    if (nul == nullptr) return;
    inDeadTail_ = true;
    p = nul + 1;
  }
}

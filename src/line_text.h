#ifndef LINEMERGE_LINE_TEXT_H_
#define LINEMERGE_LINE_TEXT_H_

// The rule for what of a line the program reads, searches and writes: its
// text. Both the input side and the append scan take it from here.
//
// A line ends at LF; the last line of a file needs none. Its text is its
// bytes before its first NUL, without a CR that stands just before the LF.
// Every other byte, a lone CR and 0x1A included, is ordinary text.

#include <cstddef>
#include <string_view>
#include <vector>

// The text of a line given its bytes without the LF, and whether an LF
// ended it.
std::string_view lineText(std::string_view line, bool endedByLf);

// Splits `bytes` into at most `parts` parts of about equal size, so that
// each can go to a thread of its own: part i is [(*bounds)[i],
// (*bounds)[i + 1]), and starts after the first LF at or past i / parts of
// the bytes. No part starts inside a line, and none but an only one is
// empty.
void splitAtLines(std::string_view bytes, size_t parts,
                  std::vector<size_t>* bounds);

// Makes bytes searchable by overwriting with NUL every byte that is not
// text: the CR of a CR LF, and every byte from a line's first NUL up to its
// LF. A keyword holds no NUL, so afterwards it can match only inside a
// line's text, and a line's text is its bytes before its first NUL or LF.
//
// The bytes are given in order, in pieces of any size; the masker carries
// what a piece leaves open to the next one. One masker per stream; not for
// use by two threads at once.
class TextMasker {
 public:
  // Masks [begin, end). When the previous piece ended with a CR, begin[-1]
  // must be that CR, still writable, since an LF at begin makes it a line
  // end.
  void mask(char* begin, char* end);
  // The next piece starts a line.
  void startLine() { inDeadTail_ = lastWasCr_ = false; }
  // Whether the last byte masked is a CR whose fate the next byte decides:
  // it stays a CR unless an LF follows.
  bool pendingCr() const { return lastWasCr_; }

 private:
  bool inDeadTail_ = false;  // A NUL was seen since the last LF.
  bool lastWasCr_ = false;   // The last byte masked was a CR in the text.
};

#endif  // LINEMERGE_LINE_TEXT_H_

#ifndef LINEMERGE_LINE_KEYWORD_H_
#define LINEMERGE_LINE_KEYWORD_H_

#include <cstdint>
#include <string>
#include <string_view>

// Words are separated by spaces and tabs only; they are numbered from 1 and
// every run of separators, one at the start of the line included, ends one
// word and begins the next (so in "  a b" word 1 is empty and "a" is word 2).
// Finds the word at `keywordPosition` in `line` and returns whether there is
// one; *keyword then views it inside `line` and may be empty. A position of
// zero or less, or beyond the line's last word, finds none; so does a
// position reached only by a separator run at the end of the line.
// Cost: one scan of the line up to the keyword's end.
bool locateKeyword(std::string_view line, int32_t keywordPosition,
                   std::string_view* keyword);

// Appends one output line to *out: `line`, then `appendLine` (when not
// null) with nothing in between, then LF.
void appendOutputLine(std::string_view line, const std::string_view* appendLine,
                      std::string* out);

#endif  // LINEMERGE_LINE_KEYWORD_H_

#ifndef LINEMERGE_TESTS_REFERENCE_MERGE_H_
#define LINEMERGE_TESTS_REFERENCE_MERGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The texts of the lines of `bytes`, split the plainest way.
std::vector<std::string> referenceLines(std::string_view bytes);

// The keyword at `keywordPosition` in `line`, found the plainest way: one
// scan that counts words, a word ending at every run of spaces and tabs.
bool referenceKeyword(std::string_view line, int32_t keywordPosition,
                      std::string_view* keyword);

// The whole merge done the plainest way: every input line's keyword is
// looked for in every append line from the first, as if no segment, index
// or scan existed, so that it is plainly right.
std::string referenceMerge(std::string_view input, std::string_view append,
                           int32_t keywordPosition);

#endif  // LINEMERGE_TESTS_REFERENCE_MERGE_H_

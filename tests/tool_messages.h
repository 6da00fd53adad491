#ifndef LINEMERGE_TESTS_TOOL_MESSAGES_H_
#define LINEMERGE_TESTS_TOOL_MESSAGES_H_

#include <string>

// What the tool shows on standard output, in one place for every test, so
// that a change of wording is one change here.

// The four prompts, as shown when every answer is typed ahead: each ends
// where the answer is typed, with no line end.
inline const std::string kPrompts =
    "Enter the inputfile:Enter the appendfile:Enter the outputfile:"
    "Enter the keyword pos:";

// The closing messages. "Finished." has no line end, as the key wait
// follows it on the same line.
inline const std::string kFinished = "Finished.";
inline const std::string kOpenError = "At least one file open error.\n";
inline const std::string kReadWriteError =
    "At least one file read or write error.\n";

#endif  // LINEMERGE_TESTS_TOOL_MESSAGES_H_

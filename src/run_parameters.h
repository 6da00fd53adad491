#ifndef LINEMERGE_RUN_PARAMETERS_H_
#define LINEMERGE_RUN_PARAMETERS_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

// The four parameters of one run.
struct RunParameters {
  std::string inputPath;
  std::string appendPath;
  std::string outputPath;
  // Number of the keyword's word in each input line, counted from 1. Zero,
  // negative and too large values select no word.
  int32_t keywordPosition = 0;
};

// Why a position selects no word in any line.
enum class PositionFault {
  kNone,        // A number from 1 up: it may select a word.
  kNotANumber,  // No digits where the number should start: it reads as 0.
  kOutOfRange,  // Zero, negative, or beyond the signed 32-bit range.
};

// The position as the user gave it, for a hint when it selects no word.
struct PositionNote {
  // The fourth argument; at the prompt, the answer from its sign or first
  // digit to the end of the number, or the next word when it holds none.
  std::string text;
  PositionFault fault = PositionFault::kNone;
};

// Takes the parameters from the command line when at least four arguments
// follow the program name (further ones are ignored); otherwise ignores the
// arguments and asks for each parameter on `out`, reading the answers from
// `in`. A path not answered before `in` ends stays empty; a position not
// answered, or not a number, is 0. Fills *note with how the position was
// given. Never fails: bad paths show up when the files are opened.
RunParameters readRunParameters(int argc, const char* const* argv,
                                std::istream& in, std::ostream& out,
                                PositionNote* note);

// A hint for a position that selects no word, for standard error:
// "position 'abc' is not a number; no line gets an append", or "... is out
// of range; ...". Empty when the position may select a word.
std::string positionHint(const PositionNote& note);

// Reads a position as a command-line argument: leading white space, an
// optional sign, then decimal digits; whatever follows is ignored ("12abc"
// gives 12). No digits, or a value outside the signed 32-bit range, gives 0.
// Puts in *fault what keeps it from selecting a word, if anything.
int32_t parseArgumentPosition(std::string_view text, PositionFault* fault);

// Reads a position answered at the prompt: white space, an optional sign,
// white space (line ends included), then decimal digits up to the first
// non-digit, which is left unread. "- 7" gives -7 and "010" gives 10. No
// digits, or a value outside the signed 32-bit range, gives 0 (the digits are
// consumed all the same). Puts in *fault what keeps it from selecting a word,
// and appends to *consumed what it read after the leading white space.
int32_t readPromptPosition(std::istream& in, PositionFault* fault,
                           std::string* consumed);

#endif  // LINEMERGE_RUN_PARAMETERS_H_

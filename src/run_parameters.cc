/*
 * Turns either the command line or answers typed at prompts into the run's three paths and keyword
 * position. It also records how the position was given, so positionHint can explain a position
 * that selects no word. Both position readers share accumulateDigits, which sets the fault. The
 * prompt reader appends the bytes it takes to the note, so a bad answer can be quoted back as
 * typed.
 */
#include "run_parameters.h"

#include <limits>

#include "quoting.h"

namespace {

// The white space of the "C" locale.
bool isSpace(int c) {
  // Takes an int so that the -1 the peek helpers return at the end counts as no space; isDigit
  // relies on the same.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Accumulates decimal digits with the sign applied; the result is 0 when
// there is no digit or the value leaves the signed 32-bit range. `peek`
// peeks at the next character (or -1) and `advance` consumes it. Puts in
// *fault what keeps the result from selecting a word.
template <typename Peek, typename Advance>
int32_t accumulateDigits(bool negative, Peek peek, Advance advance,
                         PositionFault* fault) {
  // One past INT32_MAX, so the magnitude 2147483648 of -2147483648 is still held exactly. Stopping
  // the sum just above it keeps the int64 from overflowing on long runs of digits.
  constexpr int64_t kLimit =
      static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  bool anyDigit = false;
  bool outOfRange = false;
  int64_t magnitude = 0;
  for (int c = peek(); isDigit(c); c = peek()) {
    anyDigit = true;
    if (!outOfRange) {
      magnitude = magnitude * 10 + (c - '0');
      // Past the limit, digits are still consumed but no longer added: "99999999999" is read to
      // its end and gives 0 with kOutOfRange.
      outOfRange = magnitude > kLimit;
    }
    advance();
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (!anyDigit) {
    *fault = PositionFault::kNotANumber;
    return 0;
  }
  if (outOfRange || value > std::numeric_limits<int32_t>::max()) {
    *fault = PositionFault::kOutOfRange;
    return 0;
  }
  *fault = value < 1 ? PositionFault::kOutOfRange : PositionFault::kNone;
  return static_cast<int32_t>(value);
}

std::string readToken(std::istream& in) {
  std::string token;
  in >> token;
  return token;
}

std::string trimmedAtEnd(std::string text) {
  while (!text.empty() && isSpace(static_cast<unsigned char>(text.back()))) {
    text.pop_back();
  }
  return text;
}

}  // namespace

int32_t parseArgumentPosition(std::string_view text, PositionFault* fault) {
  size_t i = 0;
  while (i < text.size() && isSpace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  return accumulateDigits(
      negative,
      [&] {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
      },
      [&] { ++i; }, fault);
}

int32_t readPromptPosition(std::istream& in, PositionFault* fault,
                           std::string* consumed) {
  using Traits = std::istream::traits_type;
  // Works on the stream buffer directly, so the first non-digit stays unread and the stream's
  // state flags are left alone.
  std::streambuf* buffer = in.rdbuf();
  auto peek = [&] {
    const Traits::int_type c = buffer->sgetc();
    return Traits::eq_int_type(c, Traits::eof()) ? -1 : c;
  };
  auto advance = [&] {
    consumed->push_back(Traits::to_char_type(buffer->sbumpc()));
  };
  auto skipSpace = [&] {
    while (isSpace(peek())) advance();
  };
  *fault = PositionFault::kNotANumber;
  // A stream that has already failed or ended gives 0 with kNotANumber and consumes nothing.
  if (!in.good() || buffer == nullptr) return 0;
  while (isSpace(peek())) buffer->sbumpc();
  bool negative = false;
  if (peek() == '+' || peek() == '-') {
    negative = peek() == '-';
    advance();
    skipSpace();
  }
  return accumulateDigits(negative, peek, advance, fault);
}

RunParameters readRunParameters(int argc, const char* const* argv,
                                std::istream& in, std::ostream& out,
                                PositionNote* note) {
  RunParameters parameters;
  // Four arguments after the program name; a fifth or later one is ignored.
  if (argc > 4) {
    parameters.inputPath = argv[1];
    parameters.appendPath = argv[2];
    parameters.outputPath = argv[3];
    note->text = argv[4];
    parameters.keywordPosition =
        parseArgumentPosition(note->text, &note->fault);
    return parameters;
  }
  out << "Enter the inputfile:" << std::flush;
  parameters.inputPath = readToken(in);
  out << "Enter the appendfile:" << std::flush;
  parameters.appendPath = readToken(in);
  out << "Enter the outputfile:" << std::flush;
  parameters.outputPath = readToken(in);
  out << "Enter the keyword pos:" << std::flush;
  note->text.clear();
  parameters.keywordPosition =
      readPromptPosition(in, &note->fault, &note->text);
  // Nothing reads the answers after the position, so the word that is no
  // number can be taken, to show it.
  if (note->fault == PositionFault::kNotANumber) note->text += readToken(in);
  // Drops white space recorded after a sign with nothing after it: the answer "-" then a line end
  // and the end of input leaves "-".
  note->text = trimmedAtEnd(note->text);
  return parameters;
}

std::string positionHint(const PositionNote& note) {
  const char* problem = nullptr;
  switch (note.fault) {
    case PositionFault::kNone:
      return "";
    case PositionFault::kNotANumber:
      problem = "is not a number";
      break;
    case PositionFault::kOutOfRange:
      problem = "is out of range";
      break;
  }
  // alwaysQuoted shows an empty answer as '' rather than as nothing.
  return "position " + alwaysQuoted(note.text) + " " + problem +
         "; no line gets an append";
}

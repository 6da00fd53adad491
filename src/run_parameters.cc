#include "run_parameters.h"

#include <limits>

namespace {

// The white space of the "C" locale.
bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Accumulates decimal digits with the sign applied; the result is 0 when
// there is no digit or the value leaves the signed 32-bit range. `next`
// peeks at the next character (or -1) and `advance` consumes it.
template <typename Peek, typename Advance>
int32_t accumulateDigits(bool negative, Peek peek, Advance advance) {
  constexpr int64_t kLimit =
      static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  bool anyDigit = false;
  bool outOfRange = false;
  int64_t magnitude = 0;
  for (int c = peek(); isDigit(c); c = peek()) {
    anyDigit = true;
    if (!outOfRange) {
      magnitude = magnitude * 10 + (c - '0');
      outOfRange = magnitude > kLimit;
    }
    advance();
  }
  if (!anyDigit || outOfRange) return 0;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}

std::string readToken(std::istream& in) {
  std::string token;
  in >> token;
  return token;
}

}  // namespace

int32_t parseArgumentPosition(std::string_view text) {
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
      [&] { ++i; });
}

int32_t readPromptPosition(std::istream& in) {
  using Traits = std::istream::traits_type;
  std::streambuf* buffer = in.rdbuf();
  auto peek = [&] {
    const Traits::int_type c = buffer->sgetc();
    return Traits::eq_int_type(c, Traits::eof()) ? -1 : c;
  };
  auto skipSpace = [&] {
    while (isSpace(peek())) buffer->sbumpc();
  };
  if (!in.good() || buffer == nullptr) return 0;
  skipSpace();
  bool negative = false;
  if (peek() == '+' || peek() == '-') {
    negative = peek() == '-';
    buffer->sbumpc();
    skipSpace();
  }
  return accumulateDigits(negative, peek, [&] { buffer->sbumpc(); });
}

RunParameters readRunParameters(int argc, const char* const* argv,
                                std::istream& in, std::ostream& out) {
  RunParameters parameters;
  if (argc > 4) {
    parameters.inputPath = argv[1];
    parameters.appendPath = argv[2];
    parameters.outputPath = argv[3];
    parameters.keywordPosition = parseArgumentPosition(argv[4]);
    return parameters;
  }
  out << "Enter the inputfile:" << std::flush;
  parameters.inputPath = readToken(in);
  out << "Enter the appendfile:" << std::flush;
  parameters.appendPath = readToken(in);
  out << "Enter the outputfile:" << std::flush;
  parameters.outputPath = readToken(in);
  out << "Enter the keyword pos:" << std::flush;
  parameters.keywordPosition = readPromptPosition(in);
  return parameters;
}

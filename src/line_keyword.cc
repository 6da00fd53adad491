#include "line_keyword.h"

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool locateKeyword(std::string_view line, int32_t keywordPosition,
                   std::string_view* keyword) {
  if (keywordPosition < 1) return false;
  int32_t word = 1;
  size_t i = 0;
  while (i < line.size()) {
    if (word == keywordPosition) {
      size_t end = i;
      while (end < line.size() && !isSeparator(line[end])) ++end;
      *keyword = line.substr(i, end - i);
      return true;
    }
    if (isSeparator(line[i])) {
      ++word;
      while (i < line.size() && isSeparator(line[i])) ++i;
    } else {
      ++i;
    }
  }
  return false;
}

void appendOutputLine(std::string_view line, const std::string_view* appendLine,
                      std::string* out) {
  out->append(line);
  if (appendLine != nullptr) out->append(*appendLine);
  out->push_back('\n');
}

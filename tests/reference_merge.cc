/*
 * Gives the expected output for merge tests. Lines are split at LF, lose one trailing CR and are
 * cut at their first NUL. Each keyword is found by counting words, and the append lines are
 * searched in order.
 */
#include "reference_merge.h"

std::vector<std::string> referenceLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(bytes[i]);
    }
  }
  // A last line with no LF is kept only if it has bytes, so "x\n" gives one line, not two.
  if (!line.empty()) lines.push_back(line);
  // The cut comes after splitting, so a NUL never hides a line end.
  for (std::string& l : lines) l = l.substr(0, l.find('\0'));
  return lines;
}

bool referenceKeyword(std::string_view line, int32_t keywordPosition,
                      std::string_view* keyword) {
  auto isSeparator = [](char c) { return c == ' ' || c == '\t'; };
  int32_t word = 1;
  size_t i = 0;
  while (i < line.size()) {
    if (word == keywordPosition) {
      size_t end = i;
      while (end < line.size() && !isSeparator(line[end])) ++end;
      *keyword = line.substr(i, end - i);
      return true;
    }
    // A run of spaces and tabs counts as a single break; a leading separator leaves word 1 empty,
    // so " k" at position 1 yields an empty keyword.
    if (isSeparator(line[i])) {
      ++word;
      while (i < line.size() && isSeparator(line[i])) ++i;
    } else {
      ++i;
    }
  }
  return false;
}

std::string referenceMerge(std::string_view input, std::string_view append,
                           int32_t keywordPosition) {
  const std::vector<std::string> appendLines = referenceLines(append);
  std::string out;
  for (const std::string& line : referenceLines(input)) {
    out += line;
    std::string_view keyword;
    if (referenceKeyword(line, keywordPosition, &keyword)) {
      for (const std::string& candidate : appendLines) {
        if (candidate.find(keyword) != std::string::npos) {
          out += candidate;
          break;
        }
      }
    }
    // Every line, matched or not, ends with exactly one LF.
    out += '\n';
  }
  return out;
}

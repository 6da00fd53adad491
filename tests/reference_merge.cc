#include "reference_merge.h"

#include "line_keyword.h"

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
  if (!line.empty()) lines.push_back(line);
  for (std::string& l : lines) l = l.substr(0, l.find('\0'));
  return lines;
}

std::string referenceMerge(std::string_view input, std::string_view append,
                           int32_t keywordPosition) {
  const std::vector<std::string> appendLines = referenceLines(append);
  std::string out;
  for (const std::string& line : referenceLines(input)) {
    out += line;
    std::string_view keyword;
    if (locateKeyword(line, keywordPosition, &keyword)) {
      for (const std::string& candidate : appendLines) {
        if (candidate.find(keyword) != std::string::npos) {
          out += candidate;
          break;
        }
      }
    }
    out += '\n';
  }
  return out;
}

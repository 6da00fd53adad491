/*
 * Builds the plain search's lines by reading the text through the program's line reader, then
 * scans those lines from the first for each keyword in turn.
 */
#include "append_search.h"

#include "line_reader.h"

LinearSearch LinearSearch::fromText(std::string_view appendText) {
  MemorySource source(appendText);
  LineReader reader(&source);
  std::vector<std::string_view> batch;
  std::vector<std::string> lines;
  std::string error;
  while (reader.readBatch(&batch, &error) == LineReader::Status::kLines) {
    for (std::string_view line : batch) lines.emplace_back(lineText(line));
  }
  return LinearSearch(std::move(lines));
}

bool LinearSearch::findFirstLines(std::span<const std::string_view> keywords,
                                  const OnFound& onFound, std::string*) {
  for (size_t k = 0; k < keywords.size(); ++k) {
    for (const std::string& line : lines_) {
      if (std::string_view(line).find(keywords[k]) != std::string_view::npos) {
        onFound(k, line);
        // Stopping at the first hit reports each keyword at most once; an empty keyword matches
        // the first line.
        break;
      }
    }
  }
  return true;
}

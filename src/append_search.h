#ifndef LINEMERGE_APPEND_SEARCH_H_
#define LINEMERGE_APPEND_SEARCH_H_

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Finds, for keywords, the first line of the append file that contains each
// one: byte for byte, case-sensitive, anywhere in the line's text (the bytes
// before its first NUL, without the line end). The empty keyword is in every
// line, so it finds the first line.
class AppendSearch {
 public:
  // Called once for each keyword that is found, with its index in the
  // request and the text of its first line. The view lasts for the call.
  using OnFound = std::function<void(size_t, std::string_view)>;

  virtual ~AppendSearch() = default;

  // Looks up distinct `keywords` and reports each one found. Keywords hold
  // no space, tab, LF or NUL. Returns false, with the reason in *error, when
  // the append file cannot be read; answers reported before then are right.
  virtual bool findFirstLines(std::span<const std::string_view> keywords,
                              const OnFound& onFound, std::string* error) = 0;
};

// The plain search: every keyword is looked for in each line in turn.
// Holds the whole append file's lines. Cost per keyword: the bytes up to its
// first hit, or the whole file.
class LinearSearch : public AppendSearch {
 public:
  explicit LinearSearch(std::vector<std::string> lines)
      : lines_(std::move(lines)) {}

  // Splits `appendText` into lines as the program reads them.
  static LinearSearch fromText(std::string_view appendText);

  bool findFirstLines(std::span<const std::string_view> keywords,
                      const OnFound& onFound, std::string* error) override;

 private:
  std::vector<std::string> lines_;  // Texts, already cut at NUL.
};

#endif  // LINEMERGE_APPEND_SEARCH_H_

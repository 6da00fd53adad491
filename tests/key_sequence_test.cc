#include "key_sequence.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds each key's bytes one at a time, as the key wait reads them, and
// checks that exactly the whole key is taken.
TEST(KeyNeedsMoreBytesTest, TakesExactlyOneKey) {
  const struct {
    const char* name;
    std::string key;
  } cases[] = {
      {"letter", "q"},
      {"Ctrl-C", "\x03"},
      {"Enter", "\r"},
      {"Escape alone", "\x1b"},
      {"arrow up", "\x1b[A"},
      {"arrow in application mode", "\x1bOA"},
      {"F1", "\x1bOP"},
      {"F5", "\x1b[15~"},
      {"Shift-F5", "\x1b[15;2~"},
      {"Ctrl-arrow", "\x1b[1;5C"},
      {"Linux console F1", "\x1b[[A"},
      {"Alt-x", "\x1bx"},
      {"Alt-arrow", "\x1b\x1b[A"},
      {"Alt-e acute", "\x1b\xc3\xa9"},
      {"e acute", "\xc3\xa9"},
      {"euro sign", "\xe2\x82\xac"},
      {"emoji", "\xf0\x9f\x98\x80"},
      {"a byte that starts no character", "\xff"},
      {"a stray continuation byte", "\x80"},
  };
  for (const auto& c : cases) {
    for (size_t size = 1; size < c.key.size(); ++size) {
      EXPECT_TRUE(keyNeedsMoreBytes(c.key.substr(0, size)))
          << c.name << ", first " << size << " bytes";
    }
    // Escape alone is taken as complete by the caller's wait.
    if (c.key != "\x1b") {
      EXPECT_FALSE(keyNeedsMoreBytes(c.key)) << c.name;
    }
  }
}

TEST(KeyNeedsMoreBytesTest, ABrokenSequenceEndsAtTheByteThatBreaksIt) {
  for (const char* bytes : {"\xc3x", "\xe2\x82x", "\x1b[1\x03"}) {
    EXPECT_FALSE(keyNeedsMoreBytes(bytes)) << bytes;
  }
  const std::string endless = "\x1b[" + std::string(kMaxKeySequence, '1');
  EXPECT_FALSE(keyNeedsMoreBytes(endless.substr(0, kMaxKeySequence)));
}

}  // namespace

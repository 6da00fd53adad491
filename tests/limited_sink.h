#ifndef LINEMERGE_TESTS_LIMITED_SINK_H_
#define LINEMERGE_TESTS_LIMITED_SINK_H_

#include <string>
#include <string_view>

#include "byte_stream.h"

// A sink that takes `room` bytes, then fails every write that does not fit,
// as a full disk does.
class LimitedSink : public ByteSink {
 public:
  explicit LimitedSink(size_t room) : room_(room) {}
  bool write(std::string_view bytes, std::string* error) override {
    if (bytes.size() > room_) {
      *error = "No space left on device";
      return false;
    }
    room_ -= bytes.size();
    text += bytes;
    return true;
  }
  std::string text;

 private:
  size_t room_;
};

#endif  // LINEMERGE_TESTS_LIMITED_SINK_H_

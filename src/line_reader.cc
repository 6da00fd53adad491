#include "line_reader.h"

#include <algorithm>
#include <cstring>

LineReader::LineReader(ByteSource* source, size_t batchBytes, size_t batchLines)
    : source_(source),
      batchBytes_(std::max<size_t>(batchBytes, 1)),
      batchLines_(std::max<size_t>(batchLines, 1)) {}

bool LineReader::fill(bool* moved, std::string* error) {
  if (!*moved) {
    // The lines of the last batch stay where they are; the bytes after
    // them move to the other buffer, over the batch before.
    std::string& to = buffers_[1 - current_];
    const size_t left = end_ - begin_;
    // A buffer grown for a long line goes back to its size.
    const size_t wanted = std::max({batchBytes_, left, kLineCapacity});
    if (to.size() > 2 * wanted) {
      to.resize(wanted);
      to.shrink_to_fit();
    }
    if (to.size() < wanted) to.resize(wanted);
    std::memcpy(to.data(), buffers_[current_].data() + begin_, left);
    current_ = 1 - current_;
    begin_ = 0;
    end_ = left;
    *moved = true;
  }
  std::string& buffer = buffers_[current_];
  if (end_ == buffer.size()) buffer.resize(buffer.size() * 2);
  const long count =
      source_->read(buffer.data() + end_, buffer.size() - end_, error);
  if (count <= 0) {
    atEnd_ = count == 0;
    return atEnd_;
  }
  end_ += static_cast<size_t>(count);
  return true;
}

LineReader::Status LineReader::readBatch(std::vector<std::string_view>* lines,
                                         std::string* error) {
  lines->clear();
  if (failed_) {
    *error = failure_;
    return Status::kError;
  }
  // Bytes [begin_, begin_ + searched) are known to hold no LF, so a long
  // line arriving in small pieces is searched once, not once per piece.
  size_t searched = 0;
  bool haveLf = false;
  bool moved = false;
  for (;;) {
    if (!haveLf) {
      haveLf = std::memchr(buffers_[current_].data() + begin_ + searched, '\n',
                           end_ - begin_ - searched) != nullptr;
      searched = end_ - begin_;
    }
    const bool haveLine = haveLf || (atEnd_ && end_ > begin_);
    if (haveLine &&
        (atEnd_ || end_ - begin_ >= batchBytes_ || !source_->readyNow())) {
      break;
    }
    if (atEnd_) return Status::kEnd;
    if (!fill(&moved, error)) {
      // Hand out the lines already read; the failure ends the next call.
      failed_ = true;
      failure_ = *error;
      if (!haveLf) return Status::kError;
      break;
    }
  }
  const char* data = buffers_[current_].data();
  size_t pos = begin_;
  while (pos < end_ && lines->size() < batchLines_) {
    const char* lf =
        static_cast<const char*>(std::memchr(data + pos, '\n', end_ - pos));
    if (lf == nullptr) {
      if (!atEnd_) break;
      lines->emplace_back(data + pos, end_ - pos);
      pos = end_;
      break;
    }
    auto length = static_cast<size_t>(lf - (data + pos));
    const size_t next = pos + length + 1;
    if (length > 0 && data[pos + length - 1] == '\r') --length;
    lines->emplace_back(data + pos, length);
    pos = next;
  }
  begin_ = pos;
  return Status::kLines;
}

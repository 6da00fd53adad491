#include "huge_keyword.h"

#include <cassert>
#include <cstring>

namespace {

// Arithmetic modulo the Mersenne prime 2^61 - 1: equal hashes of different
// texts are about as likely as 1 in 2^61, and each is confirmed anyway.
constexpr uint64_t kPrime = (uint64_t{1} << 61) - 1;
constexpr uint64_t kBase = 0x1F3D5B79A2C4E6F1ULL % kPrime;

uint64_t mulMod(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  const uint64_t low = static_cast<uint64_t>(product) & kPrime;
  const auto high = static_cast<uint64_t>(product >> 61);
  const uint64_t sum = low + high;
  return sum >= kPrime ? sum - kPrime : sum;
}

uint64_t addMod(uint64_t a, uint64_t b) {
  const uint64_t sum = a + b;
  return sum >= kPrime ? sum - kPrime : sum;
}

uint64_t subMod(uint64_t a, uint64_t b) {
  return a >= b ? a - b : a + kPrime - b;
}

}  // namespace

MaskedReader::MaskedReader(AppendSource* source)
    : source_(source), buffer_(new char[kBlock + 1]) {}

MaskedReader::MaskedReader(const MaskedReader& other)
    : source_(other.source_),
      buffer_(new char[kBlock + 1]),
      position_(other.position_),
      available_(other.available_),
      offset_(other.offset_),
      atEnd_(other.atEnd_),
      failed_(other.failed_),
      masker_(other.masker_) {
  std::memcpy(buffer_.get(), other.buffer_.get(), available_);
}

int MaskedReader::refill(std::string* error) {
  if (atEnd_ || failed_) return -1;
  // A CR at the end of the last block is decided by the first byte of the
  // next one, so it was held back; it moves to buffer_[0], where the masker
  // looks for it.
  const bool heldCr = masker_.pendingCr();
  if (heldCr) buffer_[0] = '\r';
  const long count = source_->readAt(buffer_.get() + 1, kBlock, offset_, error);
  if (count < 0) {
    failed_ = true;
    return -1;
  }
  offset_ += static_cast<uint64_t>(count);
  atEnd_ = count == 0;
  masker_.mask(buffer_.get() + 1, buffer_.get() + 1 + count);
  position_ = heldCr ? 0 : 1;
  available_ = 1 + static_cast<size_t>(count);
  // Hold back a CR that is now last, unless the file ended.
  if (masker_.pendingCr() && count > 0) --available_;
  if (position_ == available_) return atEnd_ ? -1 : refill(error);
  return static_cast<unsigned char>(buffer_[position_++]);
}

HugeKeywordMatcher::HugeKeywordMatcher(std::string_view keyword,
                                       AppendSource* source)
    : keyword_(keyword), behind_(source) {
  for (const char c : keyword) {
    keywordHash_ =
        addMod(mulMod(keywordHash_, kBase), static_cast<unsigned char>(c));
    dropFactor_ = mulMod(dropFactor_, kBase);
  }
}

int HugeKeywordMatcher::confirm(std::string* error) const {
  MaskedReader text(behind_);
  for (const char c : keyword_) {
    const int byte = text.next(error);
    if (byte < 0 && text.failed()) return -1;
    if (byte != static_cast<unsigned char>(c)) return 0;
  }
  return 1;
}

int HugeKeywordMatcher::feed(const char* begin, const char* end,
                             uint64_t offset, uint64_t* start,
                             std::string* error) {
  assert(offset <= fed_);  // No gap since the last call.
  if (offset < fed_) begin += std::min<uint64_t>(fed_ - offset, end - begin);
  const uint64_t length = keyword_.size();
  for (const char* p = begin; p < end; ++p) {
    hash_ = addMod(mulMod(hash_, kBase), static_cast<unsigned char>(*p));
    ++fed_;
    if (fed_ > length) {
      const int oldest = behind_.next(error);
      if (oldest < 0) {
        if (error->empty()) *error = "the file changed while it was read";
        return -1;
      }
      hash_ = subMod(hash_, mulMod(static_cast<uint64_t>(oldest), dropFactor_));
    }
    if (fed_ >= length && hash_ == keywordHash_) {
      const int confirmed = confirm(error);
      if (confirmed < 0) return -1;
      if (confirmed > 0) {
        *start = fed_ - length;
        return 1;
      }
    }
  }
  return 0;
}

#include "key_sequence.h"

#include <algorithm>

namespace {

constexpr char kEscape = '\x1b';

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 character that `lead` starts; 1 for ASCII and
// for bytes that start none.
size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool characterNeedsMoreBytes(std::string_view bytes) {
  const size_t length = utf8Length(static_cast<unsigned char>(bytes[0]));
  for (size_t i = 1; i < bytes.size(); ++i) {
    if (!isContinuation(static_cast<unsigned char>(bytes[i]))) return false;
  }
  return bytes.size() < length;
}

// After ESC [: parameter bytes (0x30 to 0x3F) and intermediate bytes (0x20
// to 0x2F) until a final byte (0x40 to 0x7E).
bool controlSequenceNeedsMoreBytes(std::string_view rest) {
  // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
  if (!rest.empty() && rest[0] == '[') return rest.size() < 2;
  return std::ranges::all_of(rest,
                             [](char c) { return c >= 0x20 && c <= 0x3F; });
}

}  // namespace

bool keyNeedsMoreBytes(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() >= kMaxKeySequence) return false;
  if (bytes[0] != kEscape) return characterNeedsMoreBytes(bytes);
  if (bytes.size() == 1) return true;
  switch (bytes[1]) {
    case '[':
      return controlSequenceNeedsMoreBytes(bytes.substr(2));
    case 'O':  // SS3: ESC O and one byte, as for F1 to F4.
      return bytes.size() < 3;
    default:  // A key held with Alt: ESC, then that key's bytes.
      return keyNeedsMoreBytes(bytes.substr(1));
  }
}

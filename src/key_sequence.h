#ifndef LINEMERGE_KEY_SEQUENCE_H_
#define LINEMERGE_KEY_SEQUENCE_H_

#include <cstddef>
#include <string_view>

// The longest key sequence read whole; longer ones are cut here.
constexpr size_t kMaxKeySequence = 32;

// Whether more bytes belong to the key press whose bytes so far are
// `bytes`, as a terminal sends them: a UTF-8 character (up to 4 bytes), an
// escape sequence (ESC [ ... final byte, as for arrows and function keys;
// ESC O x; ESC [ [ x on the Linux console), or ESC before any of these for
// a key held with Alt. An escape key pressed alone is just ESC, so callers
// wait a short while for further bytes and take the key as complete when
// none come. A byte that cannot continue the sequence ends it. Costs one
// pass over `bytes`.
bool keyNeedsMoreBytes(std::string_view bytes);

#endif  // LINEMERGE_KEY_SEQUENCE_H_

#include "quoting.h"

#include <vector>

namespace {

// How one character of the text is shown.
enum class Kind {
  kPlain,        // As it is, and needs no quotes.
  kNeedsQuotes,  // As it is, but only inside quotes: the shell reads it.
  kSingleQuote,  // The character ' itself.
  kEscaped,      // Not printable: as $'...' escapes, byte by byte.
};

struct Character {
  std::string_view bytes;
  Kind kind = Kind::kPlain;
  // Whether it may stand inside double quotes as it is: false for the
  // characters the shell reads there ($ ` \ " !) and for the ones it reads
  // elsewhere, so that double quotes are used only for plain names.
  bool fitsDoubleQuotes = false;
};

// Punctuation the shell reads as itself anywhere.
constexpr std::string_view kPlainPunctuation = "%+,-./_@]";

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 character at the start of `text`, or 0 when it
// does not start with one (a stray byte, an overlong form, a surrogate, a
// code point beyond U+10FFFF, or a cut-off sequence).
size_t utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondMin = 0xA0;  // Overlong below U+0800.
    if (lead == 0xED) secondMax = 0x9F;  // Surrogates.
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondMin = 0x90;  // Overlong below U+10000.
    if (lead == 0xF4) secondMax = 0x8F;  // Beyond U+10FFFF.
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < secondMin || byte(1) > secondMax) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  return length;
}

bool isAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// The class of the ASCII character `c` at `index` in `text`.
Character classifyAscii(std::string_view text, size_t index) {
  const char c = text[index];
  Character character;
  character.bytes = text.substr(index, 1);
  if (c < 0x20 || c == 0x7F) {
    character.kind = Kind::kEscaped;
    return character;
  }
  if (isAlphanumeric(c) ||
      kPlainPunctuation.find(c) != std::string_view::npos) {
    character.fitsDoubleQuotes = true;
    return character;
  }
  switch (c) {
    case ' ':
    case ':':
      character.kind = Kind::kNeedsQuotes;
      character.fitsDoubleQuotes = true;
      return character;
    case '\'':
      character.kind = Kind::kSingleQuote;
      character.fitsDoubleQuotes = true;
      return character;
    case '#':
    case '~':
      // Special only at the start of a word.
      if (index == 0) {
        character.kind = Kind::kNeedsQuotes;
        character.fitsDoubleQuotes = true;
      }
      return character;
    case '{':
    case '}':
      // Special only as a word of their own.
      if (text.size() == 1) character.kind = Kind::kNeedsQuotes;
      return character;
    default:  // ! " $ & ( ) * ; < = > ? [ \ ^ ` |
      character.kind = Kind::kNeedsQuotes;
      return character;
  }
}

// The character at `index` in `text`.
Character classify(std::string_view text, size_t index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  if (lead < 0x80) return classifyAscii(text, index);
  Character character;
  const size_t length = utf8Length(text.substr(index));
  character.bytes = text.substr(index, length == 0 ? 1 : length);
  // C1 controls (U+0080 to U+009F) act on terminals like escape sequences.
  const bool isC1Control = length == 2 && lead == 0xC2 &&
                           static_cast<unsigned char>(text[index + 1]) < 0xA0;
  if (length == 0 || isC1Control) {
    character.kind = Kind::kEscaped;
  } else {
    character.fitsDoubleQuotes = true;
  }
  return character;
}

// Appends the $'...' escape of each byte of `bytes` to *out.
void appendEscapes(std::string_view bytes, std::string* out) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\a':
        *out += "\\a";
        break;
      case '\b':
        *out += "\\b";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\v':
        *out += "\\v";
        break;
      case '\f':
        *out += "\\f";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        *out += '\\';
        *out += static_cast<char>('0' + (byte >> 6));
        *out += static_cast<char>('0' + ((byte >> 3) & 7));
        *out += static_cast<char>('0' + (byte & 7));
    }
  }
}

enum class Quoting { kWhenNeeded, kAlways };

std::string quote(std::string_view text, Quoting quoting) {
  std::vector<Character> characters;
  bool needsQuotes = quoting == Quoting::kAlways || text.empty();
  bool hasSingleQuote = false;
  bool fitsDoubleQuotes = true;
  for (size_t i = 0; i < text.size(); i += characters.back().bytes.size()) {
    characters.push_back(classify(text, i));
    const Character& character = characters.back();
    needsQuotes = needsQuotes || character.kind != Kind::kPlain;
    hasSingleQuote = hasSingleQuote || character.kind == Kind::kSingleQuote;
    fitsDoubleQuotes = fitsDoubleQuotes && character.fitsDoubleQuotes;
  }
  if (!needsQuotes) return std::string(text);
  if (hasSingleQuote && fitsDoubleQuotes) {
    return std::string("\"").append(text).append("\"");
  }
  // Single quotes, left for a moment for each run of escapes ('$'\n'') and
  // for each single quote ('\'').
  std::string out = "'";
  bool inEscapes = false;
  for (const Character& character : characters) {
    switch (character.kind) {
      case Kind::kEscaped:
        if (!inEscapes) out += "'$'";
        inEscapes = true;
        appendEscapes(character.bytes, &out);
        break;
      case Kind::kSingleQuote:
        out += "'\\''";
        inEscapes = false;
        break;
      case Kind::kPlain:
      case Kind::kNeedsQuotes:
        if (inEscapes) out += "''";
        inEscapes = false;
        out += character.bytes;
        break;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string quotedName(std::string_view name) {
  return quote(name, Quoting::kWhenNeeded);
}

std::string alwaysQuoted(std::string_view text) {
  return quote(text, Quoting::kAlways);
}

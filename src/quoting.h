#ifndef LINEMERGE_QUOTING_H_
#define LINEMERGE_QUOTING_H_

#include <string>
#include <string_view>

// Quoting of names and other user text in messages, the way the shell would
// read them back, so that an empty name, white space, control characters and
// terminal escape sequences show as what they are. Bytes are read as UTF-8:
// printable characters are shown as they are; control characters (C0, DEL,
// C1) and bytes that are not UTF-8 are shown as $'...' escapes ($'\n',
// $'\033'). A name holding a single quote is put in double quotes when
// nothing else in it needs care there, else the quote is written '\''.
// Cost: one pass over the text; returns a new string.

// `name` as it is when it needs no quoting ("out.txt"), else quoted: '' for
// the empty name, 'a b', "it's", 'a'$'\n''b'. A colon counts as needing
// quotes, as messages use it to end the name.
std::string quotedName(std::string_view name);

// `text` always quoted, in the same way: 'abc', '', "it's".
std::string alwaysQuoted(std::string_view text);

#endif  // LINEMERGE_QUOTING_H_

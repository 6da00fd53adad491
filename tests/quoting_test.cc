#include "quoting.h"

#include <gtest/gtest.h>

namespace {

// The expected forms are those of GNU coreutils' diagnostics in a UTF-8
// locale (`cat -- NAME`), so that names read the same in messages of both.
TEST(QuotedNameTest, QuotesOnlyWhatTheShellWouldRead) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"out.txt", "out.txt"},
      {"dir/a-b_c,d%e+f@g]", "dir/a-b_c,d%e+f@g]"},
      {"", "''"},
      {"a b", "'a b'"},
      {"a:b", "'a:b'"},  // Messages end a name with a colon.
      {"a*b", "'a*b'"},
      {"a\\b", "'a\\b'"},
      {"a$b", "'a$b'"},
      {"a\"b", "'a\"b'"},
      {"a=b", "'a=b'"},
      {"#a", "'#a'"},
      {"a#", "a#"},
      {"~a", "'~a'"},
      {"a~", "a~"},
      {"{", "'{'"},
      {"a{b}", "a{b}"},
      {"it's", "\"it's\""},
      {"it's a b", "\"it's a b\""},
      {"#it's", "\"#it's\""},
      {"it's$x", "'it'\\''s$x'"},
      {"it's~", "'it'\\''s~'"},
      {"a\"b'c", "'a\"b'\\''c'"},
      {"a\nb", "'a'$'\\n''b'"},
      {"\n", "''$'\\n'"},
      {"a\n", "'a'$'\\n'"},
      {"\na", "''$'\\n''a'"},
      {"\a\b\f\v", "''$'\\a\\b\\f\\v'"},
      {"a\tb c", "'a'$'\\t''b c'"},
      {"\r", "''$'\\r'"},
      {"\x01", "''$'\\001'"},
      {"\x7f", "''$'\\177'"},
      {"a\x1b[31mb", "'a'$'\\033''[31mb'"},  // A colour escape sequence.
      {"\n'", "''$'\\n'\\'''"},
      {"'\n", "''\\'''$'\\n'"},
      {"\xc3\xa9", "\xc3\xa9"},          // U+00E9, printable.
      {"\xc3\xa9 b", "'\xc3\xa9 b'"},    // Quoted for the space.
      {"\xc3\xa9's", "\"\xc3\xa9's\""},  // Fits double quotes.
      {"\xc2\xa0", "\xc2\xa0"},          // U+00A0, printable.
      {"\xc2\x9b", "''$'\\302\\233'"},   // C1 control CSI.
      {"\xff", "''$'\\377'"},            // Not UTF-8.
      {"a\xff"
       "b",
       "'a'$'\\377''b'"},
      {"\xc3\xa9\xff", "'\xc3\xa9'$'\\377'"},
      {"\xc3", "''$'\\303'"},                             // Cut off.
      {"\xe0\x80\x80", "''$'\\340\\200\\200'"},           // Overlong.
      {"\xed\xa0\x80", "''$'\\355\\240\\200'"},           // Surrogate.
      {"\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},  // Beyond U+10FFFF.
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},           // U+1F600.
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quotedName(c.name), c.shown) << c.name;
  }
}

TEST(AlwaysQuotedTest, QuotesEvenPlainText) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"abc", "'abc'"},         {"", "''"},
      {"3 x", "'3 x'"},         {"it's", "\"it's\""},
      {"a\nb", "'a'$'\\n''b'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alwaysQuoted(c.text), c.shown) << c.text;
  }
}

}  // namespace

// The text readers' character classes against the C library's in the "C"
// locale, over every byte, and the prefix tests at the ends of a text.
#include "Cadmo/CppHelpers/TextChars.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using Cadmo::CppHelpers::isBlank;
using Cadmo::CppHelpers::isDigit;
using Cadmo::CppHelpers::isSpace;
using Cadmo::CppHelpers::startsWith;

TEST(TextChars, ClassesOfEveryByte)
{
  // The tests run in the "C" locale: std::isspace and std::isdigit are the
  // reference.
  for (int b = 0; b < 256; ++b) {
    const char c = char(b);
    EXPECT_EQ(isSpace(c), std::isspace(b) != 0) << b;
    EXPECT_EQ(isDigit(c), std::isdigit(b) != 0) << b;
    EXPECT_EQ(isBlank(c), isSpace(c) && c != '\v' && c != '\f') << b;
  }
  for (char c : {' ', '\t', '\n', '\r'}) {
    EXPECT_TRUE(isBlank(c)) << int(c);
  }
}

TEST(TextChars, StartsWith)
{
  struct Case
  {
    std::string text;
    size_t at;
    std::string prefix;
    bool expected;
  };
  const Case cases[] = {
    {"<!-- x -->", 0, "<!--", true},  {"a<!--", 1, "<!--", true}, {"a<!-", 1, "<!--", false},
    {"uniform", 0, "uniform", true},  {"unifor", 0, "uniform", false}, {"abc", 3, "", true},
    {"abc", 3, "c", false},           {"abc", 4, "", false},     {"", 0, "", true},
    {"abc", 1, "bc", true},           {"abc", 1, "bd", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(startsWith(c.text, c.at, c.prefix), c.expected) << c.text << " @" << c.at << " " << c.prefix;
    if (c.at == 0) {
      EXPECT_EQ(startsWith(c.text, c.prefix), c.expected) << c.text << " " << c.prefix;
    }
  }
}

// The text rule: valid UTF-8 without control characters (C0, DEL, C1, the
// line and paragraph separators), a line feed where it is let pass; the
// character found named for a message and escaped in the text shown.
TEST(TextChars, TheTextRuleNamesTheCharacterItFinds)
{
  using Cadmo::CppHelpers::controlName;
  using Cadmo::CppHelpers::escapedControls;
  using Cadmo::CppHelpers::findControl;
  using Cadmo::CppHelpers::isInvalidUtf8At;
  constexpr size_t none = std::string::npos;
  struct Case
  {
    std::string text;
    size_t at;        // without line feeds let pass
    std::string name; // of the character at 'at'
    std::string escaped;
  };
  const Case cases[] = {
    // Ordinary text, ASCII or not, passes.
    {"Generic 0.4 mm", none, "", "Generic 0.4 mm"},
    {"D\xC3\xBCse \xC3\xB8 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0", none, "",
     "D\xC3\xBCse \xC3\xB8 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
    // The neighbours of U+2028 and U+2029 pass; a lead byte before an ASCII one is no UTF-8.
    {"\xE2\x80\xA7\xE2\x80\xAA\xC2\x7f", 6, "an invalid UTF-8 byte \\xc2", "\xE2\x80\xA7\xE2\x80\xAA\\xc2\\x7f"},
    // C0, DEL, C1 and the separators.
    {"y\rM104", 1, "a \\r", "y\\rM104"},
    {std::string("a\0b", 3), 1, "a \\x00", "a\\x00b"},
    {"Gen\x7f", 3, "a \\x7f", "Gen\\x7f"},
    {"y\xC2\x85M104", 1, "a U+0085", "y\\u0085M104"},
    {"\xC2\x80", 0, "a U+0080", "\\u0080"},
    {"\xC3\xA9\xC2\x9B" "2J", 2, "a U+009B", "\xC3\xA9\\u009b2J"},
    {"\xC2\x9F", 0, "a U+009F", "\\u009f"},
    {"a\xE2\x80\xA8z", 1, "a U+2028", "a\\u2028z"},
    {"a\xE2\x80\xA9z", 1, "a U+2029", "a\\u2029z"},
    // Bytes of no UTF-8: a stray continuation, a lead cut short, an overlong
    // form, a surrogate, past U+10FFFF, bytes no sequence begins with.
    {"y\x85M104", 1, "an invalid UTF-8 byte \\x85", "y\\x85M104"},
    {"y\xFF", 1, "an invalid UTF-8 byte \\xff", "y\\xff"},
    {"ab\xE2\x80", 2, "an invalid UTF-8 byte \\xe2", "ab\\xe2\\x80"},
    {"\xC0\x8A", 0, "an invalid UTF-8 byte \\xc0", "\\xc0\\x8a"},
    {"\xE0\x80\x8A", 0, "an invalid UTF-8 byte \\xe0", "\\xe0\\x80\\x8a"},
    {"\xED\xA0\x80", 0, "a lone surrogate U+D800, invalid in UTF-8", "\\xed\\xa0\\x80"},
    {"y\xED\xBF\xBF", 1, "a lone surrogate U+DFFF, invalid in UTF-8", "y\\xed\\xbf\\xbf"},
    {"\xED\xA0", 0, "an invalid UTF-8 byte \\xed", "\\xed\\xa0"},
    {"\xF4\x90\x80\x80", 0, "an invalid UTF-8 byte \\xf4", "\\xf4\\x90\\x80\\x80"},
    {"\xF5\x80\x80\x80", 0, "an invalid UTF-8 byte \\xf5", "\\xf5\\x80\\x80\\x80"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(findControl(c.text), c.at);
    EXPECT_EQ(findControl(c.text, true), c.at);
    EXPECT_EQ(escapedControls(c.text), c.escaped);
    if (c.at != none) {
      EXPECT_EQ(controlName(c.text, c.at), c.name);
      EXPECT_EQ(isInvalidUtf8At(c.text, c.at), c.name.find("invalid") != std::string::npos);
    }
  }
  // A line feed passes only where it is let pass.
  EXPECT_EQ(findControl("two\nlines"), 3u);
  EXPECT_EQ(findControl("two\nlines", true), none);
  EXPECT_EQ(findControl("two\nlines\xC2\x85", true), 9u);
  EXPECT_EQ(controlName("two\nlines", 3), "a \\n");
}

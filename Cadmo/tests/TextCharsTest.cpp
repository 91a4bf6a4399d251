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

// Numbers in text read by the C locale's rules: the same results as strtod in
// the C locale, also while the process runs with a comma-decimal locale.
#include "Cadmo/CppHelpers/NumberText.h"

#include "CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

using Cadmo::CppHelpers::parseNumber;
using Cadmo::CppHelpers::readNumber;

namespace {

const char *const Texts[] = {
  "1.5", "0.25", "-2.5e3", "+7", "  \t12.75x", ".5", "-.5", "5.", "1e", "1e+", "0x1.8p1", "-0X10", "0x",
  "inf", "-Infinity", "nan", "1e400", "-1e400", "1e-400", "0.0000e999", "abc", "", "-", "+-1", "1,5", "1.5,25",
};

} // namespace

TEST(NumberText, ReadsAsStrtodInTheCLocale)
{
  for (const char *text : Texts) {
    char *strtodEnd = nullptr;
    const double expected = std::strtod(text, &strtodEnd);
    double value = -12345.0;
    const char *end = readNumber(text, nullptr, value);
    EXPECT_EQ(end - text, strtodEnd - text) << text;
    if (end == text) {
      EXPECT_EQ(value, -12345.0) << text; // untouched
    } else if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(value)) << text;
    } else {
      EXPECT_EQ(value, expected) << text;
    }
    float f = -1.0f;
    char *strtofEnd = nullptr;
    const float expectedF = std::strtof(text, &strtofEnd);
    EXPECT_EQ(readNumber(text, nullptr, f) - text, strtofEnd - text) << text;
    if (strtofEnd != text && !std::isnan(expectedF)) {
      EXPECT_EQ(f, expectedF) << text;
    }
  }
  // A bounded text stops at its end.
  double v = 0;
  const char *t = "12345";
  EXPECT_EQ(readNumber(t, t + 2, v), t + 2);
  EXPECT_EQ(v, 12.0);
  EXPECT_EQ(parseNumber("x"), 0.0);
  EXPECT_EQ(parseNumber("2.5e-1"), 0.25);
}

TEST(NumberText, ACommaDecimalLocaleChangesNothing)
{
  CommaLocale comma;
  for (const char *text : {"1.5", "0.25", "-2.5e3", "1.5,25"}) {
    double value = 0;
    const char *end = readNumber(text, nullptr, value);
    EXPECT_EQ(end - text, text == std::string("1.5,25") ? 3 : long(std::strlen(text))) << text;
  }
  EXPECT_EQ(parseNumber("1.5"), 1.5);
  EXPECT_EQ(parseNumber("1,5"), 1.0);
}

// Parameter declarations of shader infillers: the same reading as their
// regular expression, on chosen lines and on generated ones.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "ShaderParameterLine.h"

namespace {

// Holds matchShaderParameterLine to a regular expression that serves as the reference:
// expectSameReading runs both on a line and compares the verdict and, on a match, the four parts.
// One test feeds it chosen lines and another generated ones. The last test calls the reader alone,
// on lines too long for the expression's matcher.
const std::regex &declaration()
{
  // Static, so the expression is compiled once and not for each of the thousands of lines.
  static const std::regex form(
      "^[[:space:]]*uniform[[:space:]]+(bool|int|float)[[:space:]]+ui_([[:alpha:]]+[_[:alnum:]]+)"
      "[[:space:]]+=[[:space:]]+(true|false|-?[[:digit:]]+.?[[:digit:]]*)[[:space:]]*;[[:space:]]*"
      "/?/?[[:space:]]*(.*)\r?$",
      std::regex::ECMAScript);
  return form;
}

// Whether the expression matches; the reading must agree with it.
bool expectSameReading(const std::string &line)
{
  std::smatch m;
  const bool expected = std::regex_match(line, m, declaration());
  ShaderParameterLine got;
  EXPECT_EQ(matchShaderParameterLine(line, got), expected) << "[" << line << "]";
  if (expected) {
    EXPECT_EQ(got.type, m[1].str()) << line;
    EXPECT_EQ(got.name, m[2].str()) << line;
    EXPECT_EQ(got.default_text, m[3].str()) << line;
    EXPECT_EQ(got.description, m[4].str()) << line;
  }
  return expected;
}

} // namespace

TEST(ShaderParameterLine, ReadsAsTheExpression)
{
  // Some verdicts are easy to miss. A name needs two characters after ui_, so ui_a fails and ui_a_
  // passes. One character of nearly any kind may follow the digits, so -2,5 and 1;2 are whole
  // defaults, and a space before the semicolon becomes part of the default 1. Of three slashes,
  // the third starts the description.
  const char *lines[] = {
      "uniform float ui_scale = 0.5; // Cell scale\\nin mm",
      "  uniform int ui_count = 3;",
      "uniform int ui_count = 3;\r",
      "uniform bool ui_flip = true; flips",
      "uniform bool ui_flip = false ;/// three slashes",
      "uniform bool ui_flip = truex;",
      "uniform vec3 ui_color = 1;",
      "uniform float ui_x=1;",
      "uniform float ui_a = 1;",
      "uniform float ui_1a = 1;",
      "uniform float ui_a_ = 1;",
      "uniform float ui_scale_2 = -2,5; second",
      "uniform float ui_ab = 1;2; twice",
      "uniform float ui_ab = 12;",
      "uniform float ui_ab = -;",
      "uniform float ui_ab = 1.;",
      "uniform float ui_ab = 1 ;",
      "uniform float ui_ab = 1.5.5;",
      "uniform float ui_ab = 1\r;",
      "uniform float ui_ab = 1;\rtext",
      "uniform float ui_ab = 1; text\r\r",
      "uniform float ui_ab = 1;\r",
      "uniform\tfloat\tui_ab\t=\t1;\t//\tdesc",
      "uniformfloat ui_ab = 1;",
      "uniform floatx ui_ab = 1;",
      "uniform float ui_ab  =  7;  //  spaced  ",
      "// uniform float ui_ab = 1;",
      "uniform float ui_ab = 1",
      "",
  };
  for (const char *line : lines) {
    expectSameReading(line);
  }
}

TEST(ShaderParameterLine, GeneratedLinesReadAsTheExpression)
{
  // Each line takes one choice per part of a declaration, near misses included.
  const std::vector<std::vector<std::string>> parts = {
      {"", " ", "\t"},
      {"uniform", "uniforms", ""},
      {" ", "  ", "", "\r"},
      {"float", "int", "bool", "vec3"},
      {" ", "", "\t "},
      {"ui_ab", "ui_a", "ui_1a", "ui_a_1", "ab", "ui_ab;"},
      {" ", ""},
      {"=", "", "=="},
      {" ", "", " \r"},
      {"1", "12", "-3", "1.5", "1,5", "true", "false", "-", "1;2", "1.", "", "truex", "1\r2"},
      {"", " ", "\r", " x"},
      {";", "", ";;"},
      {"", " ", "//", "///", " // ", "\r"},
      {"", "desc", "a\\nb", "x\ry", "/x"},
      {"", "\r", " ", "\r\r"},
  };
  // The fixed seed brings a failing line up again on the next run.
  std::mt19937 random(7);
  int declarations = 0;
  for (int k = 0; k < 6000; ++k) {
    std::string line;
    for (const auto &choices : parts) {
      // The first choice (a well-formed part) half of the time.
      std::uniform_int_distribution<size_t> pick(0, 2 * choices.size() - 1);
      // With three choices the draw is 0 to 5: 0, 1 and 2 all give the first choice, while 3, 4
      // and 5 give index 0, 1 and 2.
      const size_t c = pick(random);
      line += choices[c < choices.size() ? 0 : c - choices.size()];
    }
    declarations += expectSameReading(line) ? 1 : 0;
  }
  // Guards against a run in which nearly all lines are rejected and the parts are hardly ever
  // compared.
  EXPECT_GT(declarations, 200);
}

TEST(ShaderParameterLine, LongLinesAreReadInLinearTime)
{
  // Lines the expression's matcher takes seconds for or runs out of stack on.
  const std::string digits = "uniform float ui_scale = " + std::string(200000, '1') + "x";
  ShaderParameterLine m;
  EXPECT_FALSE(matchShaderParameterLine(digits, m));
  const std::string text = "uniform float ui_scale = 1; " + std::string(200000, 'd');
  ASSERT_TRUE(matchShaderParameterLine(text, m));
  // The space after the semicolon is skipped and does not count towards the description.
  EXPECT_EQ(m.description.size(), 200000u);
}

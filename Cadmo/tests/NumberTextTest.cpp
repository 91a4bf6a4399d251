// Numbers in text read by the C locale's rules: the same results as strtod in
// the C locale, also while the process runs with a comma-decimal locale.
#include "Cadmo/CppHelpers/NumberText.h"

#include "CommaLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using Cadmo::CppHelpers::parseNumber;
using Cadmo::CppHelpers::readNumber;
using Cadmo::CppHelpers::writeFixed;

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

TEST(NumberText, ASoleNumberHasNothingButBlanksAroundIt)
{
  struct Case
  {
    const char *text;
    bool sole;
    double value;
    const char *kept; // the text without its blanks
  } cases[] = {{" 0.25\t", true, 0.25, "0.25"}, {"-3", true, -3.0, "-3"},     {"1e400", true, HUGE_VAL, "1e400"},
               {"0.2mm", false, 0.0, "0.2mm"},   {"1 2", false, 0.0, "1 2"}, {"  ", false, 0.0, ""},
               {"", false, 0.0, ""},             {"yes", false, 0.0, "yes"}};
  for (const Case &c : cases) {
    double value = 0.0;
    std::string_view digits;
    EXPECT_EQ(Cadmo::CppHelpers::readWholeNumber(c.text, value, &digits), c.sole) << c.text;
    if (c.sole) {
      EXPECT_EQ(std::string(digits), c.kept) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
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

extern const char *const zzSourceDir;

namespace {

bool isNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The positions in 'code' of calls of the function 'name' (the name as a whole
// word followed by an opening bracket): the bracket's position.
std::vector<size_t> callsOf(const std::string &code, const std::string &name)
{
  std::vector<size_t> calls;
  for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
    if ((at > 0 && isNamePart(code[at - 1])) || (at + name.size() < code.size() && isNamePart(code[at + name.size()]))) {
      continue;
    }
    size_t p = at + name.size();
    while (p < code.size() && std::isspace(static_cast<unsigned char>(code[p]))) {
      ++p;
    }
    if (p < code.size() && code[p] == '(') {
      calls.push_back(p);
    }
  }
  return calls;
}

} // namespace

// Every reader of the project's own code goes through the functions above: no
// source outside third-party code calls strtod, strtof, strtold, atof,
// std::stod, std::stof or std::stold, or a scanf function with a
// floating-point conversion. Only this file does, to compare with them.
TEST(NumberText, NoSourceReadsNumbersThroughTheCLibrary)
{
  namespace fs = std::filesystem;
  const fs::path root = zzSourceDir;
  const std::set<std::string> extensions = {".c", ".cc", ".cpp", ".h", ".hpp", ".inl"};
  const std::set<std::string> notOurs = {"third_party", ".git", ".venv", ".deps", ".ci"};
  // A conversion of a scanf format that reads a floating-point number.
  const std::regex floatConversion(R"(%[-*0-9]*[lLhjzt]*[aAeEfFgG])");
  const fs::path self = fs::path(__FILE__).filename();
  std::vector<std::string> found;
  size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it.depth() == 0 && it->is_directory() && (notOurs.count(name) != 0 || name.rfind("build", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || extensions.count(it->path().extension().string()) == 0 ||
        it->path().filename() == self) {
      continue;
    }
    ++files;
    // The text without its line comments.
    std::ifstream in(it->path(), std::ios::binary);
    std::string code, line;
    while (std::getline(in, line)) {
      code += line.substr(0, line.find("//")) + "\n";
    }
    const std::string where = fs::relative(it->path(), root).string() + ": ";
    for (const char *function : {"strtod", "strtof", "strtold", "atof", "stod", "stof", "stold"}) {
      if (!callsOf(code, function).empty()) {
        found.push_back(where + function);
      }
    }
    for (const char *function : {"scanf", "sscanf", "fscanf", "vscanf", "vsscanf", "vfscanf"}) {
      for (size_t open : callsOf(code, function)) {
        const std::string arguments = code.substr(open, code.find(';', open) - open);
        if (std::regex_search(arguments, floatConversion)) {
          found.push_back(where + function + arguments.substr(0, 60));
        }
      }
    }
  }
  EXPECT_GT(files, 100u) << "the sources were not found under " << root;
  EXPECT_TRUE(found.empty()) << [&found] {
    std::ostringstream os;
    for (const std::string &f : found) {
      os << f << "\n";
    }
    return os.str();
  }();
}

// writeFixed against snprintf's "%.*f" for every digit count: exact ties
// (which round to even), values next to them, negative zero and tiny values,
// subnormals, the bounds of the exact path, the largest numbers, infinities,
// not-a-number, and random values of every magnitude; then buffers too short.
TEST(NumberText, WritesFixedDecimalsAsPrintf)
{
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.0625, 0.125, 0.0005, 0.0015, -0.0625,
                                1e-7, -1e-7, 2.5e-10, 0.1 + 0.2, 123456.7895, -99.9995, 4.9e-324, -2.2e-308,
                                9007199254740993.0, 1e15, 9.0e9, 9.0e12, 8.999999999e9, 1e18, -1e19, 1e300,
                                -1.7976931348623157e308, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::nan(""), -std::nan("")};
  // Exact ties at each digit count and their neighbours.
  for (int d = 0; d <= 9; ++d) {
    for (double k : {1.0, 3.0, 5.0, 7.0, 1001.0, 123457.0}) {
      const double tie = k * 0.5 / std::pow(2.0, d);
      values.insert(values.end(), {tie, -tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)});
    }
  }
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> exponent(-12.0, 20.0);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(unit(random) * std::pow(10.0, exponent(random)));
    // Millimetres on a bed, as the writer prints them.
    values.push_back(std::round(unit(random) * 3e8) / 1e6 + unit(random) * 1e-9);
  }
  int differing = 0;
  std::string first;
  for (double v : values) {
    for (int d = 0; d <= 9; ++d) {
      char expected[512], written[512];
      const int n = std::snprintf(expected, sizeof(expected), "%.*f", d, v);
      const size_t length = writeFixed(v, d, written, sizeof(written));
      if (std::string(written, length) != std::string(expected, size_t(std::min(n, 511)))) {
        if (differing++ == 0) {
          char text[64];
          std::snprintf(text, sizeof(text), "%.17g with %d digits", v, d);
          first = text;
        }
      }
    }
  }
  EXPECT_EQ(differing, 0) << "first: " << first;
  // A buffer too short: cut at size - 1 characters.
  for (size_t size : {size_t(1), size_t(4), size_t(8), size_t(40)}) {
    for (double v : {-1234.56789, 1e30}) {
      std::vector<char> expected(size + 1), written(size + 1, 'x');
      const int n = std::snprintf(expected.data(), size, "%.3f", v);
      const size_t length = writeFixed(v, 3, written.data(), size);
      EXPECT_EQ(length, std::min(size_t(n), size - 1)) << v << " in " << size;
      EXPECT_EQ(std::string(written.data(), length), std::string(expected.data(), length)) << v << " in " << size;
    }
  }
}

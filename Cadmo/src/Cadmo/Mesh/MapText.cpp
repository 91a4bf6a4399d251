/*
 * Reads brush map text from a stream one character at a time. The skipping and reading helpers
 * consume the delimiter they stop at, so each call starts just after the last one's end, and end
 * of file comes back as false or -1.
 */
#include "Cadmo/Mesh/MapText.h"

#include "Cadmo/CppHelpers/TextChars.h"

#include <charconv>
#include <cstring>

using Cadmo::CppHelpers::FileStream;

namespace Cadmo {
namespace Mesh {
namespace MapText {

namespace {

using CppHelpers::isBlank;

std::string dropLeadingBlanks(const std::string &s)
{
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) {
    ++i;
  }
  return s.substr(i);
}

} // namespace

bool skipTo(FileStream &s, char c)
{
  for (;;) {
    const int r = s.readChar();
    if (r == -1) {
      return false;
    }
    // The cast lets a delimiter above 127 match where char is signed, since the comparison is with
    // a non-negative int.
    if (r == (unsigned char)c) {
      return true;
    }
  }
}

int skipToAny(FileStream &s, const char *set)
{
  for (;;) {
    const int r = s.readChar();
    if (r == -1) {
      return -1;
    }
    // strchr also finds the set's terminating zero, so without the first test a zero byte in the
    // file would count as a match.
    if (r != 0 && strchr(set, r) != nullptr) {
      return r;
    }
  }
}

bool readUntil(FileStream &s, char c, std::string &out)
{
  out.clear();
  for (;;) {
    const int r = s.readChar();
    if (r == -1) {
      return false;
    }
    if (r == (unsigned char)c) {
      return true;
    }
    out.push_back(char(r));
  }
}

bool readKeyValue(FileStream &s, std::string &key, std::string &value)
{
  if (!readUntil(s, '"', key) || !skipTo(s, '"') || !readUntil(s, '"', value)) {
    return false;
  }
  key = dropLeadingBlanks(key);
  value = dropLeadingBlanks(value);
  return true;
}

void parseOrigin(const std::string &text, v3f &origin)
{
  const char *p = text.data();
  const char *end = p + text.size();
  for (int k = 0; k < 3; ++k) {
    while (p < end && isBlank(*p)) {
      ++p;
    }
    if (p < end && *p == '+') {
      ++p; // "%f" accepts a leading plus
    }
    float v;
    const std::from_chars_result r = std::from_chars(p, end, v);
    // Stops at the first thing that is not a number: "16 +8 x" sets 16 and 8 and leaves the third
    // component alone.
    if (r.ec != std::errc()) {
      return;
    }
    origin.data()[k] = v;
    p = r.ptr;
  }
}

bool skipBlock(FileStream &s)
{
  int depth = 1;
  while (depth > 0) {
    const int c = skipToAny(s, "{}");
    if (c == -1) {
      return false;
    }
    // After the opening brace, "{ } }" takes the depth through 2, 1 and 0.
    depth += c == '{' ? 1 : -1;
  }
  return true;
}

} // namespace MapText
} // namespace Mesh
} // namespace Cadmo

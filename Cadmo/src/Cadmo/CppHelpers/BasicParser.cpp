/*
 * Splits a FileStream into tokens by reading one character too many and pushing it back. Each
 * reader first calls skipBlanks, which leaves the first non-blank character waiting, and stops in
 * front of the character that ends its token. Text tokens share one buffer, so readFloat
 * overwrites what an earlier readString returned.
 */
#include "Cadmo/CppHelpers/BasicParser.h"

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"

#include "Cadmo/Errors/Fatal.h"

#include <cstdlib>
#include <cstring>

namespace Cadmo {
namespace CppHelpers {

namespace {

// The characters a number token may hold.
const char FloatChars[] = "0123456789.-+e";

} // namespace

BasicParser::BasicParser(FileStream &stream, bool lineEnds)
  : m_LineEnds(lineEnds), m_Stream(stream), m_Buffer(StringBufferSize)
{
  m_Buffer[0] = '\0';
}

BasicParser::~BasicParser()
{
  m_Stream.close();
}

void BasicParser::tokenTooLong()
{
  throw Errors::Fatal("Cadmo::CppHelpers::BasicParser - token longer than %d characters in '%s'",
                      StringBufferSize - 1, m_Stream.path().c_str());
}

bool BasicParser::skipBlanks()
{
  if (m_Stream.eof()) {
    return false;
  }
  for (;;) {
    int c = m_Stream.readChar();
    if (c == -1) {
      return false;
    }
    if (c == ' ' || c == '\t' || c == '\r' || (c == '\n' && m_LineEnds)) {
      continue;
    }
    // Pushed back so that the caller reads it as the first character of its token.
    m_Stream.unreadChar(c);
    return true;
  }
}

int BasicParser::readChar(bool consume)
{
  if (!skipBlanks()) {
    return -1;
  }
  int c = m_Stream.readChar();
  if (!consume) {
    m_Stream.unreadChar(c);
  }
  return c;
}

float BasicParser::readFloat()
{
  // By the C locale's rules, whatever the process locale.
  return float(parseNumber(readString(nullptr, FloatChars)));
}

int32_t BasicParser::readInt()
{
  if (!skipBlanks()) {
    throw Errors::Fatal("Cadmo::CppHelpers::BasicParser - integer expected at the end of '%s'",
                        m_Stream.path().c_str());
  }
  uint32_t value = 0;
  int32_t sign = 1;
  bool first = true;
  for (;;) {
    int c = m_Stream.readChar();
    if (c == -1) {
      break;
    }
    if (first && c == '-') {
      sign = -1;
    } else if (first && c == '+') {
      // skipped
    } else if (c >= '0' && c <= '9') {
      // Unsigned arithmetic wraps instead of overflowing, which also lets "-2147483648" through:
      // 2147483648 times the wrapped sign is again 2147483648, the bit pattern of the lowest
      // int32_t.
      value = value * 10u + uint32_t(c - '0');
    } else {
      m_Stream.unreadChar(c);
      break;
    }
    first = false;
  }
  return int32_t(uint32_t(sign) * value);
}

const char *BasicParser::readString(const char *stop, const char *allowed)
{
  char *buf = m_Buffer.raw();
  buf[0] = '\0';
  if (!skipBlanks()) {
    return buf;
  }
  int pos = 0;
  for (;;) {
    int c = m_Stream.readChar();
    if (c == -1) {
      break;
    }
    bool ends;
    if (stop != nullptr) {
      // strchr also finds the terminating zero of its list, so a zero byte needs its own test:
      // here it is part of the token, with 'allowed' it ends it. Blanks inside a token are kept
      // when 'stop' is given.
      ends = c != 0 && strchr(stop, c) != nullptr;
    } else if (allowed != nullptr) {
      ends = c == 0 || strchr(allowed, c) == nullptr;
    } else {
      ends = isBlank(char(c));
    }
    if (ends) {
      m_Stream.unreadChar(c);
      break;
    }
    // Leaves room for the terminating zero: character 1024 throws.
    if (pos >= StringBufferSize - 1) {
      tokenTooLong();
    }
    buf[pos++] = char(c);
  }
  buf[pos] = '\0';
  return buf;
}

} // namespace CppHelpers
} // namespace Cadmo

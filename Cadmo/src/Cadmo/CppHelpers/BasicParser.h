// Cadmo::CppHelpers::BasicParser: reads blank-separated tokens (floats,
// integers, strings, single characters) from a FileStream. The grammar of each
// format belongs to its reader; this gives only the primitives.
// Blanks are space, tab, carriage return and line feed; in line mode (lineEnds
// false) a line feed is not skipped, so line-oriented readers see each end.
#pragma once

#include "Cadmo/CppHelpers/FileStream.h"
#include "Cadmo/Memory/Array.h"

#include <cstdint>

namespace Cadmo {
namespace CppHelpers {

class BasicParser
{
public:
  // Token buffer size: tokens hold at most StringBufferSize - 1 characters.
  static constexpr int StringBufferSize = 1024;

  // 'stream' is owned by the caller and must outlive the parser.
  // lineEnds true: line feeds count as blanks when skipping.
  BasicParser(FileStream &stream, bool lineEnds);
  // Closes the stream's file.
  ~BasicParser();

  BasicParser(const BasicParser &) = delete;
  BasicParser &operator=(const BasicParser &) = delete;

  // Skips blanks; true when a non-blank character waits, false at the end.
  bool skipBlanks();
  // Skips blanks and returns the next character (-1 at the end); when
  // 'consume' is false the character stays in the stream (a peek).
  int readChar(bool consume = true);
  // The next run of "0123456789.-+e" converted as a number (0 at the end or
  // when nothing converts; a trailing part that does not continue the
  // number is ignored). Upper-case E, "inf" and "nan" end the token.
  float readFloat();
  // The next integer: optional leading sign then decimal digits, stopping at
  // the first other character (left in the stream). Throws Fatal at the end
  // of the file.
  int32_t readInt();
  // The next token, ended by a character of 'stop' when given, else by a
  // character outside 'allowed' when given, else by a blank; the ending
  // character stays in the stream. Returns the parser's buffer, valid until
  // the next read ("" at the end).
  const char *readString(const char *stop = nullptr, const char *allowed = nullptr);

  bool eof() const { return m_Stream.eof(); }
  FileStream &stream() { return m_Stream; }

private:
  [[noreturn]] void tokenTooLong();

  bool m_LineEnds;
  FileStream &m_Stream;
  Memory::Array::Array<char> m_Buffer;
};

} // namespace CppHelpers
} // namespace Cadmo

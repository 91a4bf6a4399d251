// Cadmo::CppHelpers::FileStream: a file read one byte at a time, with one
// character of push-back and an end flag. The token reader of the text mesh
// formats (BasicParser) reads through it.
#pragma once

#include <cstdio>
#include <string>

namespace Cadmo {
namespace CppHelpers {

class FileStream
{
public:
  // Opens 'path' for reading without text translation. Throws Fatal
  // "Cadmo::CppHelpers::FileStream - cannot open '%s'".
  explicit FileStream(const char *path);
  explicit FileStream(const std::string &path) : FileStream(path.c_str()) {}
  // Closes the file unless the parser already did.
  ~FileStream();

  FileStream(const FileStream &) = delete;
  FileStream &operator=(const FileStream &) = delete;

  // The next byte (0..255), or -1 at the end of the file (the end flag is set).
  int readChar()
  {
    int c = m_File ? getc_unlocked(m_File) : EOF;
    if (c == EOF) {
      m_Eof = true;
      return -1;
    }
    return c;
  }
  // Pushes c back (one character); -1 clears the end flag instead.
  void unreadChar(int c)
  {
    if (c == -1) {
      m_Eof = false;
    } else if (m_File) {
      ungetc(c, m_File);
    }
  }
  bool eof() const { return m_Eof; }

  // Closes the file; later reads meet the end. Safe to call twice.
  void close();
  const std::string &path() const { return m_Path; }

private:
  FILE *m_File = nullptr;
  bool m_Eof = false;
  std::string m_Path;
};

} // namespace CppHelpers
} // namespace Cadmo

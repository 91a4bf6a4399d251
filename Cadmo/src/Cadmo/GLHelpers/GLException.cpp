/*
 * Turns a pending OpenGL error into an exception whose printf-style message is formatted at its
 * full length.
 */
#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <cstdio>
#include <iostream>

namespace Cadmo {
namespace GLHelpers {

namespace {

std::string formatText(const char *format, va_list args)
{
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures, on a copy because reading a va_list uses it up. For "%d" with
  // 1282 it returns 4: five bytes are allocated for the terminator, then cut back to 4.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0)
    return std::string();
  std::string text(size_t(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(size_t(n));
  return text;
}

} // namespace

GLException::GLException(const char *format, ...) : Fatal(std::string())
{
  va_list args;
  va_start(args, format);
  m_Text = formatText(format, args);
  va_end(args);
  static_cast<Fatal &>(*this) = Fatal(m_Text);
}

void checkGLError(int line, const char *file)
{
  GLenum error = glGetError();
  if (error == GL_NO_ERROR)
    return;
  std::cerr << "CADMO_GL_CHECK_ERROR failed" << std::endl;
  // The code is printed in decimal: GL_INVALID_OPERATION, 0x0502, appears as 1282.
  throw GLException("Cadmo::GLHelpers - OpenGL error (%d), line %d, file %s", int(error), line,
                    Cadmo::Errors::sourceFile(file));
}

} // namespace GLHelpers
} // namespace Cadmo

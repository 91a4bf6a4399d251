// Cadmo::GLHelpers::GLException: the exception of the GL helper classes, one
// printf-formatted message of at most 4,095 characters, thrown by value; and
// CADMO_GL_CHECK_ERROR, the check that follows groups of OpenGL calls.
#pragma once

#include <cstdarg>

namespace Cadmo {
namespace GLHelpers {

class GLException
{
public:
  static constexpr int MessageSize = 4096;

  explicit GLException(const char *format, ...) __attribute__((format(printf, 2, 3)));

  const char *message() const { return m_Message; }

private:
  char m_Message[MessageSize];
};

// Reads one OpenGL error; when there is one, prints "CADMO_GL_CHECK_ERROR
// failed" and throws "Cadmo::GLHelpers - OpenGL error (%d), line %d, file %s".
void checkGLError(int line, const char *file);

} // namespace GLHelpers
} // namespace Cadmo

#define CADMO_GL_CHECK_ERROR Cadmo::GLHelpers::checkGLError(__LINE__, __FILE__)

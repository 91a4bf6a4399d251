// Cadmo::GLHelpers::GLException: the exception of the GL helper classes and the
// GPU textures, thrown by value. It is a kind of Cadmo::Errors::Fatal, so Python
// and Lua see it as one; its own text is not cut (compile logs can be long),
// while the Fatal part keeps the first 4,095 characters of it.
// CADMO_GL_CHECK_ERROR is the check that follows groups of OpenGL calls.
#pragma once

#include "Cadmo/Errors/Fatal.h"

#include <cstdarg>
#include <string>

namespace Cadmo {
namespace GLHelpers {

class GLException : public Cadmo::Errors::Fatal
{
public:
  // printf rules; the whole formatted text is kept.
  explicit GLException(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // The whole text (the Fatal base holds its first 4,095 characters).
  const char *message() const { return m_Text.c_str(); }
  const std::string &text() const { return m_Text; }

private:
  std::string m_Text;
};

// Reads one OpenGL error; when there is one, prints "CADMO_GL_CHECK_ERROR
// failed" and throws "Cadmo::GLHelpers - OpenGL error (%d), line %d, file %s".
// Only the first pending error is read.
void checkGLError(int line, const char *file);

} // namespace GLHelpers
} // namespace Cadmo

#define CADMO_GL_CHECK_ERROR Cadmo::GLHelpers::checkGLError(__LINE__, __FILE__)

#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <cstdio>
#include <iostream>

namespace Cadmo {
namespace GLHelpers {

GLException::GLException(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  std::vsnprintf(m_Message, sizeof(m_Message), format, args);
  va_end(args);
}

void checkGLError(int line, const char *file)
{
  GLenum error = glGetError();
  if (error == GL_NO_ERROR)
    return;
  std::cerr << "CADMO_GL_CHECK_ERROR failed" << std::endl;
  throw GLException("Cadmo::GLHelpers - OpenGL error (%d), line %d, file %s", int(error), line, file);
}

} // namespace GLHelpers
} // namespace Cadmo

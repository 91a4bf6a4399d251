/*
 * Clears selected buffers of the bound framebuffer, and reads or sets the viewport.
 */
#include "Cadmo/GLHelpers/Screen.h"

#include "glimt/glimt.h"

namespace Cadmo {
namespace GLHelpers {

void clearScreen(unsigned flags, float red, float green, float blue, float alpha, float depth, int stencil)
{
  glClearColor(red, green, blue, alpha);
  glClearDepth(depth);
  glClearStencil(stencil);
  // Flags 5, colour and stencil, give those two OpenGL bits; flags 0 clear nothing. glClear also
  // obeys the scissor box and the write masks in force.
  GLbitfield mask = 0;
  if (flags & CLEAR_COLOR)
    mask |= GL_COLOR_BUFFER_BIT;
  if (flags & CLEAR_DEPTH)
    mask |= GL_DEPTH_BUFFER_BIT;
  if (flags & CLEAR_STENCIL)
    mask |= GL_STENCIL_BUFFER_BIT;
  if (mask != 0)
    glClear(mask);
}

Viewport Viewport::current()
{
  GLint v[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, v);
  return Viewport{v[0], v[1], v[2], v[3]};
}

void Viewport::apply(const Viewport &viewport)
{
  glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
}

} // namespace GLHelpers
} // namespace Cadmo

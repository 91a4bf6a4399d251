// Clearing the bound framebuffer in one call, and restoring a saved viewport.
// Colours and depth as floats in [0, 1]; viewports in pixels.
#pragma once

namespace Cadmo {
namespace GLHelpers {

// Clear flags.
enum ClearFlags : unsigned {
  CLEAR_COLOR = 1,
  CLEAR_DEPTH = 2,
  CLEAR_STENCIL = 4,
};

// Sets the three clear values (always), then clears the buffers whose flags
// are set.
void clearScreen(unsigned flags, float red, float green, float blue, float alpha, float depth, int stencil);

// A saved viewport: x, y, width, height, in the order of glViewport.
struct Viewport
{
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  // The viewport in force now.
  static Viewport current();
  // glViewport with the four numbers.
  static void apply(const Viewport &viewport);
};

} // namespace GLHelpers
} // namespace Cadmo

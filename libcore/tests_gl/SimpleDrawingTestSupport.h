// The context of the simple drawing tests: one headless window layer per
// process (each test runs in a process of its own under CTest), and a helper
// that draws into a small render target and reads it back.
#pragma once

#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/GPUTex/GPUTex.h"

#include <gtest/gtest.h>

namespace simpleDrawingTest {

inline void ensureContext()
{
  static bool started = false;
  if (!started) {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    started = true;
  }
}

class GLTest : public ::testing::Test
{
protected:
  void SetUp() override { ensureContext(); }
};

// Draws into a size x size RGBA target cleared to transparent black.
template <class F>
Cadmo::Memory::Array::Array2D<Cadmo::Math::v4b> drawInto(F draw, unsigned size = 16)
{
  Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4b> rt(size, size);
  rt.bind();
  Cadmo::GLHelpers::Viewport saved = Cadmo::GLHelpers::Viewport::current();
  Cadmo::GLHelpers::Viewport::apply(Cadmo::GLHelpers::Viewport{0, 0, int(size), int(size)});
  Cadmo::GLHelpers::clearScreen(3, 0, 0, 0, 0, 1, 0);
  draw();
  rt.unbind();
  Cadmo::GLHelpers::Viewport::apply(saved);
  Cadmo::Memory::Array::Array2D<Cadmo::Math::v4b> pixels;
  rt.readBack(pixels, 0);
  return pixels;
}

} // namespace simpleDrawingTest

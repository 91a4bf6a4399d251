// Helpers of the renderer tests: a 64 x 64 headless window whose framebuffer
// the renderers draw into, a perspective camera looking down -z at the cube
// [0,10]^3, scenes of brushes, and the window's pixels read back.
#pragma once

#include "GLHelpersTestSupport.h"

#include "CSGTree.h"
#include "engine.h"

#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/Math/Matrix4x4.h"

#include "glimt/glimt.h"

#include <cmath>
#include <vector>

namespace rendererTest {

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;
using Holder = CSGTree::Holder;

constexpr int Side = 64;
constexpr float Near = 1.0f;
constexpr float Far = 100.0f;

// Symmetric perspective of the given vertical field of view (degrees).
inline m4x4f perspective(float fovy, float n = Near, float f = Far)
{
  const float c = 1.0f / std::tan(fovy * 3.14159265f / 360.0f);
  return m4x4f(c, 0, 0, 0, 0, c, 0, 0, 0, 0, (f + n) / (n - f), 2.0f * f * n / (n - f), 0, 0, -1, 0);
}

// The camera at (5, 5, 30) looking down -z, 30 degrees.
inline m4x4f cameraProjection()
{
  return perspective(30.0f);
}
inline m4x4f cameraView()
{
  return Cadmo::Math::translationMatrix(v3f(-5, -5, -30));
}

// The window depth of a world point under the camera.
inline float windowDepth(const v3f &p, const m4x4f &proj = cameraProjection(), const m4x4f &view = cameraView())
{
  const v4f c = (proj * view).mul(v4f(p[0], p[1], p[2], 1.0f));
  return c[2] / c[3] * 0.5f + 0.5f;
}

// The cube [0, s]^3.
inline Holder cube(float s = 10.0f)
{
  return makeBox(s, s, s, false);
}

inline Holder translated(const Holder &h, const v3f &t)
{
  h->setTransform(Cadmo::Math::translationMatrix(t) * h->transform());
  return h;
}

// The window framebuffer cleared to a colour and depth 1, viewport on it.
inline void clearWindow(float r = 0.0f, float g = 0.0f, float b = 0.0f, float a = 1.0f)
{
  glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
  glViewport(0, 0, Side, Side);
  glDepthMask(GL_TRUE);
  glClearColor(r, g, b, a);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

struct WindowPixels
{
  std::vector<v4f> colour;
  std::vector<float> depth;
  const v4f &at(int x, int y) const { return colour[size_t(x + Side * y)]; }
  float depthAt(int x, int y) const { return depth[size_t(x + Side * y)]; }
};

// Rows from the bottom.
inline WindowPixels readWindow()
{
  WindowPixels p;
  p.colour.resize(size_t(Side * Side));
  p.depth.resize(size_t(Side * Side));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, SimpleUI::windowFramebuffer());
  glReadPixels(0, 0, Side, Side, GL_RGBA, GL_FLOAT, p.colour.data());
  glReadPixels(0, 0, Side, Side, GL_DEPTH_COMPONENT, GL_FLOAT, p.depth.data());
  return p;
}

inline bool sameColour(const v4f &a, const v4f &b, float tolerance = 1.0f / 255.0f)
{
  for (int i = 0; i < 4; ++i) {
    if (std::fabs(a[i] - b[i]) > tolerance) {
      return false;
    }
  }
  return true;
}

inline bool viewportIs(int x, int y, int w, int h)
{
  const Cadmo::GLHelpers::Viewport v = Cadmo::GLHelpers::Viewport::current();
  return v.x == x && v.y == y && v.width == w && v.height == h;
}

} // namespace rendererTest

/*
 * Checks how a box becomes a screen rectangle and how that rectangle becomes four clip planes. The
 * helpers build the cameras, and the first plane test feeds a projected rectangle straight back
 * in, so the box that made it must lie inside all four planes. Rectangles hold min x, min y, max
 * x, max y after the division by w; the inverted one, FLT_MAX to -FLT_MAX, stands for an empty
 * box.
 */
#include "ProjectBoxToScreen.h"
#include "ScreenRectToClipPlanes.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using Box = Cadmo::Geometry::AAB<3, float>;
using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

namespace {

// The last row makes w = -z, so a point 2 units in front of the camera is divided by 2. At 90
// degrees and aspect 1, t is 1 and x and y reach that division unscaled.
m4x4f perspective(float fovy, float aspect, float n, float f)
{
  const float t = 1.0f / std::tan(fovy * 0.5f);
  return m4x4f(t / aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, (f + n) / (n - f), 2 * f * n / (n - f), 0, 0, -1, 0);
}

m4x4f ortho(float l, float r, float b, float t, float n, float f)
{
  return m4x4f(2 / (r - l), 0, 0, -(r + l) / (r - l), 0, 2 / (t - b), 0, -(t + b) / (t - b), 0, 0, -2 / (f - n),
               -(f + n) / (f - n), 0, 0, 0, 1);
}

float value(const v4f &plane, const v3f &p)
{
  return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
}

void expectRect(const v4f &r, float x0, float y0, float x1, float y1)
{
  EXPECT_FLOAT_EQ(r[0], x0);
  EXPECT_FLOAT_EQ(r[1], y0);
  EXPECT_FLOAT_EQ(r[2], x1);
  EXPECT_FLOAT_EQ(r[3], y1);
}

} // namespace

TEST(ProjectBoxToScreen, UnitCubeUnderIdentity)
{
  expectRect(projectBoxToScreen(m4x4f::identity(), Box(v3f(-1, -1, -1), v3f(1, 1, 1))), -1, -1, 1, 1);
}

TEST(ProjectBoxToScreen, EmptyAndFlatBoxesGiveTheEmptyRectangle)
{
  // The second box has no depth and the third no width: a zero extent along one axis is enough to
  // count as empty.
  const Box boxes[] = {Box(), Box(v3f(-1, -1, 0), v3f(1, 1, 0)), Box(v3f(0, 0, 0), v3f(0, 1, 1))};
  for (const Box &b : boxes) {
    expectRect(projectBoxToScreen(m4x4f::identity(), b), FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  }
}

TEST(ProjectBoxToScreen, DividesByW)
{
  // A box in front of a perspective camera: its near face is the largest.
  const m4x4f pv = perspective(float(M_PI) / 2, 1.0f, 1.0f, 100.0f) * Cadmo::Math::translationMatrix(v3f(0, 0, -3));
  const v4f r = projectBoxToScreen(pv, Box(v3f(-1, -1, -1), v3f(1, 1, 1)));
  // Near face at distance 2, half size 1, tan(45 deg) = 1.
  expectRect(r, -0.5f, -0.5f, 0.5f, 0.5f);
}

TEST(ProjectBoxToScreen, ABoxReachingBehindTheCameraCoversTheWholeScreen)
{
  const m4x4f proj = perspective(float(M_PI) / 2, 1.0f, 1.0f, 100.0f);
  // The camera sits inside the box, off centre: corners lie behind it.
  const m4x4f pv = proj * Cadmo::Math::translationMatrix(v3f(-0.5f, 0, 0));
  // After the shift x runs from -1.5 to 2.5 and z from -1 to 1, so corners at z = 1 have w = -1.
  // Dividing by that would mirror them to the opposite side.
  expectRect(projectBoxToScreen(pv, Box(v3f(-1, -1, -1), v3f(3, 1, 1))), -1, -1, 1, 1);
  // A corner exactly on the eye plane (w = 0).
  expectRect(projectBoxToScreen(proj, Box(v3f(-1, -1, -2), v3f(1, 1, 0))), -1, -1, 1, 1);
}

TEST(ScreenRectToClipPlanes, KeepTheBoxAndCutTheRest)
{
  const struct Case
  {
    const char *name;
    m4x4f proj;
    float zNear, zFar;
  } cases[] = {
      {"perspective", perspective(1.0f, 1.5f, 0.5f, 50.0f), 0.5f, 50.0f},
      {"orthographic", ortho(-4, 4, -3, 3, 0.5f, 50.0f), 1.0f, 1.0f},
  };
  const m4x4f view = Cadmo::Math::translationMatrix(v3f(0.3f, -0.2f, -6.0f));
  const Box box(v3f(-1, -0.5f, -1), v3f(1.5f, 1, 0.5f));
  for (const Case &c : cases) {
    const m4x4f pv = c.proj * view;
    const v4f rect = projectBoxToScreen(pv, box);
    v4f planes[4];
    screenRectToClipPlanes(c.zNear, c.zFar, pv, rect, planes);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(std::sqrt(planes[i][0] * planes[i][0] + planes[i][1] * planes[i][1] + planes[i][2] * planes[i][2]),
                  1.0f, 1e-5f)
          << c.name;
    }
    // Every corner and the centre of the box are inside (within rounding).
    for (int k = 0; k < 9; ++k) {
      // Bits 0, 1 and 2 of k choose the max side in x, y and z: k = 5 is max x, min y, max z.
      const v3f p = k == 8 ? v3f(0.25f, 0.25f, -0.25f)
                           : v3f((k & 1) ? box.maxs[0] : box.mins[0], (k & 2) ? box.maxs[1] : box.mins[1],
                                 (k & 4) ? box.maxs[2] : box.mins[2]);
      for (int i = 0; i < 4; ++i) {
        // The rectangle touches the box, so its outermost corners sit on a plane and may round to
        // just below zero.
        EXPECT_GE(value(planes[i], p), -1e-4f) << c.name << " point " << k << " plane " << i;
      }
    }
    // Points beyond each side are cut by that side's plane: left, right, top, bottom.
    const v3f outside[4] = {v3f(-5, 0.25f, 0), v3f(6, 0.25f, 0), v3f(0.25f, 5, 0), v3f(0.25f, -5, 0)};
    for (int i = 0; i < 4; ++i) {
      EXPECT_LT(value(planes[i], outside[i]), 0.0f) << c.name << " plane " << i;
    }
  }
}

TEST(ScreenRectToClipPlanes, SingularViewIsFatal)
{
  m4x4f flat = m4x4f::identity();
  // A zero on the diagonal flattens z, so the determinant is 0 and there is no inverse.
  flat[10] = 0.0f;
  v4f planes[4];
  try {
    screenRectToClipPlanes(1, 1, flat, v4f(-1, -1, 1, 1), planes);
    FAIL() << "no error";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_STREQ(e.message(), "Matrix4x4::inverse - nul determinant");
  }
}

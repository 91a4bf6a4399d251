// The shading parameters' defaults and checks, and the rotation that turns
// the z axis onto a direction (the surface marker's frame).
#include "AlignVectorMatrix.h"
#include "ShadingParameters.h"

#include "Cadmo/Math/Random.h"

#include <gtest/gtest.h>

#include <cmath>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;

TEST(ShadingParameters, Defaults)
{
  const ShadingParameters s;
  EXPECT_FALSE(s.m_ViewAll);
  EXPECT_EQ(s.m_BackgroundColour, v3f(0.5f, 0.5f, 0.5f));
  // ASSERT ends the test on a wrong size, before the loop below indexes up to 255.
  ASSERT_EQ(s.m_BrushColours.size(), 256u);
  for (int i : {0, 17, 255}) {
    EXPECT_EQ(s.m_BrushColours[size_t(i)], Cadmo::Math::randomPointTable(i));
  }
  for (const v3f &p : s.m_LightPositions) {
    EXPECT_EQ(p, v3f(0, 0, 0));
  }
}

TEST(ShadingParameters, StoresBrushesAndLightsUnclamped)
{
  ShadingParameters s;
  // 255 and 2 are the last valid indexes. Colour components outside 0 to 1 must come back as
  // given.
  s.setBrushColor(255, 2.0f, -1.0f, 0.5f);
  EXPECT_EQ(s.m_BrushColours[255], v3f(2.0f, -1.0f, 0.5f));
  s.setLight(2, v3f(1, 2, 3), v3f(0.1f, 0.2f, 0.3f), 7.0f);
  EXPECT_EQ(s.m_LightPositions[2], v3f(1, 2, 3));
  EXPECT_EQ(s.m_LightColours[2], v3f(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(s.m_LightSpecExps[2], 7.0f);
}

TEST(ShadingParametersDeathTest, BrushAndLightOutOfRangeEndTheProcess)
{
  ShadingParameters s;
  // EXPECT_EXIT runs the call in a child process, so s stays usable here for the next check. Exit
  // code and stderr message must both match; 256, -1 and 3 lie just outside the ranges.
  EXPECT_EXIT(s.setBrushColor(256, 0, 0, 0), testing::ExitedWithCode(255),
              "ASSERT FAILED.*brush >= 0 && brush < MAX_NUMBER_OF_BRUSHES");
  EXPECT_EXIT(s.setBrushColor(-1, 0, 0, 0), testing::ExitedWithCode(255), "ASSERT FAILED");
  EXPECT_EXIT(s.setLight(3, v3f(), v3f(), 1.0f), testing::ExitedWithCode(255),
              "ASSERT FAILED.*light >= 0 && light < 3");
}

TEST(AlignVectorMatrix, TurnsZOntoTheDirection)
{
  // Lengths other than 1 show that only the direction counts: (0, -2, 0) must give (0, -1, 0). The
  // last one is a mere 1e-4 off the z axis and must still be turned.
  const v3f directions[] = {v3f(1, 0, 0), v3f(0, -2, 0), v3f(1, 2, 3), v3f(-0.3f, 0.1f, -5), v3f(1e-4f, 0, 1)};
  for (const v3f &v : directions) {
    const m4x4f m = alignVectorMatrix(v);
    const v3f z = m.mulVector(v3f(0, 0, 1));
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(z[a], v[a] / len, 1e-5) << a;
    }
    // A rotation: orthonormal columns, determinant 1, no translation.
    EXPECT_NEAR(m.det(), 1.0f, 1e-5);
    const v3f x = m.mulVector(v3f(1, 0, 0));
    const v3f y = m.mulVector(v3f(0, 1, 0));
    EXPECT_NEAR(x[0] * y[0] + x[1] * y[1] + x[2] * y[2], 0.0f, 1e-5);
    EXPECT_NEAR(x[0] * z[0] + x[1] * z[1] + x[2] * z[2], 0.0f, 1e-5);
    EXPECT_EQ(m.mulPoint(v3f(0, 0, 0)), v3f(0, 0, 0));
  }
}

TEST(AlignVectorMatrix, IdentityAlongTheZAxisAndForNull)
{
  // Sideways parts of 9e-6 count as lying on the axis, while the 1e-4 in the test above does not.
  // The null vector has no length to divide by and gives the identity too.
  for (const v3f &v : {v3f(0, 0, 1), v3f(0, 0, -3), v3f(9e-6f, -9e-6f, 1), v3f(0, 0, 0)}) {
    EXPECT_EQ(alignVectorMatrix(v), m4x4f::identity());
  }
}

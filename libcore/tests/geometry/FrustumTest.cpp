/*
 * Checks what Frustum derives from a projection matrix: whether it is orthographic, the box it
 * covers, and its near and far distances. A Frustum keeps the kind beside the matrix;
 * setProjection refreshes both, while a change through projection() needs updateProjectionKind
 * afterwards. The static forms answer for a given matrix without an object.
 */
#include "geometry/Frustum.h"

#include <gtest/gtest.h>

namespace {

m4x4f perspective(float n, float f)
{
  // Symmetric frustum, 90 degrees.
  return m4x4f(1, 0, 0, 0,
               0, 1, 0, 0,
               0, 0, -(f + n) / (f - n), -2 * f * n / (f - n),
               0, 0, -1, 0);
}

} // namespace

TEST(Frustum, Orthographic)
{
  Frustum fr;
  fr.setProjection(Cadmo::Math::orthoMatrix(-2.0f, 2.0f, -1.0f, 1.0f, 1.0f, 10.0f));
  EXPECT_TRUE(fr.isOrthographic());
  auto box = fr.orthoBox();
  EXPECT_NEAR(box.mins.x(), -2, 1e-5);
  EXPECT_NEAR(box.mins.y(), -1, 1e-5);
  // The camera looks along negative z, so mins holds the near plane at -1 and maxs the far one at
  // -10: in z, mins is the larger.
  EXPECT_NEAR(box.mins.z(), -1, 1e-5);
  EXPECT_NEAR(box.maxs.x(), 2, 1e-5);
  EXPECT_NEAR(box.maxs.y(), 1, 1e-5);
  EXPECT_NEAR(box.maxs.z(), -10, 1e-5);
  float n = 0, f = 0;
  fr.nearFar(n, f);
  // An orthographic projection yields 1 for both distances, not its planes 1 and 10.
  EXPECT_EQ(n, 1.0f);
  EXPECT_EQ(f, 1.0f);
}

TEST(Frustum, Perspective)
{
  Frustum fr;
  fr.setProjection(perspective(0.5f, 100.0f));
  EXPECT_FALSE(fr.isOrthographic());
  float n = 0, f = 0;
  fr.nearFar(n, f);
  EXPECT_NEAR(n, 0.5f, 1e-4);
  // The far distance hangs on how little 100.5 / 99.5 differs from 1, so float rounding moves it
  // more than the near one; hence the wider tolerance.
  EXPECT_NEAR(f, 100.0f, 0.05);
  EXPECT_EXIT(fr.orthoBox(), ::testing::ExitedWithCode(255), "ASSERT FAILED.*mat.at\\(2, 3\\) == 0.0f");
}

TEST(Frustum, ProjectionKind)
{
  Frustum fr;
  m4x4f m = m4x4f::identity();
  m.at(2, 3) = 0.5f;
  fr.setProjection(m);
  // The two tests differ: 0.5 still counts as orthographic here, but orthoBox demands exactly 0.
  EXPECT_TRUE(fr.isOrthographic());
  EXPECT_EXIT(fr.orthoBox(), ::testing::ExitedWithCode(255), "ASSERT FAILED");

  // Changing the stored projection in place, then updating the kind.
  fr.projection() = perspective(1.0f, 10.0f);
  EXPECT_TRUE(fr.isOrthographic());
  fr.updateProjectionKind();
  EXPECT_FALSE(fr.isOrthographic());

  m4x4f nanM = m4x4f::identity();
  nanM.at(2, 3) = std::nanf("");
  fr.setProjection(nanM);
  EXPECT_TRUE(fr.isOrthographic());

  fr.setView(m4x4f::identity());
  EXPECT_EQ(fr.view().at(3, 3), 1.0f);
}

TEST(Frustum, QuestionsAboutAnyProjection)
{
  const m4x4f ortho = Cadmo::Math::orthoMatrix(-2.0f, 2.0f, -1.0f, 1.0f, 1.0f, 10.0f);
  Frustum fr;
  fr.setProjection(ortho);
  const auto box = Frustum::orthoBox(ortho);
  EXPECT_EQ(box.mins, fr.orthoBox().mins);
  EXPECT_EQ(box.maxs, fr.orthoBox().maxs);
  float n = 0, f = 0;
  Frustum::nearFar(perspective(0.5f, 100.0f), n, f);
  EXPECT_NEAR(n, 0.5f, 1e-4);
  EXPECT_NEAR(f, 100.0f, 0.05);
  Frustum::nearFar(ortho, n, f);
  EXPECT_EQ(n, 1.0f);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EXIT(Frustum::orthoBox(perspective(0.5f, 100.0f)), ::testing::ExitedWithCode(255),
              "mat.at\\(2, 3\\) == 0.0f");
}

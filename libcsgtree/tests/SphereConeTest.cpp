/*
 * Checks the sphere and cone nodes of diameter 1: their texts and boxes, what a clone keeps, and
 * which pairs of transforms count as the same shape. Many of the equivalence checks multiply a
 * turn, shift or mirror onto the left of a scale, so the change acts on the already scaled shape.
 * The tessellation factor is static state shared by the whole process, so the test that changes it
 * has to put it back.
 */
#include "CSGTree_cone.h"
#include "CSGTree_sphere.h"
#include "TestBoxes.h"

#include "Cadmo/Math/Quaternion.h"

#include <gtest/gtest.h>

#include <cmath>

using Cadmo::Math::m4x4f;
using Cadmo::Math::scaleMatrix;
using Cadmo::Math::translationMatrix;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;

namespace {

m4x4f rotation(v3f axis, float degrees)
{
  return Cadmo::Math::Quaternion::fromAxisAngle(axis, degrees * 3.14159265f / 180.0f).toMatrix();
}

} // namespace

TEST(Sphere, TextsAndBox)
{
  CSGTree_sphere s;
  EXPECT_EQ(s.typeTag(), "<sphere>");
  EXPECT_EQ(s.toString(), "sphere,0.5");
  EXPECT_TRUE(s.isPrimitive());
  EXPECT_EQ(s.hash(), "");
  EXPECT_TRUE(s.cachedMesh().isNull());
  expectBox(s.bbox(), v3f(-0.5f, -0.5f, -0.5f), v3f(0.5f, 0.5f, 0.5f));
  // The scale acts first, then the shift: x runs from -0.5 * 4 + 1 = -1 to 0.5 * 4 + 1 = 3, while
  // y and z stay at -2 to 2.
  s.setTransform(translationMatrix(v3f(1, 0, 0)) * scaleMatrix(v3f(4, 4, 4)));
  expectBox(s.bbox(), v3f(-1, -2, -2), v3f(3, 2, 2));
  Holder c(s.clone());
  EXPECT_EQ(c->transform(), s.transform());
  EXPECT_EQ(c->typeTag(), "<sphere>");
  EXPECT_FALSE(c->uniqueId() == s.uniqueId());
}

TEST(Cone, TextsAndBox)
{
  // The ratio is top over bottom radius: 0.5 * 0.5 gives the 0.25 in the text, and ratio 0 gives a
  // pointed cone.
  CSGTree_cone half(0.5f);
  EXPECT_EQ(half.toString(), "cone,0.5,0.25,1");
  CSGTree_cone point(0.0f);
  EXPECT_EQ(point.toString(), "cone,0.5,0,1");
  EXPECT_EQ(point.typeTag(), "<cone>");
  EXPECT_EQ(point.hash(), "");
  half.setTransform(scaleMatrix(v3f(2, 2, 3)));
  // The box is the tessellated mesh's: asking for it tessellates the cone.
  expectBox(half.bbox(), v3f(-1, -1, 0), v3f(1, 1, 3));
  // Holds only because bbox() ran above; the hash is likewise empty until a mesh exists, as the
  // untouched pointed cone shows.
  EXPECT_FALSE(half.cachedMesh().isNull());
  EXPECT_NE(half.hash(), "");
  Holder c(half.clone());
  const CSGTree_cone *copy = dynamic_cast<const CSGTree_cone *>(c.raw());
  ASSERT_NE(copy, nullptr);
  EXPECT_FLOAT_EQ(copy->ratio(), 0.5f);
  EXPECT_EQ(c->transform(), half.transform());
}

TEST(ConeDeathTest, RatioOutOfRange)
{
  // The constructor ends the process, so the check runs in a child process and matches the
  // assertion text on its stderr.
  EXPECT_EXIT(CSGTree_cone(1.5f), ::testing::ExitedWithCode(255), "m_RTopOverBottomRatio <= 1.0f");
  EXPECT_EXIT(CSGTree_cone(-0.1f), ::testing::ExitedWithCode(255), "m_RTopOverBottomRatio >= 0.0f");
}

TEST(Sphere, EquivalentTransforms)
{
  CSGTree_sphere s;
  const m4x4f s2 = scaleMatrix(v3f(2, 2, 2));
  for (v3f axis : {v3f(1, 0, 0), v3f(0, 1, 0), v3f(0, 0, 1), v3f(1, 2, 3)}) {
    EXPECT_TRUE(s.equivalentTransforms(s2, rotation(axis, 30.0f) * s2));
  }
  // The same three lengths on different axes are not enough: the long axis is z in one and y in
  // the other.
  EXPECT_FALSE(s.equivalentTransforms(scaleMatrix(v3f(2, 2, 3)), scaleMatrix(v3f(2, 3, 2))));
  // Shifts are compared with a tolerance: at this scale 0.05 is too far and 0.01 still passes.
  EXPECT_FALSE(s.equivalentTransforms(s2, translationMatrix(v3f(0.05f, 0, 0)) * s2));
  EXPECT_TRUE(s.equivalentTransforms(s2, translationMatrix(v3f(0.01f, 0, 0)) * s2));
  // Axes of unequal lengths must keep their directions (a half turn keeps
  // them, a quarter turn about the long axis already does not count).
  const m4x4f e = scaleMatrix(v3f(1, 1, 3));
  EXPECT_TRUE(s.equivalentTransforms(e, rotation(v3f(0, 0, 1), 180.0f) * e));
  EXPECT_FALSE(s.equivalentTransforms(e, rotation(v3f(0, 0, 1), 40.0f) * e));
  EXPECT_FALSE(s.equivalentTransforms(e, rotation(v3f(1, 0, 0), 40.0f) * e));
  // A zero-length axis has no direction to compare, so even two identical matrices are refused.
  EXPECT_FALSE(s.equivalentTransforms(scaleMatrix(v3f(0, 1, 2)), scaleMatrix(v3f(0, 1, 2))));
}

TEST(Cone, EquivalentTransforms)
{
  CSGTree_cone c(0.5f);
  const m4x4f m = scaleMatrix(v3f(2, 2, 3));
  // With equal x and y scales the cone is round, so any turn about its own axis leaves it
  // unchanged.
  EXPECT_TRUE(c.equivalentTransforms(m, rotation(v3f(0, 0, 1), 75.0f) * m));
  // Mirroring z moves the wide end to the top, which a cone, unlike a sphere, does not survive.
  EXPECT_FALSE(c.equivalentTransforms(m, scaleMatrix(v3f(1, 1, -1)) * m));
  EXPECT_FALSE(c.equivalentTransforms(m, rotation(v3f(1, 0, 0), 10.0f) * m));
  const m4x4f oval = scaleMatrix(v3f(2, 1, 3));
  EXPECT_FALSE(c.equivalentTransforms(oval, rotation(v3f(0, 0, 1), 30.0f) * oval));
  // An oval base maps onto itself after a half turn, but not after the 30 degrees above.
  EXPECT_TRUE(c.equivalentTransforms(oval, rotation(v3f(0, 0, 1), 180.0f) * oval));
  EXPECT_FALSE(c.equivalentTransforms(m, translationMatrix(v3f(0, 0, 0.05f)) * m));
}

TEST(Tessellated, FactorIsProcessWide)
{
  EXPECT_FLOAT_EQ(CSGTree_tessellated::tessellationFactor(), 1.0f);
  CSGTree_tessellated::setTessellationFactor(2.0f);
  EXPECT_FLOAT_EQ(CSGTree_tessellated::tessellationFactor(), 2.0f);
  // Later tests in the same process would otherwise tessellate with factor 2.
  CSGTree_tessellated::setTessellationFactor(1.0f);
}

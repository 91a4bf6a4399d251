// The insertion program: the depth slab of a pass, depths clamped into the
// primitive's region along the view ray, rays that miss the region, and the
// order of records with equal keys.
#include "HashbufferDexelTestSupport.h"

#include <cmath>

using namespace hashbufferDexelTest;

namespace {

// The stored depth of world height z under the tight-box view of [0,10]^3.
uint32_t depthAt(float z)
{
  const double clip = double(z) / 6.0 - 10.0 / 12.0;
  return uint32_t((1.0 - clip) / 2.0 * double((1u << 24) - 1));
}

bool near(uint32_t a, uint32_t b)
{
  return (a > b ? a - b : b - a) <= 2;
}

Holder cube()
{
  return boxLeaf(box(0, 0, 0, 10, 10, 10));
}

} // namespace

TEST(DexelInsertion, OnlyFragmentsInsideTheSlabAreInserted)
{
  GL_CHILD([] {
    TestProcessor p;
    setUp(p, cube());
    // Clip z of the cube's faces: -5/6 (z 0) and 5/6 (z 10).
    ASSERT_TRUE(p.pass(-1.0f, 0.0f));
    for (const auto &l : walk(p)) {
      ASSERT_EQ(l.size(), 1u);
      EXPECT_TRUE(near(l[0].depth, depthAt(0.0f)));
    }
    ASSERT_TRUE(p.pass(0.0f, 1.0f));
    for (const auto &l : walk(p)) {
      ASSERT_EQ(l.size(), 1u);
      EXPECT_TRUE(near(l[0].depth, depthAt(10.0f)));
    }
  });
}

TEST(DexelInsertion, DepthsAreClampedIntoTheRegionAlongTheRay)
{
  GL_CHILD([] {
    TestProcessor p;
    // The intersection cuts both regions to z in [3, 7].
    setUp(p, makeIntersection({cube(), boxLeaf(box(-1, -1, 3, 11, 11, 7))}));
    ASSERT_TRUE(p.pass());
    for (const auto &l : walk(p)) {
      ASSERT_EQ(l.size(), 4u);
      for (const Frag &f : l) {
        const bool front = near(f.depth, depthAt(3.0f));
        EXPECT_TRUE(front || near(f.depth, depthAt(7.0f))) << f.depth;
        EXPECT_EQ(f.facing, front ? 1u : 0u);
      }
    }
  });
}

TEST(DexelInsertion, RaysMissingTheRegionInsertNothing)
{
  GL_CHILD([] {
    TestProcessor p;
    p.m_UseClipPlanes = false;
    // The region of the cube ends at x = 5: pixels 8 to 15 see none of it.
    setUp(p, makeIntersection({cube(), boxLeaf(box(-1, -1, -1, 5, 11, 11))}));
    ASSERT_TRUE(p.pass());
    const auto all = walk(p);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        size_t own = 0;
        for (const Frag &f : all[size_t(x + 16 * y)]) {
          own += (f.data & 0xFFFF) == 0 ? 1 : 0;
        }
        EXPECT_EQ(own, x < 8 ? 2u : 0u) << x << "," << y;
      }
    }
  });
}

TEST(DexelInsertion, EqualKeysKeepTheOrderOfArrival)
{
  GL_CHILD([] {
    TestProcessor p;
    // The same cube turned a quarter about its vertical axis: another
    // placement, the same depths.
    Holder turned = cube();
    turned->setTransform(m4x4f(0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1) * turned->transform());
    setUp(p, makeUnion(cube(), turned));
    ASSERT_EQ(p.context().m_Primitives.size(), 2u);
    ASSERT_TRUE(p.pass());
    for (const auto &l : walk(p)) {
      ASSERT_EQ(l.size(), 4u);
      EXPECT_EQ(l[0].depth, l[1].depth);
      EXPECT_EQ(l[0].data & 0xFFFF, 0u);
      EXPECT_EQ(l[1].data & 0xFFFF, 1u);
      EXPECT_EQ(l[2].data & 0xFFFF, 0u);
      EXPECT_EQ(l[3].data & 0xFFFF, 1u);
    }
  });
}

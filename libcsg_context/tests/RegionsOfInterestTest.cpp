// Regions of interest: differences clip what they subtract, intersections clip
// both operands, unions and merges clip nothing; records serving several
// places end with the union of their clipped boxes.
#include "ContextTestSupport.h"

using namespace csgContextTest;

namespace {

std::vector<Box> rois(CSGProcessingContext &c, const Holder &root)
{
  static TestFactories f;
  c.m_Root = root;
  EXPECT_TRUE(c.uploadPrimitiveTables(f.table));
  std::vector<Box> out;
  for (const PrimitiveRecord &r : c.m_Primitives) {
    out.push_back(r.roi);
  }
  return out;
}

} // namespace

TEST_F(ContextTest, DifferenceClipsWhatItSubtracts)
{
  CSGProcessingContext c;
  Holder p0 = leaf(box(0, 0, 0, 1, 1, 1));
  Holder p1 = leaf(box(2, 0, 0, 3, 1, 1));
  Holder p2 = leaf(box(0.5f, 0, 0, 5, 1, 1));
  const std::vector<Box> r = rois(c, subtract(unite(p0, p1), p2));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], box(0, 0, 0, 1, 1, 1));
  EXPECT_EQ(r[1], box(2, 0, 0, 3, 1, 1));
  EXPECT_EQ(r[2], box(0.5f, 0, 0, 3, 1, 1));

  // What lies entirely outside is not drawn at all.
  const std::vector<Box> apart = rois(c, subtract(leaf(box(0, 0, 0, 1, 1, 1)), leaf(box(4, 4, 4, 5, 5, 5))));
  EXPECT_EQ(apart[0], box(0, 0, 0, 1, 1, 1));
  EXPECT_EQ(apart[1], Box());
}

TEST_F(ContextTest, IntersectionClipsBothOperands)
{
  CSGProcessingContext c;
  // Disjoint: both empty (the empty box, +-3.4028235e38); a union above is
  // not affected.
  Holder third = leaf(box(7, 7, 7, 8, 8, 8));
  const std::vector<Box> r =
    rois(c, unite(intersect(leaf(box(0, 0, 0, 1, 1, 1)), leaf(box(2, 2, 2, 3, 3, 3))), third));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].mins, v3f(3.4028235e38f));
  EXPECT_EQ(r[0].maxs, v3f(-3.4028235e38f));
  EXPECT_EQ(r[1], Box());
  EXPECT_EQ(r[2], box(7, 7, 7, 8, 8, 8));

  // Touching on a face: clipped to that face.
  const std::vector<Box> face = rois(c, intersect(leaf(box(0, 0, 0, 1, 1, 1)), leaf(box(1, 0, 0, 2, 1, 1))));
  EXPECT_EQ(face[0], box(1, 0, 0, 1, 1, 1));
  EXPECT_EQ(face[1], box(1, 0, 0, 1, 1, 1));

  // Overlapping: each clipped to the common part; a difference above clips by
  // that part too.
  const std::vector<Box> nested = rois(c, subtract(intersect(leaf(box(0, 0, 0, 2, 2, 2)), leaf(box(1, 1, 1, 3, 3, 3))),
                                                   leaf(box(1.5f, 0, 0, 4, 4, 4))));
  EXPECT_EQ(nested[0], box(1, 1, 1, 2, 2, 2));
  EXPECT_EQ(nested[1], box(1, 1, 1, 2, 2, 2));
  EXPECT_EQ(nested[2], box(1.5f, 1, 1, 2, 2, 2));
}

TEST_F(ContextTest, UnionsMergesAndSinglePrimitivesKeepTheirBoxes)
{
  CSGProcessingContext c;
  const std::vector<Box> one = rois(c, translated(leaf(box(0, 0, 0, 1, 2, 3)), 1, 1, 1));
  EXPECT_EQ(one[0], box(1, 1, 1, 2, 3, 4));

  const std::vector<Box> merged =
    rois(c, brush(merge({leaf(box(0, 0, 0, 1, 1, 1)), leaf(box(5, 0, 0, 6, 1, 1)), leaf(box(0, 5, 0, 1, 6, 1))}), 0));
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], box(0, 0, 0, 1, 1, 1));
  EXPECT_EQ(merged[1], box(5, 0, 0, 6, 1, 1));
  EXPECT_EQ(merged[2], box(0, 5, 0, 1, 6, 1));

  // A merge of three under a difference: the subtracted shape is clipped by
  // the box of all three.
  const std::vector<Box> under = rois(
    c, subtract(merge({leaf(box(0, 0, 0, 1, 1, 1)), leaf(box(5, 0, 0, 6, 1, 1)), leaf(box(0, 5, 0, 1, 6, 1))}),
                leaf(box(-5, -5, -5, 20, 20, 0.5f))));
  EXPECT_EQ(under[3], box(0, 0, 0, 6, 6, 0.5f));
}

TEST_F(ContextTest, SharedRecordGetsTheUnionOfItsClippedPlaces)
{
  CSGProcessingContext c;
  // One shape subtracted from two places: its record serves both and keeps
  // the union of both clipped boxes.
  Holder cutter = leaf(box(0, 0, 0, 10, 1, 1), "cutter");
  Holder cutter2 = leaf(box(0, 0, 0, 10, 1, 1), "cutter");
  const std::vector<Box> r = rois(c, unite(subtract(leaf(box(0, 0, 0, 1, 1, 1)), cutter),
                                           subtract(leaf(box(8, 0, 0, 9, 1, 1)), cutter2)));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1], box(0, 0, 0, 9, 1, 1));
}

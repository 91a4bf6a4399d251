// The infill of each part of a scene of several laid in the part's own frame:
// the frames from the parts' boxes (processing corner 10 mm, grid 0.001 mm),
// the split of a brush's region between its parts and the paths moved back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "StubInfillerTestSupport.h"
#include "ToolpathTreeTestSupport.h"

namespace {

using namespace toolpath_tree_test;
using Box3 = ToolpathProcessor::Box3;

// An infiller that records the regions it is given and lays, for each, a path
// from the lowest corner of the region's box to the frame's origin, and a
// child node standing for the region; its answer and kind are set by the test.
class RecordingInfiller : public StubInfiller
{
public:
  explicit RecordingInfiller(bool fromOrigin) : m_FromOrigin(fromOrigin) {}
  bool laysPatternFromFrameOrigin() const override { return m_FromOrigin; }
  bool fillLayer(unsigned, float, double, int, Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node,
                 ClipperLib::Paths *surfaces) override
  {
    seen.push_back(*surfaces);
    if (!result) {
      return false;
    }
    ClipperLib::cInt x = INT64_MAX, y = INT64_MAX;
    for (const ClipperLib::Path &path : *surfaces) {
      for (const ClipperLib::IntPoint &p : path) {
        x = std::min(x, p.X);
        y = std::min(y, p.Y);
      }
    }
    node->paths.push_back(Path::Ptr(new Path({v2i(int32_t(x), int32_t(y)), v2i(0, 0)}, PathType::e_Infill, 0, 0,
                                             false)));
    ToolpathNode::Ptr child(new ToolpathNode);
    child->surface = *surfaces;
    node->children.push_back(child);
    return true;
  }

  bool result = true;
  std::vector<ClipperLib::Paths> seen;

private:
  bool m_FromOrigin;
};

Box3 boxMm(float x0, float y0, float x1, float y1)
{
  Box3 b;
  b.mins = Cadmo::Math::v3f(x0, y0, 0.0f);
  b.maxs = Cadmo::Math::v3f(x1, y1, 4.0f);
  return b;
}

// A part of 'brush' whose tight box is (x0, y0)-(x1, y1) mm and whose run
// alone has its processing corner at (cx, cy) mm.
ScenePart part(int32_t brush, float cx, float cy, float x0, float y0, float x1, float y1)
{
  ScenePart p;
  p.brush = brush;
  p.processing = boxMm(cx, cy, cx + 30.0f, cy + 30.0f);
  p.tight = boxMm(x0, y0, x1, y1);
  return p;
}

class ToolpathPartFramesTest : public ::testing::Test, public Fixture
{
protected:
  ToolpathPartFramesTest() : Fixture("toolpath_part_frames") {}

  RecordingInfiller *install(bool fromOrigin)
  {
    auto *infiller = new RecordingInfiller(fromOrigin);
    m_Processor->m_InfillersPerBrush[0] = ToolpathProcessor::InfillerPtr(infiller);
    m_Processor->m_FDMInfillersPerBrush[0] = infiller;
    return infiller;
  }

  // The run's processing corner at (10, 10) mm.
  void frames(std::vector<ScenePart> parts)
  {
    m_Processor->setSceneParts(std::move(parts));
    m_Processor->setupPartFrames(boxMm(10.0f, 10.0f, 70.0f, 70.0f));
  }

  static ClipperLib::Paths moved(ClipperLib::Paths paths, ClipperLib::cInt dx, ClipperLib::cInt dy)
  {
    for (ClipperLib::Path &path : paths) {
      for (ClipperLib::IntPoint &p : path) {
        p.X += dx;
        p.Y += dy;
      }
    }
    return paths;
  }
};

TEST_F(ToolpathPartFramesTest, FramesAreTheCornersOfRunsAloneInGridUnits)
{
  frames({part(0, 12.5f, 9.0f, 13.0f, 11.0f, 20.0f, 18.0f), part(1, 40.0f, 10.0f, 41.0f, 11.0f, 45.0f, 15.0f),
          part(0, 30.0f, 30.0f, 31.0f, 31.0f, 35.0f, 35.0f)});
  ASSERT_EQ(m_Processor->m_PartFrames.size(), 2u);
  const auto &zero = m_Processor->m_PartFrames.at(0);
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[0].anchor[0], 2500);
  EXPECT_EQ(zero[0].anchor[1], -1000);
  // The tight box and a margin of 10 units (a unit more where the grid's
  // single-precision scale rounds it outward).
  EXPECT_NEAR(double(zero[0].box[0]), 2990.0, 1.0);
  EXPECT_NEAR(double(zero[0].box[1]), 990.0, 1.0);
  EXPECT_NEAR(double(zero[0].box[2]), 10010.0, 1.0);
  EXPECT_NEAR(double(zero[0].box[3]), 8010.0, 1.0);
  EXPECT_EQ(zero[1].anchor[0], 20000);
  EXPECT_EQ(m_Processor->m_PartFrames.at(1).at(0).anchor[0], 30000);

  // One part alone is in the run's frame: no frames at all.
  frames({part(0, 12.5f, 9.0f, 13.0f, 11.0f, 20.0f, 18.0f)});
  EXPECT_TRUE(m_Processor->m_PartFrames.empty());
  // A part without a box or of no brush has no frame.
  Box3 empty;
  ScenePart none = part(0, 12.5f, 9.0f, 13.0f, 11.0f, 20.0f, 18.0f);
  none.tight = empty;
  frames({none, part(-1, 40.0f, 10.0f, 41.0f, 11.0f, 45.0f, 15.0f), part(0, 30.0f, 30.0f, 31.0f, 31.0f, 35.0f, 35.0f)});
  ASSERT_EQ(m_Processor->m_PartFrames.size(), 1u);
  EXPECT_EQ(m_Processor->m_PartFrames.at(0).size(), 1u);
}

TEST_F(ToolpathPartFramesTest, EachPartIsFilledInItsFrameAndItsPathsComeBack)
{
  RecordingInfiller *infiller = install(true);
  // Brush 0: a part at (3..10, 1..8) mm of the grid (corner alone 2.5 mm
  // right, 1 mm below the run's) and one at (21..25, 21..25) mm.
  frames({part(0, 12.5f, 9.0f, 13.0f, 11.0f, 20.0f, 18.0f), part(0, 30.0f, 30.0f, 31.0f, 31.0f, 35.0f, 35.0f)});
  const ClipperLib::Path first = rect(4, 2, 9, 7);
  const ClipperLib::Path hole = rect(5, 3, 6, 4);
  const ClipperLib::Path second = rect(22, 22, 24, 24);
  const ToolpathNode::Ptr n = node({first, second, hole});
  m_Processor->fillInfill(3, n, 0);
  ASSERT_EQ(infiller->seen.size(), 2u);
  // Each part's contours, its hole with it, counted from its corner alone.
  EXPECT_EQ(infiller->seen[0], moved({first, hole}, -2500, 1000));
  EXPECT_EQ(infiller->seen[1], moved({second}, -20000, -20000));
  // The paths and the children are back in the run's frame.
  ASSERT_EQ(n->paths.size(), 2u);
  EXPECT_EQ(n->paths[0]->outline()[0], v2i(4000, 2000));
  EXPECT_EQ(n->paths[0]->outline()[1], v2i(2500, -1000));
  EXPECT_EQ(n->paths[1]->outline()[0], v2i(22000, 22000));
  EXPECT_EQ(n->paths[1]->outline()[1], v2i(20000, 20000));
  ASSERT_EQ(n->children.size(), 2u);
  EXPECT_EQ(n->children[0]->surface, ClipperLib::Paths({first, hole}));
  EXPECT_EQ(n->children[1]->surface, ClipperLib::Paths({second}));
  // The node's own region is left as it was.
  EXPECT_EQ(n->surface, ClipperLib::Paths({first, second, hole}));
}

TEST_F(ToolpathPartFramesTest, OverlappingAndNestedPartsAndOtherKinds)
{
  RecordingInfiller *infiller = install(true);
  // A small part inside the box of a large one: its piece goes to it.
  frames({part(0, 10.0f, 10.0f, 10.0f, 10.0f, 40.0f, 40.0f), part(0, 20.0f, 20.0f, 21.0f, 21.0f, 23.0f, 23.0f)});
  const ClipperLib::Path ring = rect(1, 1, 29, 29);
  const ClipperLib::Path inner = rect(5, 5, 25, 25);
  const ClipperLib::Path small = rect(11.5, 11.5, 12.5, 12.5);
  m_Processor->fillInfill(3, node({ring, inner, small}), 0);
  ASSERT_EQ(infiller->seen.size(), 2u);
  EXPECT_EQ(infiller->seen[0], ClipperLib::Paths({ring, inner}));
  EXPECT_EQ(infiller->seen[1], moved({small}, -10000, -10000));

  // A region over two parts' boxes (overlapping parts of one brush are one
  // region) is filled whole in the frame of the first part it meets, its
  // hole with it.
  infiller->seen.clear();
  frames({part(0, 10.0f, 10.0f, 10.0f, 10.0f, 20.0f, 20.0f), part(0, 15.0f, 10.0f, 18.0f, 10.0f, 30.0f, 20.0f)});
  const ClipperLib::Path joined = rect(1, 1, 19, 9);
  const ClipperLib::Path gap = rect(2, 2, 3, 3);
  const ToolpathNode::Ptr n = node({joined, gap});
  m_Processor->fillInfill(3, n, 0);
  ASSERT_EQ(infiller->seen.size(), 1u);
  ASSERT_EQ(infiller->seen[0].size(), 2u);
  EXPECT_NE(ClipperLib::Orientation(infiller->seen[0][0]), ClipperLib::Orientation(infiller->seen[0][1]));
  EXPECT_DOUBLE_EQ(std::abs(ClipperLib::Area(infiller->seen[0][0])) - std::abs(ClipperLib::Area(infiller->seen[0][1])),
                   18000.0 * 8000.0 - 1000.0 * 1000.0);

  // A kind that places its pattern in the scene is handed the region as it is.
  RecordingInfiller *scene = install(false);
  m_Processor->fillInfill(3, node({joined, gap}), 0);
  ASSERT_EQ(scene->seen.size(), 1u);
  EXPECT_EQ(scene->seen[0], ClipperLib::Paths({joined, gap}));
}

TEST_F(ToolpathPartFramesTest, ADeclinedPieceLeavesTheWholeLayerSolid)
{
  RecordingInfiller *infiller = install(true);
  frames({part(0, 12.5f, 9.0f, 13.0f, 11.0f, 20.0f, 18.0f), part(0, 30.0f, 30.0f, 31.0f, 31.0f, 35.0f, 35.0f)});
  infiller->result = false;
  const ToolpathNode::Ptr n = node({rect(4, 2, 9, 7), rect(22, 22, 24, 24)});
  m_Processor->fillInfill(3, n, 0);
  EXPECT_EQ(infiller->seen.size(), 1u);
  // The solid fill covers both parts, in the run's frame.
  ASSERT_FALSE(n->paths.empty());
  bool near = false, far = false;
  for (const Path::Ptr &path : n->paths) {
    for (const v2i &p : path->outline()) {
      near = near || p.x() < 10000;
      far = far || p.x() > 21000;
    }
  }
  EXPECT_TRUE(near && far);
}

} // namespace

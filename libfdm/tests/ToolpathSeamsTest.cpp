// Seams on hand-built layer trees (grid 0.001 mm, nozzle 0.4 mm): the
// sharpest corner, supported corners, corners near a seam above, painted
// seams, free seams and the start of spiral layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ParameterNfo.h"
#include "ToolpathTestSupport.h"

namespace {

Path::Ptr perimeter(const std::vector<v2i> &points, bool visible = true)
{
  const int32_t type = PathType::e_Perimeter | (visible ? PathType::e_Visible : 0);
  return Path::Ptr(new Path(points, type, 0, 0, true));
}

// root -> group (extruder 0) -> one island per perimeter.
ToolpathNode::Ptr tree(const std::vector<Path::Ptr> &perimeters)
{
  ToolpathNode::Ptr root(new ToolpathNode), group(new ToolpathNode);
  group->extruder = 0;
  root->children.push_back(group);
  for (const Path::Ptr &p : perimeters) {
    ToolpathNode::Ptr island(new ToolpathNode);
    island->paths.push_back(p);
    group->children.push_back(island);
  }
  return root;
}

std::vector<v2i> lShape()
{
  return {v2i(0, 0),        v2i(20000, 0),     v2i(20000, 5000), v2i(5000, 5000),
          v2i(5000, 14000), v2i(0, 14000),     v2i(0, 0)};
}

std::vector<v2i> square(int32_t side)
{
  return {v2i(0, 0), v2i(side, 0), v2i(side, side), v2i(0, side), v2i(0, 0)};
}

class ToolpathSeamsTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathSeamsTest() : toolpath_test::Fixture("toolpath_seams") { m_Processor = processor(); }
  // Places the seams of one layer; returns the seams passed down.
  std::vector<v2i> place(const ToolpathNode::Ptr &root, const std::vector<v2i> &above,
                         const ClipperLib::Paths &support = {}, bool spiral = false)
  {
    std::vector<v2i> zippers;
    m_Processor->placeSeams(3, spiral, v2f(0.0f, 0.0f), 0.0, root, above, support, zippers);
    return zippers;
  }
  std::unique_ptr<ToolpathProcessor> m_Processor;
};

TEST_F(ToolpathSeamsTest, TheSeamGoesToTheSharpestSupportedCornerOrOneNearTheSeamAbove)
{
  const ClipperLib::Paths support = {{{15000, -1000}, {21000, -1000}, {21000, 6000}, {15000, 6000}}};
  struct Case
  {
    ClipperLib::Paths support;
    std::vector<v2i> above;
    v2i start;
  } cases[] = {
      {{}, {}, v2i(0, 14000)},
      {support, {}, v2i(20000, 5000)},
      // (20000, 0) scores 0.300, more than 0.9 x 0.309 of (20000, 5000).
      {support, {v2i(20000, -6000)}, v2i(20000, 0)},
      // Near, but unsupported corners never win.
      {{}, {v2i(20000, -6000)}, v2i(0, 14000)},
  };
  for (const Case &c : cases) {
    const Path::Ptr p = perimeter(lShape());
    const std::vector<v2i> zippers = place(tree({p}), c.above, c.support);
    EXPECT_EQ(p->outline().front(), c.start);
    EXPECT_EQ(p->outline().back(), c.start);
    EXPECT_EQ(p->outline().size(), 7u);
    EXPECT_FALSE(p->hasFreeZipper());
    EXPECT_EQ(zippers, std::vector<v2i>{c.start});
  }
}

TEST_F(ToolpathSeamsTest, EvenOrHiddenOutlinesGetAFreeSeamAndKeepTheirVertices)
{
  std::vector<v2i> polygon;
  for (int k = 0; k <= 36; ++k) {
    const double a = 2.0 * M_PI * (k % 36) / 36.0;
    polygon.emplace_back(int32_t(std::lround(10000 * std::cos(a))), int32_t(std::lround(10000 * std::sin(a))));
  }
  const std::vector<std::pair<std::vector<v2i>, bool>> cases = {
      {polygon, true}, {square(10000), true}, {lShape(), false},
      // Two distinct corners: the smoothed chords vanish (NaN scores).
      {{v2i(0, 0), v2i(5000, 0), v2i(0, 0)}, true},
      {{v2i(0, 0), v2i(0, 0), v2i(0, 0), v2i(0, 0)}, true}};
  std::vector<Path::Ptr> paths;
  for (const auto &[points, visible] : cases) {
    paths.push_back(perimeter(points, visible));
  }
  const std::vector<v2i> zippers = place(tree(paths), {});
  ASSERT_EQ(zippers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(paths[i]->hasFreeZipper()) << i;
    EXPECT_EQ(paths[i]->outline(), cases[i].first) << i;
    EXPECT_EQ(zippers[i], cases[i].first.front()) << i;
  }
}

TEST_F(ToolpathSeamsTest, EveryIslandPerimeterPassesItsStartDownOnlyPerimetersAreTouched)
{
  const Path::Ptr a = perimeter(lShape());
  std::vector<v2i> shifted = square(10000);
  for (v2i &v : shifted) {
    v = v2i(v[0] + 30000, v[1]);
  }
  const Path::Ptr b = perimeter(shifted);
  const Path::Ptr infill(new Path(lShape(), PathType::e_Infill | PathType::e_Visible, 0, 0, true));
  ToolpathNode::Ptr root = tree({a, b});
  root->children.front()->children.front()->paths.push_back(infill);
  const std::vector<v2i> zippers = place(root, {});
  EXPECT_EQ(zippers, (std::vector<v2i>{v2i(0, 14000), v2i(30000, 0)}));
  EXPECT_EQ(infill->outline(), lShape());
}

TEST_F(ToolpathSeamsTest, APartWithAThinWallStartsWhereTheWallsLineJoinsIt)
{
  // A 20 x 2 mm wall's perimeter and shell, a fin's line running on into it
  // from above at x = 10 mm (its end on the perimeter's centre line, the
  // other one free); the L-shaped part beside it has no thin wall.
  const std::vector<v2i> wall = {v2i(200, 200), v2i(19800, 200), v2i(19800, 1800), v2i(200, 1800), v2i(200, 200)};
  const std::vector<v2i> inner = {v2i(600, 600), v2i(19400, 600), v2i(19400, 1400), v2i(600, 1400), v2i(600, 600)};
  struct Case
  {
    v2i joint;
    v2i start;      // of the wall's perimeter
    size_t added;   // vertices added to the perimeter and the shell
  } cases[] = {
      {v2i(10000, 1800), v2i(10000, 1800), 1},
      {v2i(10010, 1950), v2i(10010, 1800), 1}, // beside the perimeter
      {v2i(19800, 1800), v2i(19800, 1800), 0}, // at a corner
      {v2i(10000, 2300), v2i(200, 200), 0},    // farther than a line: not its joint
  };
  for (const Case &c : cases) {
    const Path::Ptr p = perimeter(wall);
    const Path::Ptr shell(new Path(inner, PathType::e_Shell, 0, 0, true));
    const Path::Ptr fin(new Path({v2i(c.joint[0], 16000), c.joint}, PathType::e_GapFill, 0, 0, false));
    const Path::Ptr other = perimeter(lShape());
    for (v2i &v : other->outline()) {
      v = v2i(v[0] + 30000, v[1]);
    }
    ToolpathNode::Ptr root = tree({p, other});
    ToolpathNode::Ptr &island = root->children.front()->children.front();
    island->paths.push_back(shell);
    ToolpathNode::Ptr thin(new ToolpathNode);
    thin->paths.push_back(fin);
    root->children.front()->children.push_back(thin);
    const std::vector<v2i> zippers = place(root, {});
    EXPECT_EQ(p->outline().front(), c.start);
    EXPECT_EQ(p->outline().back(), c.start);
    EXPECT_EQ(p->outline().size(), wall.size() + c.added);
    EXPECT_FALSE(p->hasFreeZipper());
    // The shell's vertex beside the joint, where the ordering enters it.
    EXPECT_EQ(shell->outline().size(), inner.size() + c.added);
    if (c.added != 0) {
      EXPECT_NE(std::find(shell->outline().begin(), shell->outline().end(), v2i(c.start[0], 1400)),
                shell->outline().end());
    }
    // The part without a thin wall keeps its corner.
    EXPECT_EQ(other->outline().front(), v2i(30000, 14000));
    EXPECT_EQ(zippers, (std::vector<v2i>{c.start, v2i(30000, 14000)}));
    EXPECT_EQ(fin->outline().back(), c.joint);
  }
}

TEST_F(ToolpathSeamsTest, APaintedFieldPlacesTheSeamOrFreesItWhenAllIsPainted)
{
  const EnumerableSettings::NfoPtr nfo = m_Metrics->findSettingData("seam_location_field");
  ASSERT_FALSE(nfo.isNull());
  nfo->field.allocate(2, 1, 1);
  nfo->field_box = ToolpathProcessor::Box3(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(20, 10, 1));
  nfo->field.at(1, 0, 0)[0] = 255;
  const std::vector<v2i> rect = {v2i(0, 0), v2i(20000, 0), v2i(20000, 10000), v2i(0, 10000), v2i(0, 0)};
  Path::Ptr p = perimeter(rect);
  place(tree({p}), {});
  EXPECT_EQ(p->outline().front(), v2i(20000, 0));
  EXPECT_FALSE(p->hasFreeZipper());

  nfo->field.at(0, 0, 0)[0] = 255;
  p = perimeter(rect);
  place(tree({p}), {});
  EXPECT_TRUE(p->hasFreeZipper());
  EXPECT_EQ(p->outline(), rect);
}

TEST_F(ToolpathSeamsTest, ASpiralLayerStartsUnderTheSeamAbove)
{
  struct Case
  {
    v2i above;
    v2i start;
    size_t count;
  } cases[] = {{v2i(5000, -300), v2i(5000, 0), 6}, {v2i(10000, -5), v2i(10000, 0), 5}, {v2i(-7, 10003), v2i(0, 10000), 5}};
  for (const Case &c : cases) {
    const Path::Ptr p = perimeter(square(10000));
    const std::vector<v2i> zippers = place(tree({p}), {c.above}, {}, true);
    EXPECT_EQ(p->outline().front(), c.start);
    EXPECT_EQ(p->outline().back(), c.start);
    EXPECT_EQ(p->outline().size(), c.count);
    EXPECT_EQ(zippers, std::vector<v2i>{c.start});
  }
  // Nothing above: unchanged.
  const Path::Ptr p = perimeter(square(10000));
  place(tree({p}), {}, {}, true);
  EXPECT_EQ(p->outline(), square(10000));
}

} // namespace

// The overhang detection over slice trees, resting areas and plans built by
// hand: the required points of closed and open paths, long edges, nearly
// straight bridges, skipped infills, painted no-support zones and clearance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "OverhangDetectorFDM.h"
#include "PathTools.h"
#include "PrinterTestHelpers.h"
#include "SupportsTestSupport.h"

namespace {

using namespace supports_test;

class OverhangDetectorTest : public ::testing::Test, public Fixture
{
protected:
  OverhangDetectorTest() : Fixture("overhangs") 
  {
    printer_test::CapturedStreams quiet(true);
    createService();
  }

  std::vector<OverhangPoint> detect(const std::vector<ToolpathNode::Ptr> &slices,
                                    const std::vector<ClipperLib::Paths> &surfaces, const SlicingPlan &plan,
                                    bool internal = false)
  {
    const float origin[2] = {m_Origin[0], m_Origin[1]};
    OverhangDetectorFDM detector(service().xy_mm_per_int, origin, &service());
    std::vector<OverhangPoint> out;
    detector.detectOverhangs(slices, surfaces, plan, out, internal);
    return out;
  }

  float m_Origin[2] = {0.0f, 0.0f};
};

// The (x, y) of the points, sorted.
std::vector<std::pair<int, int>> positions(const std::vector<OverhangPoint> &points)
{
  std::vector<std::pair<int, int>> out;
  for (const OverhangPoint &p : points) {
    out.emplace_back(p.x, p.y);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The x of the points along a line on the x axis, sorted.
std::vector<int> xs(const std::vector<OverhangPoint> &points)
{
  std::vector<int> out;
  for (const OverhangPoint &p : points) {
    out.push_back(p.x);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void expectNear(const std::vector<int> &actual, const std::vector<int> &expected, int tolerance)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t k = 0; k < actual.size(); ++k) {
    EXPECT_NEAR(actual[k], expected[k], tolerance) << "point " << k;
  }
}

const std::vector<v2i> square10 = {v2i(0, 0), v2i(10000, 0), v2i(10000, 10000), v2i(0, 10000)};

TEST_F(OverhangDetectorTest, AClosedSquareInTheAirIsHeldAtItsCornersAndEdgeMiddles)
{
  auto p = plan(2);
  // On slice 0 alone: nothing, everything rests on the plate.
  std::vector<ToolpathNode::Ptr> onPlate = {slice({}, {path(square10, true)}), slice({})};
  EXPECT_TRUE(detect(onPlate, {{}, {}}, *p).empty());

  std::vector<ToolpathNode::Ptr> slices = {slice({}), slice({}, {path(square10, true)})};
  const std::vector<OverhangPoint> points = detect(slices, {{}, {}}, *p);
  const std::vector<std::pair<int, int>> expected = {{0, 0},     {0, 5000},     {0, 10000},    {5000, 0},
                                                     {5000, 10000}, {10000, 0}, {10000, 5000}, {10000, 10000}};
  EXPECT_EQ(positions(points), expected);
  for (const OverhangPoint &o : points) {
    EXPECT_EQ(o.slice, 1);
    EXPECT_TRUE(o.required);
    EXPECT_EQ(o.clearance, FLT_MAX);
    EXPECT_NEAR(std::hypot(o.tangentX, o.tangentY), 1.0f, 1e-6f);
  }

  // Resting on an area that covers it grown by a nozzle width: nothing.
  const ClipperLib::Paths grown = {rect(-400, -400, 10400, 10400)};
  EXPECT_TRUE(detect(slices, {{}, grown}, *p).empty());
}

TEST_F(OverhangDetectorTest, AnOpenLineIsHeldAtItsEndsAndAtSamplesCentredOnItsLongEdge)
{
  auto p = plan(2);
  std::vector<ToolpathNode::Ptr> slices = {slice({}), slice({}, {path({v2i(0, 0), v2i(12000, 0)}, false)})};
  service().support_spacing_min_mm = 0.0f;
  std::vector<OverhangPoint> points = detect(slices, {{}, {}}, *p);
  expectNear(xs(points), {0, 1000, 6000, 11000, 12000}, 1);
  for (const OverhangPoint &o : points) {
    EXPECT_TRUE(o.required);
    EXPECT_EQ(o.y, 0);
    EXPECT_EQ(o.tangentX, 1.0f);
    EXPECT_EQ(o.tangentY, 0.0f);
  }
  // The ends come first (vertices), then the samples.
  EXPECT_EQ(points[0].x, 0);
  EXPECT_EQ(points[1].x, 12000);

  service().support_spacing_min_mm = 2.0f;
  points = detect(slices, {{}, {}}, *p);
  expectNear(xs(points), {0, 6000, 12000}, 1);
}

TEST_F(OverhangDetectorTest, ANearlyStraightShortArcNeedsOnlyItsEnds)
{
  auto p = plan(2);
  // 4 mm, its vertices at most 0.4 mm off the chord.
  std::vector<v2i> arc;
  for (int k = 0; k <= 8; ++k) {
    const double t = k / 8.0;
    arc.emplace_back(int(4000 * t), int(1600 * t * (1 - t)));
  }
  service().support_spacing_min_mm = 0.0f;
  std::vector<ToolpathNode::Ptr> slices = {slice({}), slice({}, {path(arc, false)})};
  const std::vector<OverhangPoint> points = detect(slices, {{}, {}}, *p);
  ASSERT_EQ(points.size(), arc.size());
  for (const OverhangPoint &o : points) {
    const bool end = (o.x == 0 || o.x == 4000) && o.y == 0;
    EXPECT_EQ(o.required, end) << o.x << " " << o.y;
  }

  // A bend past the tolerance (1 mm) is cut at its farthest vertex.
  std::vector<v2i> bent = {v2i(0, 0), v2i(1000, 1000), v2i(2000, 2400), v2i(3000, 1000), v2i(4000, 0)};
  slices[1] = slice({}, {path(bent, false)});
  int required = 0;
  for (const OverhangPoint &o : detect(slices, {{}, {}}, *p)) {
    required += o.required ? 1 : 0;
    if (o.x == 2000) {
      EXPECT_TRUE(o.required);
    }
  }
  EXPECT_EQ(required, 3);
}

TEST_F(OverhangDetectorTest, InfillsAreExaminedOnlyWhenAskedOrInside)
{
  auto p = plan(2);
  service().support_spacing_min_mm = 0.0f;
  const std::vector<v2i> line = {v2i(0, 0), v2i(3000, 0)};
  struct Case
  {
    uint32_t type;
    bool supportInfills;
    bool internal;
    size_t points;
  } cases[] = {
      {PathType::e_Infill, false, false, 0},
      {PathType::e_Infill | PathType::e_Cover, false, false, 2},
      {PathType::e_Infill, true, false, 2},
      {PathType::e_Infill, false, true, 2},
      {PathType::e_Perimeter, false, false, 2},
  };
  for (const Case &c : cases) {
    service().support_infills = c.supportInfills;
    std::vector<ToolpathNode::Ptr> slices = {slice({}), slice({}, {path(line, false, c.type)})};
    EXPECT_EQ(detect(slices, {{}, {}}, *p, c.internal).size(), c.points) << c.type << " " << c.internal;
  }
}

TEST_F(OverhangDetectorTest, APaintedNoSupportZoneClearsTheRequiredFlag)
{
  auto p = plan(2);
  m_Origin[0] = -5.0f;
  m_Origin[1] = -5.0f;
  service().support_spacing_min_mm = 0.0f;
  // Ends at (1, 1) and (5, 1) mm in slice units; in the model's frame
  // (-4, -4) and (0, -4).
  std::vector<ToolpathNode::Ptr> slices = {slice({}),
                                           slice({}, {path({v2i(1000, 1000), v2i(5000, 1000)}, false)})};
  EnumerableSettings::NfoPtr field = service().findSettingData("support_interdiction_field");
  ASSERT_FALSE(field.isNull());

  // Unpainted: nothing changes.
  std::vector<OverhangPoint> points = detect(slices, {{}, {}}, *p);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_TRUE(points[0].required && points[1].required);

  // Two voxels along x over [-5, 5] mm; the point at x = -4 mm is in voxel 0.
  field->field.allocate(2, 1, 1);
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(-5.0f, -5.0f, 0.0f),
                                                    Cadmo::Math::v3f(5.0f, 5.0f, 1.0f));
  for (const int value : {191, 192, 255, 0}) {
    field->field.at(0, 0, 0)[0] = (unsigned char)value;
    points = detect(slices, {{}, {}}, *p);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].x, 1000);
    EXPECT_EQ(points[0].required, value < 192) << value;
    EXPECT_TRUE(points[1].required);
  }

  // A flat box (zero height) at the points' height: the voxel coordinate
  // along z is 0 / 0, not a number, and counts as 0.
  field->field.at(0, 0, 0)[0] = 200;
  const float z = float(p->middle(1));
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(-5.0f, -5.0f, z),
                                                    Cadmo::Math::v3f(5.0f, 5.0f, z));
  points = detect(slices, {{}, {}}, *p);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_FALSE(points[0].required);
  EXPECT_TRUE(points[1].required);
  field->field.clear();
}

TEST_F(OverhangDetectorTest, ClearanceIsTheHeightDownToTheFirstSurfaceBelow)
{
  auto p = plan(16);
  std::vector<ToolpathNode::Ptr> slices(16);
  for (ToolpathNode::Ptr &s : slices) {
    s = slice({});
  }
  slices[15] = slice({}, {path({v2i(0, 0), v2i(3000, 0)}, false)});
  std::vector<ClipperLib::Paths> surfaces(16);
  surfaces[6] = {rect(-1000, -1000, 4000, 1000)};
  std::vector<OverhangPoint> points = detect(slices, surfaces, *p);
  ASSERT_EQ(points.size(), 2u);
  for (const OverhangPoint &o : points) {
    EXPECT_EQ(o.slice, 15);
    EXPECT_FLOAT_EQ(o.clearance, 1.8f); // 3.0 - 1.2
  }
  // Nothing below: the largest float.
  surfaces[6].clear();
  for (const OverhangPoint &o : detect(slices, surfaces, *p)) {
    EXPECT_EQ(o.clearance, FLT_MAX);
  }

  // Inside, slice i rests on the surface of slice i - 1, and no clearance
  // is computed.
  surfaces[14] = {rect(-1000, -1000, 4000, 1000)};
  EXPECT_TRUE(detect(slices, surfaces, *p, true).empty());
  surfaces[14].clear();
  surfaces[15] = {rect(-1000, -1000, 4000, 1000)};
  surfaces[6] = {rect(-1000, -1000, 4000, 1000)};
  points = detect(slices, surfaces, *p, true);
  ASSERT_EQ(points.size(), 2u);
  for (const OverhangPoint &o : points) {
    EXPECT_TRUE(o.required);
    EXPECT_EQ(o.clearance, FLT_MAX);
  }
  // Outside, the surface of slice 15 itself holds it.
  EXPECT_TRUE(detect(slices, surfaces, *p).empty());
}

TEST_F(OverhangDetectorTest, ANodesPathsComeBeforeItsChildrenInOrder)
{
  auto p = plan(2);
  service().support_spacing_min_mm = 0.0f;
  // Lines at heights 1 to 4 mm, one per node; nodes in the order of the tree.
  auto line = [](int y) { return path({v2i(0, y), v2i(3000, y)}, false); };
  ToolpathNode::Ptr root(new ToolpathNode);
  ToolpathNode::Ptr first(new ToolpathNode);
  ToolpathNode::Ptr nested(new ToolpathNode);
  ToolpathNode::Ptr second(new ToolpathNode);
  root->paths = {line(1000)};
  first->paths = {line(2000)};
  nested->paths = {line(4000)};
  second->paths = {line(3000)};
  first->children = {nested};
  root->children = {first, second};
  const std::vector<OverhangPoint> points = detect({slice({}), root}, {{}, {}}, *p);
  std::vector<int> ys;
  for (const OverhangPoint &o : points) {
    ys.push_back(o.y);
  }
  EXPECT_EQ(ys, (std::vector<int>{1000, 1000, 2000, 2000, 4000, 4000, 3000, 3000}));
}

TEST_F(OverhangDetectorTest, LongOutlinesAreRefinedWithoutRecursion)
{
  auto p = plan(2);
  // A closed circle of 10^5 vertices, 20 mm across, in the air: its spans
  // are refined with an explicit stack.
  std::vector<v2i> circle;
  const int n = 100000;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * k / n;
    circle.emplace_back(int(std::lround(10000 * std::cos(a))), int(std::lround(10000 * std::sin(a))));
  }
  std::vector<ToolpathNode::Ptr> slices = {slice({}), slice({}, {path(circle, true)})};
  const std::vector<OverhangPoint> points = detect(slices, {{}, {}}, *p);
  EXPECT_GT(points.size(), 20u);
  for (const OverhangPoint &o : points) {
    EXPECT_EQ(o.slice, 1);
  }
}

} // namespace

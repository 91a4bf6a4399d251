// The regions the toolpath processor computes before the toolpaths: covers,
// top covers, ironing surfaces, support surfaces and inner support surfaces.
// Grid 0.001 mm, nozzles 0.4 mm (400 units).
#include <gtest/gtest.h>

#include <vector>

#include "ToolpathTestSupport.h"

namespace {

using toolpath_test::areaMM2;
using toolpath_test::rect;
using State = ToolpathProcessingState;

// Checks regions computed from hand-made slices by comparing areas or extents with values worked
// out from simple shapes. Except where toolpaths are the input, a test calls uniformSlices to fill
// m_Plan and m_Slices, may edit single layers or settings, and then runs one computation on the
// shared processor, directly or through a helper. That processor is built once on a pointer to
// m_Metrics, so a setting changed between two calls shows in the next result. The test of the
// avoid setting instead builds its own processors and steps them through the stages.
class ToolpathSurfacesTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathSurfacesTest() : toolpath_test::Fixture("toolpath_surfaces") { m_Processor = processor(); }

  // Dereferences m_Plan, which is null until uniformSlices has run. The map is keyed by brush and
  // starts empty on each call, so nothing carries over from another layer.
  std::map<int32_t, ClipperLib::Paths> covers(int layer)
  {
    std::map<int32_t, ClipperLib::Paths> out;
    m_Processor->computeCovers(*m_Plan, layer, m_Slices, out);
    return out;
  }
  std::map<int32_t, ClipperLib::Paths> ironing(int layer)
  {
    std::map<int32_t, ClipperLib::Paths> out;
    m_Processor->computeIroningSurfaces(*m_Plan, layer, m_Slices, out);
    return out;
  }
  std::vector<ClipperLib::Paths> supportSurfaces()
  {
    std::vector<ClipperLib::Paths> out;
    // No setup() runs before this direct call, so the tolerance is set here.
    m_Processor->m_Tolerance = 5.0;
    m_Processor->computeSupportSurfaces(m_Slices, out);
    return out;
  }

  // Works on a raw pointer to the base fixture's m_Metrics. As a member of the derived class it is
  // destroyed before the base, so the metrics outlive it.
  std::unique_ptr<ToolpathProcessor> m_Processor;
};

TEST_F(ToolpathSurfacesTest, CoversNearTheTopAndBottomOfAStack)
{
  uniformSlices(10, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  m_Metrics->brushes[0].cover_thickness_mm = 0.6f;
  // With perimeters on, the middle layers would keep a strip along the outline and their area
  // would not be 0.
  m_Metrics->brushes[0].print_perimeter = false;
  for (int layer = 0; layer < 10; ++layer) {
    const auto c = covers(layer);
    ASSERT_EQ(c.count(0), 1u);
    // 0.6 mm of cover over 0.2 mm layers is 3 layers at each end: 0 to 2 and 7 to 9.
    const bool expected = layer <= 2 || layer >= 7;
    EXPECT_NEAR(areaMM2(c.at(0)), expected ? 100.0 : 0.0, 1e-6) << layer;
  }
  m_Metrics->brushes[0].cover_thickness_mm = 0.0f;
  for (int layer = 0; layer < 10; ++layer) {
    EXPECT_TRUE(covers(layer).at(0).empty()) << layer;
  }
  m_Metrics->brushes[0].enable_different_top_bottom_covers = true;
  m_Metrics->brushes[0].cover_thickness_top_mm = 0.0f;
  m_Metrics->brushes[0].cover_thickness_bottom_mm = 0.0f;
  EXPECT_TRUE(covers(0).at(0).empty());
}

TEST_F(ToolpathSurfacesTest, CoversIgnoreOtherBrushesAndKeepAPerimeterStrip)
{
  uniformSlices(10, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  for (int layer = 5; layer < 10; ++layer) {
    // Replaces the whole map of the layer, so brush 0 is absent from layer 5 up.
    m_Slices[size_t(layer)] = {{1, {rect(0, 0, 10, 10)}}};
  }
  m_Metrics->brushes[0].cover_thickness_mm = 0.6f;
  m_Metrics->brushes[0].print_perimeter = false;
  // Layer 4 is brush 0's top: brush 1 above does not cover it.
  EXPECT_NEAR(areaMM2(covers(4).at(0)), 100.0, 1e-6);
  // With perimeters a strip one nozzle wide along the outline stays.
  m_Metrics->brushes[0].print_perimeter = true;
  uniformSlices(10, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  // Layer 5 is more than 3 layers from both ends, so only the strip remains: 0.4 mm off each side
  // leaves a 9.2 mm square uncovered, and 100 - 84.64 = 15.36 mm^2.
  EXPECT_NEAR(areaMM2(covers(5).at(0)), 100.0 - 9.2 * 9.2, 1e-3);
}

TEST_F(ToolpathSurfacesTest, CoverFilterDropsNarrowIslandsAndKeepsWideOnesWhole)
{
  // Both islands are on the top layer: all cover.
  ClipperLib::Path wide = rect(0, 0, 3, 3);
  // A 0.4 mm tongue on the wide island.
  ClipperLib::Path tongue = {{3000, 1000}, {5000, 1000}, {5000, 1400}, {3000, 1400}};
  ClipperLib::Paths wideIsland;
  ClipperLib::Clipper c;
  c.AddPath(wide, ClipperLib::ptSubject, true);
  c.AddPath(tongue, ClipperLib::ptClip, true);
  // The positive fill rule counts only counter-clockwise contours, as both of these are. They
  // share the edge at x = 3 mm, so the union is one island.
  c.Execute(ClipperLib::ctUnion, wideIsland, ClipperLib::pftPositive, ClipperLib::pftPositive);
  ClipperLib::Paths contours = wideIsland;
  contours.push_back(rect(10, 0, 10.8, 5));
  uniformSlices(1, 0.2, {{0, contours}});
  m_Metrics->brushes[0].cover_thickness_mm = 0.6f;
  m_Metrics->brushes[0].print_perimeter = false;
  m_Metrics->brushes[0].cover_filter_diameter_mm = 0.5f;
  const ClipperLib::Paths kept = covers(0).at(0);
  // The tongue adds 2 x 0.4 = 0.8 mm^2 and stays although it is narrower than the filter, because
  // its island is wide elsewhere. The separate 0.8 x 5 mm island would add 4 mm^2 and must be
  // gone.
  EXPECT_NEAR(areaMM2(kept), 9.0 + 0.8, 1e-6);
}

TEST_F(ToolpathSurfacesTest, TopCovers)
{
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  m_Slices[2] = {{0, {rect(0, 0, 5, 10)}}};
  std::vector<ClipperLib::Paths> top;
  m_Processor->computeTopCovers(m_Slices, top);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_NEAR(areaMM2(top[2]), 50.0, 1e-6);
  // Layer 2 covers half of layer 1, so the other 50 mm^2 are open to the top; layer 0 is fully
  // covered by layer 1.
  EXPECT_NEAR(areaMM2(top[1]), 50.0, 1e-6);
  EXPECT_TRUE(top[0].empty());
}

TEST_F(ToolpathSurfacesTest, TopCoversOnlyWhenAvoidingThem)
{
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  for (bool avoid : {false, true}) {
    m_Metrics->travel_avoid_top_covers = avoid;
    auto p = processor();
    State *state = setup(*p);
    // Stages are compared by order, so the loop ends once the top cover stage has been passed,
    // whether or not it computed anything.
    while (state->stage <= State::e_TopCovers) {
      p->step(*state);
    }
    EXPECT_EQ(state->topCovers[2].empty(), !avoid);
    printer_test::CapturedStreams quiet(true);
    p->printTimings(state);
  }
}

TEST_F(ToolpathSurfacesTest, IroningOfAStackOfSquares)
{
  uniformSlices(5, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  BrushSettingsFDM &b = m_Metrics->brushes[0];
  b.enable_ironing = true;
  // One layer thick, so just the outermost layer at an end is ironed.
  b.ironing_thickness_mm = 0.2f;
  struct Case
  {
    bool onlyTop;
    std::vector<int> ironed;
  };
  for (const Case &c : {Case{true, {4}}, Case{false, {0, 4}}}) {
    b.ironing_only_top = c.onlyTop;
    for (int layer = 0; layer < 5; ++layer) {
      const bool expected = std::find(c.ironed.begin(), c.ironed.end(), layer) != c.ironed.end();
      EXPECT_NEAR(areaMM2(ironing(layer).at(0)), expected ? 100.0 : 0.0, 1e-6) << layer << " " << c.onlyTop;
    }
  }
  b.enable_ironing = false;
  const auto off = ironing(4);
  // A brush that is not ironed still gets an entry, an empty one, which lets callers use at()
  // without a throw.
  ASSERT_EQ(off.count(0), 1u);
  EXPECT_TRUE(off.at(0).empty());
  b.enable_ironing = true;
  b.enable_different_top_bottom_covers = true;
  b.cover_thickness_top_mm = 0.0f;
  EXPECT_TRUE(ironing(4).at(0).empty());
  // Undone so that the empty result below can come only from the mixing field.
  b.enable_different_top_bottom_covers = false;
  const EnumerableSettings::NfoPtr field = m_Metrics->findSettingData("micro_mixing_field");
  ASSERT_FALSE(field.isNull());
  field->field.allocate(1, 1, 1);
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(1.0f));
  EXPECT_TRUE(ironing(4).at(0).empty());
}

TEST_F(ToolpathSurfacesTest, SupportSurfacesFollowTheOverlapFraction)
{
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  struct Case
  {
    float fraction;
    double side;
  };
  for (const Case &c : {Case{0.5f, 10.0}, Case{0.0f, 10.4}, Case{1.0f, 9.6}}) {
    // The setting was registered with this member's address, so the assignment changes what the
    // processor reads.
    m_OverlapFraction = c.fraction;
    const auto surfaces = supportSurfaces();
    ASSERT_EQ(surfaces.size(), 3u);
    EXPECT_TRUE(surfaces[0].empty());
    // The side is 10 + 2 x (0.5 - fraction) x 0.4 mm: 10.4 at 0, 10 at 0.5 and 9.6 at 1.
    EXPECT_NEAR(areaMM2(surfaces[1]), c.side * c.side, 1e-3) << c.fraction;
    EXPECT_NEAR(areaMM2(surfaces[2]), c.side * c.side, 1e-3) << c.fraction;
  }
}

TEST_F(ToolpathSurfacesTest, ThinIslandsSupportNothing)
{
  uniformSlices(2, 0.2, {{0, {rect(0, 0, 10, 10), rect(20, 0, 20.3, 10)}}});
  const auto surfaces = supportSurfaces();
  // The 0.3 mm island is narrower than the nozzle; had it counted, the area would be near 103.
  EXPECT_NEAR(areaMM2(surfaces[1]), 100.0, 1e-3);
}

// Each layer rests on the layer right below it only.
TEST_F(ToolpathSurfacesTest, SupportSurfacesComeFromTheLayerBelowOnly)
{
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 10, 10)}}});
  m_Slices[1] = {{0, {rect(20, 0, 25, 10)}}};
  const auto surfaces = supportSurfaces();
  EXPECT_NEAR(areaMM2(surfaces[1]), 100.0, 1e-3);
  // Layer 0 does not overlap layer 1, so counting it too would give 150.
  EXPECT_NEAR(areaMM2(surfaces[2]), 50.0, 1e-3);
}

TEST_F(ToolpathSurfacesTest, InnerSupportSurfacesAreBandsAroundThePaths)
{
  std::vector<ToolpathNode::Ptr> roots = {ToolpathNode::Ptr(new ToolpathNode), ToolpathNode::Ptr(new ToolpathNode)};
  ToolpathNode::Ptr child(new ToolpathNode);
  const std::vector<v2i> segment = {v2i(0, 0), v2i(10000, 0)};
  child->paths.push_back(Path::Ptr(new Path(segment, PathType::e_Infill, 0, 0, false)));
  // Only the second root gets a path, one level down. The surfaces keep the index of their root,
  // unlike the support surfaces, which are shifted up by one layer.
  roots[1]->children.push_back(child);
  std::vector<ClipperLib::Paths> surfaces;
  m_Processor->computeInnerSupportSurfaces(roots, surfaces);
  ASSERT_EQ(surfaces.size(), 2u);
  EXPECT_TRUE(surfaces[0].empty());
  // 2.02 W wide, reaching 1.01 W past each end: W = 400 units.
  ASSERT_EQ(surfaces[1].size(), 1u);
  // The bounds start beyond any coordinate used here, so the first point replaces them.
  ClipperLib::cInt x0 = 1 << 30, x1 = -(1 << 30), y0 = 1 << 30, y1 = -(1 << 30);
  for (const ClipperLib::IntPoint &p : surfaces[1][0]) {
    x0 = std::min(x0, p.X);
    x1 = std::max(x1, p.X);
    y0 = std::min(y0, p.Y);
    y1 = std::max(y1, p.Y);
  }
  EXPECT_NEAR(double(x0), -404.0, 1.0);
  // 1.01 x 400 = 404 units past the end at 10000; one unit of slack allows for rounding.
  EXPECT_NEAR(double(x1), 10404.0, 1.0);
  EXPECT_NEAR(double(y0), -404.0, 1.0);
  EXPECT_NEAR(double(y1), 404.0, 1.0);
}

} // namespace

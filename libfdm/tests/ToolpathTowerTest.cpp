// The prime tower: its outline, the lines of its visits, and whole runs on
// given slice regions (grid 0.001 mm, nozzles 0.4 mm, w = 400 units).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "PathTools.h"
#include "PrinterTestHelpers.h"
#include "PrintBed.h"
#include "ToolpathRunSupport.h"

namespace {

using toolpath_test::rect;

class ToolpathTowerTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathTowerTest() : toolpath_test::Fixture("toolpath_tower")
  {
    m_Metrics->gen_tower = true;
    m_Processor = processor();
    m_Processor->m_MaxNozzleWidth = 400.0f;
  }
  std::unique_ptr<ToolpathProcessor> m_Processor;
  const int32_t m_Box[4] = {0, 0, 20000, 20000};
};

TEST_F(ToolpathTowerTest, TheOutlineLiesBesideThePrintWithSidesRoundedUpToTheExtruderStep)
{
  ClipperLib::Paths outline;
  m_Processor->towerOutline({0}, m_Box, outline);
  ASSERT_EQ(outline.size(), 1u);
  EXPECT_EQ(outline.front(), (ClipperLib::Path{{-15200, -20400}, {-15200, -5200}, {-5200, -5200}, {-5200, -20400}}));
  m_Processor->towerOutline({0, 1}, m_Box, outline);
  EXPECT_EQ(outline.front(), (ClipperLib::Path{{-15600, -20400}, {-15600, -5200}, {-5200, -5200}, {-5200, -20400}}));
  m_Processor->towerOutline({}, m_Box, outline);
  EXPECT_TRUE(outline.empty());
  // Below one grid unit per nozzle the step is still one unit.
  m_Processor->m_MaxNozzleWidth = 0.5f;
  m_Processor->towerOutline({0, 1}, m_Box, outline);
  ASSERT_EQ(outline.size(), 1u);
  EXPECT_EQ(outline.front()[2].X - outline.front()[0].X, 10000);
  // ... and so is the line width: the lines end.
  m_Metrics->nozzle_diameter_mm[0] = m_Metrics->nozzle_diameter_mm[1] = 0.0001f;
  ClipperLib::Paths lines;
  m_Processor->towerLines(0, outline, 0, {0, 1}, lines);
  EXPECT_EQ(lines.size(), 5001u);
}

TEST_F(ToolpathTowerTest, ATowerAtALocationIsCentredThereInBedCoordinates)
{
  m_Metrics->tower_at_location = true;
  m_Metrics->tower_location_x_mm = 8.0f;
  m_Metrics->tower_location_y_mm = 30.0f;
  // A 40 mm bed; the part offsets put the print's centre (10, 10 mm on the
  // grid) at x 25 mm, y 16 mm of the bed, where the writer places it.
  for (const auto &[name, value] : {std::pair{"bed_size_x_mm", 40.0f}, std::pair{"bed_size_y_mm", 40.0f},
                                    std::pair{"bed_part_offset_x_mm", 5.0f}, std::pair{"bed_part_offset_y_mm", -4.0f}}) {
    const EnumerableSettings::NfoPtr nfo = m_Metrics->findSettingData(name);
    ASSERT_FALSE(nfo.isNull()) << name;
    ASSERT_EQ(nfo->type, EnumerableSettings::e_Float) << name;
    *static_cast<float *>(nfo->rawptr) = value;
  }
  EXPECT_EQ(m_Processor->towerLocation(m_Box, v2f(8.0f, 30.0f)), v2i(-7000, 24000));
  ClipperLib::Paths outline;
  m_Processor->towerOutline({0}, m_Box, outline);
  EXPECT_EQ(outline.front(), (ClipperLib::Path{{-12000, 16400}, {-12000, 31600}, {-2000, 31600}, {-2000, 16400}}));
}

TEST_F(ToolpathTowerTest, VisitsOfALayerLayTheirLinesSideBySide)
{
  ClipperLib::Paths outline, lines;
  m_Processor->towerOutline({0, 1}, m_Box, outline);
  m_Processor->towerLines(0, outline, 0, {0, 1}, lines);
  ASSERT_EQ(lines.size(), 14u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int64_t x = -5200 - 800 * int64_t(i);
    ASSERT_EQ(lines[i].size(), 2u);
    EXPECT_EQ(lines[i][0].X, x);
    EXPECT_EQ(lines[i][1].X, x);
    // A zigzag: every second line runs the other way (of the lines from x0,
    // the second, fourth, ...; the list is then reversed).
    const bool up = i % 2 == 1;
    EXPECT_EQ(lines[i][0].Y, up ? -20600 : -5000);
    EXPECT_EQ(lines[i][1].Y, up ? -5000 : -20600);
  }
  m_Processor->towerLines(0, outline, 1, {0, 1}, lines);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines.front()[0].X, -5600);
  EXPECT_EQ(lines.back()[0].X, -15200);
  // Odd layers run along x from y0; layer 2 keeps the ascending order.
  m_Processor->towerLines(1, outline, 0, {0, 1}, lines);
  EXPECT_EQ(lines.back()[0].Y, -20400);
  EXPECT_EQ(lines.back()[0].X, -15600 - 200);
  m_Processor->towerLines(2, outline, 0, {0, 1}, lines);
  EXPECT_EQ(lines.front()[0].X, -15600);
  // One extruder: the closed outline.
  m_Processor->towerLines(5, outline, 0, {0}, lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front().size(), 5u);
  EXPECT_EQ(lines.front().front(), lines.front().back());
}

TEST_F(ToolpathTowerTest, OneExtruderPrintsTheClosedOutlineOnEveryLayerAndItsBrimOnTheFirst)
{
  uniformSlices(10, 0.2, {{0, {rect(0, 0, 20, 20)}}});
  m_Metrics->enable_min_layer_time = true;
  m_Metrics->min_layer_time_method = 0;
  m_Metrics->min_layer_time_sec = 10.0f;
  // The outline is 50.4 mm long: 2 s at this speed.
  m_Metrics->print_speed_mm_per_sec = 25.2f;
  printer_test::CapturedStreams streams(true);
  const std::vector<Layer::Ptr> layers = toolpath_test::runAll(*this, *m_Processor);
  const std::string err = streams.err();
  ASSERT_EQ(layers.size(), 10u);
  for (size_t l = 0; l < layers.size(); ++l) {
    int open = 0, rings = 0;
    for (const Path::Ptr &path : toolpath_test::pathsOf(layers[l]->getPaths(), PathType::e_Tower)) {
      if (path->isCyclic()) {
        ++rings;
        continue;
      }
      ++open;
      ASSERT_EQ(path->outline().size(), 5u);
      EXPECT_EQ(path->outline().front(), path->outline().back());
      EXPECT_NEAR(path->m_SpeedMultiplier, 0.2f, 1e-4f);
      EXPECT_EQ(path->getTool(), 0);
    }
    EXPECT_EQ(open, 1) << l;
    EXPECT_EQ(rings, l == 0 ? 12 : 0) << l;
  }
  const size_t first = err.find("starting tower at layer 9");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(err.find("starting tower at layer", first + 1), std::string::npos);
}

TEST_F(ToolpathTowerTest, APrintedFirstBrushOfAnotherExtruderAddsVisitsWithoutEndingTheRun)
{
  m_Metrics->brushes[1].extruder = 1;
  m_Metrics->brushes[1].infill_extruder = 1;
  m_Metrics->brushes[1].printed_first = true;
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 20, 20)}}, {1, {rect(30, 0, 35, 5)}}});
  printer_test::CapturedStreams streams(true);
  const std::vector<Layer::Ptr> layers = toolpath_test::runAll(*this, *m_Processor);
  const std::string err = streams.err();
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_NE(err.find("tower visits"), std::string::npos);
  // Below the top layer each extruder change gets its visit: two per layer.
  const size_t lines = toolpath_test::pathsOf(layers[0]->getPaths(), PathType::e_Tower).size();
  const size_t topLines = toolpath_test::pathsOf(layers[2]->getPaths(), PathType::e_Tower).size();
  EXPECT_GT(lines, topLines + 12);
}

} // namespace

namespace {

TEST_F(ToolpathTowerTest, AWholeRunWithEveryAdhesionFeatureEndsInPrintOrder)
{
  m_Metrics->gen_tower = false;
  m_Metrics->gen_shield = true;
  m_Metrics->add_brim = true;
  m_Metrics->add_raft = true;
  m_Metrics->gen_scarf_joints = true;
  m_Metrics->raft_layers = 2;
  m_Metrics->raft_top_layers = 1;
  uniformSlices(4, 0.2, {{0, {rect(0, 0, 20, 20)}}});
  printer_test::CapturedStreams quiet(true);
  const std::vector<Layer::Ptr> layers = toolpath_test::runAll(*this, *m_Processor);
  quiet.finish();
  ASSERT_EQ(layers.size(), 6u);
  EXPECT_EQ(layers[0]->index(), -2);
  EXPECT_EQ(layers[1]->index(), -1);
  EXPECT_EQ(layers[2]->index(), 0);
  EXPECT_FALSE(toolpath_test::pathsOf(layers[2]->getPaths(), PathType::e_Brim).empty());
  EXPECT_FALSE(toolpath_test::pathsOf(layers[5]->getPaths(), PathType::e_Shield).empty());
  for (size_t l = 2; l < layers.size(); ++l) {
    const std::vector<Path::Ptr> perimeters = toolpath_test::pathsOf(layers[l]->getPaths(), PathType::e_Perimeter);
    ASSERT_FALSE(perimeters.empty());
    for (const Path::Ptr &p : perimeters) {
      // Scarfed: open, starting with no flow, overlapping its start.
      EXPECT_FALSE(p->isCyclic());
      ASSERT_EQ(p->flow().size(), p->outline().size());
      EXPECT_EQ(p->flow().front(), 0.0f);
      EXPECT_EQ(p->flow().back(), 0.0f);
    }
    for (const Path::Ptr &p : layers[l]->getPaths()) {
      EXPECT_GE(p->getTool(), 0);
    }
  }
}

} // namespace

namespace {

using State = ToolpathProcessingState;

// Where the tower of a one-extruder print stands on the printer's bed.
class TowerPlacementTest : public ToolpathTowerTest
{
protected:
  // A 'w' x 'd' mm part whose front-left corner stands at (x, y) mm on a
  // 'W' x 'D' mm bed (through the part offsets), set up and the tower placed.
  State *placeOn(float W, float D, double x, double y, double w, double d)
  {
    m_Metrics->bed_size_x_mm = W;
    m_Metrics->bed_size_y_mm = D;
    m_Metrics->bed_part_offset_x_mm = float(x + w / 2.0 - W / 2.0);
    m_Metrics->bed_part_offset_y_mm = float(y + d / 2.0 - D / 2.0);
    m_Part = rect(0, 0, w, d);
    uniformSlices(3, 0.2, {{0, {m_Part}}});
    State *state = setup(*m_Processor);
    m_Processor->placeTower(*state);
    return state;
  }
  // The placed tower with its brim: on the bed (with 'wrap' more around it),
  // off the start code's areas and clear of the part.
  void expectClear(const State &state, int64_t wrap = 0)
  {
    ClipperLib::Paths footprint, common;
    m_Processor->towerFootprint(state, footprint);
    const v4i b = PathTools::boundingBox(footprint);
    const PrintBed::Rect room = {b[0] - wrap, b[1] - wrap, b[2] + wrap, b[3] + wrap};
    EXPECT_TRUE(state.bed.holds(room));
    EXPECT_FALSE(state.bed.meetsArea(room));
    PathTools::intersectContours(footprint, {m_Part}, common);
    EXPECT_EQ(toolpath_test::areaMM2(common), 0.0);
  }
  ClipperLib::Path m_Part;
};

TEST_F(TowerPlacementTest, TheUsualPlaceIsKeptWhereItFits)
{
  State *state = placeOn(200.0f, 200.0f, 90.0, 90.0, 20.0, 20.0);
  EXPECT_TRUE(state->towerPlaced);
  EXPECT_EQ(state->towerCentre, m_Processor->towerCentre({0}, state->contourBox));
  EXPECT_TRUE(m_Processor->m_TowerNoRoom.empty());
  expectClear(*state);
  m_Processor->printTimings(state);
}

TEST_F(TowerPlacementTest, APartInEachCornerGetsTheTowerBesideItOnTheBed)
{
  // The brim of the part wraps a tower it touches: that room is kept too.
  m_Metrics->add_brim = true;
  m_Metrics->brim_num_contours = 4;
  m_Metrics->bed_start_code_areas = "25 1 55 6 0.3";
  for (const auto &[x, y] : {std::pair{1.0, 1.0}, std::pair{59.0, 1.0}, std::pair{1.0, 59.0}, std::pair{59.0, 59.0}}) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    State *state = placeOn(80.0f, 80.0f, x, y, 20.0, 20.0);
    EXPECT_TRUE(m_Processor->m_TowerNoRoom.empty()) << m_Processor->m_TowerNoRoom;
    expectClear(*state, 4 * 400);
    // Near the part: within a millimetre and a half of it.
    ClipperLib::Paths footprint;
    m_Processor->towerFootprint(*state, footprint);
    const v4i b = PathTools::boundingBox(footprint);
    const int64_t gapX = std::max<int64_t>({0, b[0] - 20000, -b[2]});
    const int64_t gapY = std::max<int64_t>({0, b[1] - 20000, -b[3]});
    EXPECT_LE(std::max(gapX, gapY), 1500);
    m_Processor->printTimings(state);
  }
}

TEST_F(TowerPlacementTest, ABedWithoutRoomKeepsTheUsualPlaceAndTellsWhatItNeeds)
{
  State *state = placeOn(40.0f, 40.0f, 1.0, 1.0, 38.0, 38.0);
  EXPECT_EQ(state->towerCentre, m_Processor->towerCentre({0}, state->contourBox));
  EXPECT_EQ(m_Processor->m_TowerNoRoom,
            "The tower finds no free room on the bed: with its brim it needs 20.4 x 25.6 mm (its sides 10 x 15.2 mm) "
            "clear of the parts, their supports and the start code's areas. Place it yourself with tower_at_location "
            "(tower_location_x_mm, tower_location_y_mm).");
  m_Processor->printTimings(state);
}

TEST_F(TowerPlacementTest, ASupportAtTheUsualPlaceMovesTheTower)
{
  m_Metrics->bed_size_x_mm = 200.0f;
  m_Metrics->bed_size_y_mm = 200.0f;
  m_Part = rect(0, 0, 20, 20);
  uniformSlices(3, 0.2, {{0, {m_Part}}});
  State *state = setup(*m_Processor);
  const v2i usual = m_Processor->towerCentre({0}, state->contourBox);
  // A support pillar on layer 1 where the tower would stand.
  ToolpathNode::Ptr support(new ToolpathNode);
  support->type = PathType::e_Support;
  const ClipperLib::Path pillar = {{usual[0] - 1000, usual[1] - 1000}, {usual[0] + 1000, usual[1] - 1000},
                                   {usual[0] + 1000, usual[1] + 1000}, {usual[0] - 1000, usual[1] + 1000}};
  PathTools::appendPathsFromClipper({pillar}, support->paths, true, 0, PathType::e_Support, 1.0f, 1.0f, 1.414);
  state->roots[1] = ToolpathNode::Ptr(new ToolpathNode);
  state->roots[1]->children.push_back(support);
  m_Processor->placeTower(*state);
  EXPECT_NE(state->towerCentre, usual);
  EXPECT_TRUE(m_Processor->m_TowerNoRoom.empty());
  expectClear(*state);
  ClipperLib::Paths footprint, common;
  m_Processor->towerFootprint(*state, footprint);
  PathTools::intersectContours(footprint, {pillar}, common);
  EXPECT_EQ(toolpath_test::areaMM2(common), 0.0);
  m_Processor->printTimings(state);
}

TEST_F(TowerPlacementTest, APrintAllowedBeyondTheBedKeepsTheUsualPlace)
{
  m_Metrics->allow_print_beyond_bed = true;
  State *state = placeOn(80.0f, 80.0f, 1.0, 1.0, 20.0, 20.0);
  EXPECT_EQ(state->towerCentre, m_Processor->towerCentre({0}, state->contourBox));
  EXPECT_TRUE(m_Processor->m_TowerNoRoom.empty());
  m_Processor->printTimings(state);
}

TEST_F(TowerPlacementTest, EveryLayerOfAWholeRunBuildsThePlacedTower)
{
  m_Metrics->bed_size_x_mm = 80.0f;
  m_Metrics->bed_size_y_mm = 80.0f;
  m_Metrics->bed_part_offset_x_mm = -29.0f;
  m_Metrics->bed_part_offset_y_mm = -29.0f;
  uniformSlices(4, 0.2, {{0, {rect(0, 0, 20, 20)}}});
  printer_test::CapturedStreams quiet(true);
  const std::vector<Layer::Ptr> layers = toolpath_test::runAll(*this, *m_Processor);
  quiet.finish();
  const PrintBed bed = PrintBed::of(*m_Metrics, m_Processor->m_ContourBox);
  ASSERT_EQ(layers.size(), 4u);
  for (const Layer::Ptr &layer : layers) {
    const std::vector<Path::Ptr> tower = toolpath_test::pathsOf(layer->getPaths(), PathType::e_Tower);
    ASSERT_FALSE(tower.empty());
    for (const Path::Ptr &path : tower) {
      for (const v2i &v : path->outline()) {
        EXPECT_EQ(bed.clamp(v), v);
        EXPECT_TRUE(v[0] < 0 || v[0] > 20000 || v[1] < 0 || v[1] > 20000);
      }
    }
    for (const Path::Ptr &path : layer->getPaths()) {
      for (const v2i &v : path->outline()) {
        EXPECT_EQ(bed.clamp(v), v);
      }
    }
  }
}

TEST_F(TowerPlacementTest, ARaftUnderTheTowerKeepsOnTheBedAndOffTheAreas)
{
  // The raft fills the tower's footprint and reaches its margin around the
  // part brim that wraps the tower: with the part 10 mm from the left edge and
  // 14 mm from the front, whose strip the start code draws on, the tower's
  // usual place and one just clear of the strip would put the raft off the
  // bed or on the strip.
  m_Metrics->add_brim = true;
  m_Metrics->brim_num_contours = 4;
  m_Metrics->add_raft = true;
  m_Metrics->raft_layers = 2;
  m_Metrics->raft_top_layers = 1;
  m_Metrics->raft_xy_margin_mm = 5.0f;
  m_Metrics->bed_start_code_areas = "0 0 80 4 0.3";
  m_Metrics->bed_size_x_mm = 80.0f;
  m_Metrics->bed_size_y_mm = 80.0f;
  m_Metrics->bed_part_offset_x_mm = -20.0f;
  m_Metrics->bed_part_offset_y_mm = -16.0f;
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 20, 20)}}});
  printer_test::CapturedStreams quiet(true);
  const std::vector<Layer::Ptr> layers = toolpath_test::runAll(*this, *m_Processor);
  quiet.finish();
  EXPECT_TRUE(m_Processor->m_TowerNoRoom.empty()) << m_Processor->m_TowerNoRoom;
  const PrintBed bed = PrintBed::of(*m_Metrics, m_Processor->m_ContourBox);
  ASSERT_TRUE(bed.known);
  ASSERT_EQ(bed.areas.size(), 1u);
  size_t rafts = 0;
  for (const Layer::Ptr &layer : layers) {
    for (const Path::Ptr &path : toolpath_test::pathsOf(layer->getPaths(), PathType::e_Raft)) {
      ++rafts;
      for (const v2i &v : path->outline()) {
        EXPECT_EQ(bed.clamp(v), v);
        // The bead (half a line each side) misses the start code's strip.
        EXPECT_FALSE(bed.meetsArea({v[0] - 200, v[1] - 200, v[0] + 200, v[1] + 200})) << v[0] << ", " << v[1];
      }
    }
  }
  EXPECT_GT(rafts, 0u);
}

TEST_F(TowerPlacementTest, TheRoomPartsEncloseHoldsTheTowerAndAPartsOwnHoleDoesNot)
{
  // Four bars of their own parts round a free 54 mm square fill an 80 mm
  // bed but for it; the same frame as one part with a hole leaves no room.
  m_Metrics->bed_size_x_mm = 80.0f;
  m_Metrics->bed_size_y_mm = 80.0f;
  const ClipperLib::Path bars[4] = {rect(0, 0, 12, 78), rect(66, 0, 78, 78), rect(12, 0, 66, 12),
                                    rect(12, 66, 66, 78)};
  uniformSlices(3, 0.2, {{0, {bars[0]}}, {1, {bars[1]}}, {2, {bars[2]}}, {3, {bars[3]}}});
  State *state = setup(*m_Processor);
  m_Processor->placeTower(*state);
  EXPECT_TRUE(m_Processor->m_TowerNoRoom.empty()) << m_Processor->m_TowerNoRoom;
  ClipperLib::Paths footprint;
  m_Processor->towerFootprint(*state, footprint);
  const v4i b = PathTools::boundingBox(footprint);
  EXPECT_GE(b[0], 12000);
  EXPECT_GE(b[1], 12000);
  EXPECT_LE(b[2], 66000);
  EXPECT_LE(b[3], 66000);
  m_Processor->printTimings(state);

  ClipperLib::Path hole = rect(12, 12, 66, 66);
  std::reverse(hole.begin(), hole.end());
  uniformSlices(3, 0.2, {{0, {rect(0, 0, 78, 78), hole}}});
  state = setup(*m_Processor);
  m_Processor->placeTower(*state);
  EXPECT_EQ(m_Processor->m_TowerNoRoom.rfind("The tower finds no free room on the bed", 0), 0u);
  m_Processor->printTimings(state);
}

TEST_F(TowerPlacementTest, ATowerSetByHandOverWhatIsPrintedIsToldWithTheNearestFreeRoom)
{
  // A 40 mm part at (40, 40) mm of a 120 mm bed with a brim of 4 rings
  // reaching 2.8 mm; the tower's sides 10 x 15.2 mm, its brim 4.8 mm more.
  m_Metrics->add_brim = true;
  m_Metrics->brim_num_contours = 4;
  m_Metrics->bed_start_code_areas = "60 1 110 6 0.3";
  m_Metrics->tower_at_location = true;
  const struct
  {
    float x, y;
    const char *what;
  } cases[] = {{60.0f, 60.0f, "stands over a part"},
               {33.5f, 60.0f, "stands on the brim of a part"},
               {31.0f, 60.0f, "has its brim over a part"},
               {90.0f, 16.0f, "reaches the start code's area x 60-110 mm, y 1-6 mm, drawn at z 0.3 mm"},
               {15.0f, 100.0f, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    m_Metrics->tower_location_x_mm = c.x;
    m_Metrics->tower_location_y_mm = c.y;
    State *state = placeOn(120.0f, 120.0f, 40.0, 40.0, 40.0, 40.0);
    const std::string &told = m_Processor->m_TowerNoRoom;
    if (*c.what == 0) {
      EXPECT_EQ(told, "");
      expectClear(*state);
      m_Processor->printTimings(state);
      continue;
    }
    char asked[128];
    std::snprintf(asked, sizeof asked, "The tower placed with tower_at_location at (%g, %g mm) %s. ", c.x, c.y, c.what);
    ASSERT_EQ(told.rfind(asked, 0), 0u) << told;
    // The free room it names: there the tower stands clear.
    float x = 0.0f, y = 0.0f;
    ASSERT_EQ(std::sscanf(told.c_str() + std::strlen(asked), "The nearest free room for it is at (%f, %f mm)", &x, &y),
              2)
        << told;
    m_Processor->printTimings(state);
    m_Metrics->tower_location_x_mm = x;
    m_Metrics->tower_location_y_mm = y;
    state = placeOn(120.0f, 120.0f, 40.0, 40.0, 40.0, 40.0);
    EXPECT_EQ(m_Processor->m_TowerNoRoom, "") << x << ", " << y;
    expectClear(*state, 4 * 400);
    m_Processor->printTimings(state);
  }
}

} // namespace

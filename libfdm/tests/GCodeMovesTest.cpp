// Moves of the G-code writer: feedrates with the volumetric cap, the gap of
// closed loops, lifted travels, spiral layers, the minimum layer time by
// waiting, the layer fan and the flow dampener of mixing paths.
#include "GCodeTestSupport.h"
#include "ThinWallNetwork.h"
#include "ToolpathProcessor.h"

using namespace gcode_test;

namespace {

using GCodeMovesTest = GCodeTest;

// The spiral markers a run writes, in order.
std::vector<std::string> spiralMarkers(const WriterRun &run)
{
  std::vector<std::string> markers;
  for (const std::string &line : run.lines) {
    if (line == "comment(spiral start)" || line == "comment(spiral)" || line == "comment(spiral end)") {
      markers.push_back(line);
    }
  }
  return markers;
}

TEST_F(GCodeMovesTest, VolumetricFlowCapsThePerimeterSpeed)
{
  m_Metrics->max_volumetric_flow_mm3_sec[0] = 10.0f;
  m_Metrics->perimeter_print_speed_mm_per_sec = 200.0f;
  addPath(addLayer(0.0, 0.2), {v2f(0.0f, 0.0f), v2f(1.0f, 0.0f)}, PathType::e_Perimeter);
  addPath(addLayer(0.2, 0.4), {v2f(1.0f, 0.0f), v2f(11.0f, 0.0f)}, PathType::e_Perimeter);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  const int second = run.find("layer_start(0.4)");
  ASSERT_GT(second, 0);
  const int start = run.find("extruder_start(", second);
  ASSERT_GT(start, 0);
  ASSERT_TRUE(startsWith(run.lines[size_t(start) - 1], "set_feedrate("));
  EXPECT_NEAR(arguments(run.lines[size_t(start) - 1])[0], 7500.0, 0.01);
  EXPECT_TRUE(run.matching("set_feedrate(12000)").empty());
}

TEST_F(GCodeMovesTest, ClosedLoopEndsShortOfItsStart)
{
  m_Metrics->cycle_gap_mm = -1.0f;
  addPath(addLayer(0.0, 0.2),
          {v2f(10.0f, 10.0f), v2f(20.0f, 10.0f), v2f(20.0f, 20.0f), v2f(10.0f, 20.0f), v2f(10.0f, 10.0f)},
          PathType::e_Perimeter, 0, true);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  const std::vector<std::string> moves = run.matching("move_xyze(");
  ASSERT_EQ(moves.size(), 4u);
  const std::vector<double> end = arguments(moves.back());
  EXPECT_NEAR(end[0], 10.0, 1e-4);
  EXPECT_NEAR(std::hypot(end[0] - 10.0, end[1] - 10.0), 0.4 / 3.0, m_Metrics->xy_mm_per_int + 1e-5);
}

TEST_F(GCodeMovesTest, LiftedTravelRisesCruisesAndDescends)
{
  m_Metrics->enable_z_lift = true;
  const Layer::Ptr layer = addLayer(0.0, 0.2);
  addPath(layer, {v2f(0.0f, 0.0f), v2f(1.0f, 0.0f)}, PathType::e_Perimeter);
  addPath(layer, {v2f(1.0f, 0.0f), v2f(11.0f, 0.0f)}, PathType::e_Travel | PathType::e_TravelAbove);
  addPath(layer, {v2f(11.0f, 0.0f), v2f(12.0f, 0.0f)}, PathType::e_Perimeter);
  const struct
  {
    float lift;
    std::vector<std::array<double, 3>> expected;
  } cases[] = {{1.0f, {{2.0, 0.0, 1.2}, {10.0, 0.0, 1.2}, {11.0, 0.0, 0.2}}}, {6.0f, {{11.0, 0.0, 0.2}}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lift);
    m_Metrics->z_lift_mm = c.lift;
    const WriterRun run = writePrint();
    ASSERT_FALSE(run.failed) << run.error;
    const std::vector<std::string> moves = run.matching("move_xyz(");
    ASSERT_EQ(moves.size(), c.expected.size());
    for (size_t i = 0; i < moves.size(); ++i) {
      const std::vector<double> a = arguments(moves[i]);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a[size_t(k)], c.expected[i][size_t(k)], 1e-4) << moves[i];
      }
    }
  }
}

TEST_F(GCodeMovesTest, SpiralLayersRampAndEndFlat)
{
  // A flat first layer ending where the spiral starts.
  addPath(addLayer(0.0, 0.2), {v2f(10.0f, 0.0f), v2f(5.0f, 0.0f), v2f(0.0f, 0.0f)}, PathType::e_Perimeter);
  for (int i = 1; i < 4; ++i) {
    addPath(addLayer(0.2 * i, 0.2 * (i + 1), true), {v2f(0.0f, 0.0f), v2f(5.0f, 0.0f), v2f(10.0f, 0.0f)},
            PathType::e_Perimeter);
  }
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  EXPECT_EQ(spiralMarkers(run), (std::vector<std::string>{"comment(spiral start)", "comment(spiral)",
                                                          "comment(spiral)", "comment(spiral end)"}));
  const std::vector<std::string> starts = run.matching("layer_start(");
  ASSERT_EQ(starts.size(), 5u);
  EXPECT_NEAR(arguments(starts[0])[0], 0.2, 1e-9);
  EXPECT_NEAR(arguments(starts[1])[0], 0.2, 1e-9);
  EXPECT_NEAR(arguments(starts[2])[0], 0.4, 1e-9);
  EXPECT_NEAR(arguments(starts[4])[0], 0.8, 1e-9);
  const std::vector<std::string> moves = run.matching("move_xyze(");
  ASSERT_EQ(moves.size(), 9u);
  const double perMM = 0.0332601;
  // The spiral starts from the layer below with its flow rising from 0.
  EXPECT_NEAR(arguments(moves[2])[2], 0.3, 1e-6);
  EXPECT_NEAR(arguments(moves[2])[3] - arguments(moves[1])[3], 0.5 * 5.0 * perMM, 1e-5);
  EXPECT_NEAR(arguments(moves[3])[2], 0.4, 1e-6);
  // The last layer is written climbing, then flat with its flow fading out.
  EXPECT_NEAR(arguments(moves[8])[2], 0.8, 1e-6);
  EXPECT_NEAR(arguments(moves[8])[3] - arguments(moves[7])[3], 0.5 * 5.0 * perMM, 1e-5);
  // Its last segment, whose flow has faded to nothing, is a travel.
  const std::vector<std::string> travels = run.matching("move_xyz(");
  ASSERT_FALSE(travels.empty());
  const std::vector<double> last = arguments(travels.back());
  ASSERT_EQ(last.size(), 3u);
  EXPECT_NEAR(last[0], 10.0, 1e-6);
  EXPECT_NEAR(last[1], 0.0, 1e-6);
  EXPECT_NEAR(last[2], 0.8, 1e-6);
}

TEST_F(GCodeMovesTest, ASpiralOfOneLayerEndsFlatWithAllItsPlastic)
{
  // Flat layers below and above one spiral layer (a ring that holds one line
  // on that layer alone).
  addPath(addLayer(0.0, 0.2), {v2f(10.0f, 0.0f), v2f(5.0f, 0.0f), v2f(0.0f, 0.0f)}, PathType::e_Perimeter);
  addPath(addLayer(0.2, 0.4, true), {v2f(0.0f, 0.0f), v2f(5.0f, 0.0f), v2f(10.0f, 0.0f)}, PathType::e_Perimeter);
  addPath(addLayer(0.4, 0.6), {v2f(10.0f, 0.0f), v2f(5.0f, 0.0f), v2f(0.0f, 0.0f)}, PathType::e_Perimeter);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  EXPECT_EQ(spiralMarkers(run), (std::vector<std::string>{"comment(spiral start)", "comment(spiral end)"}));
  // Climbing with its flow rising from 0, then flat at its top with its flow
  // fading out: the plastic of the whole line, as the flat layers get.
  const int spiral = run.find("comment(spiral start)");
  const int above = run.find("layer_start(0.6)");
  ASSERT_GT(spiral, 0);
  ASSERT_GT(above, spiral);
  double first = -1.0, last = 0.0, topZ = 0.0;
  for (int i = spiral; i < above; ++i) {
    if (startsWith(run.lines[size_t(i)], "move_xyze(")) {
      const std::vector<double> a = arguments(run.lines[size_t(i)]);
      first = first < 0.0 ? a[3] : first;
      last = a[3];
      topZ = std::max(topZ, a[2]);
    }
  }
  const std::vector<std::string> moves = run.matching("move_xyze(");
  const double perMM = 0.0332601;
  double before = 0.0;
  for (const std::string &m : moves) {
    if (arguments(m)[3] < first) {
      before = arguments(m)[3];
    }
  }
  EXPECT_NEAR(last - before, 10.0 * perMM, 1e-4);
  EXPECT_NEAR(topZ, 0.4, 1e-6);
}

TEST_F(GCodeMovesTest, SegmentsWithoutFlowAreTravelsAndStandingStillIsNoMove)
{
  // An infill line, then back along itself with no flow (as infillers make
  // them): the return is a travel, the zero-length step at the turn no move.
  Path::Ptr line = addPath(addLayer(0.0, 0.2), {v2f(10.0f, 10.0f), v2f(20.0f, 10.0f), v2f(20.0f, 10.0f),
                                                 v2f(10.0f, 10.0f)},
                           PathType::e_Infill);
  line->m_Flow = {1.0f, 1.0f, 0.0f, 0.0f};
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  const int start = run.find("extruder_start(");
  const int stop = run.find("extruder_stop(", start);
  ASSERT_GT(start, 0);
  ASSERT_GT(stop, start);
  std::vector<std::string> moves;
  for (int i = start; i < stop; ++i) {
    if (startsWith(run.lines[size_t(i)], "move_")) {
      moves.push_back(run.lines[size_t(i)]);
    }
  }
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_TRUE(startsWith(moves[0], "move_xyze("));
  ASSERT_TRUE(startsWith(moves[1], "move_xyz("));
  const std::vector<double> back = arguments(moves[1]);
  EXPECT_NEAR(back[0], 10.0, 1e-4);
  EXPECT_NEAR(back[1], 10.0, 1e-4);
}

// Where a thin wall's line runs straight with one flow (its widths bump and
// fall back, each segment's flow the mean of its ends), it is one segment:
// the same line with the same plastic in fewer moves. A vertex more than
// half a unit off the straight line, or where the flow changes, stays.
TEST_F(GCodeMovesTest, AThinWallLineOfOneFlowIsOneSegmentWhereItRunsStraight)
{
  const auto plastic = [](const Path &p) {
    double sum = 0.0;
    for (size_t i = 1; i < p.outline().size(); ++i) {
      const v2i &a = p.outline()[i - 1], &b = p.outline()[i];
      sum += std::hypot(double(b[0] - a[0]), double(b[1] - a[1])) * p.flow()[i];
    }
    return sum * p.m_FlowMultiplier;
  };
  struct Case
  {
    std::vector<v2d> points;
    std::vector<double> widths;
    size_t vertices;
  } cases[] = {
      // Straight, one flow (400, 480, 400, 480, 400: every segment 440).
      {{v2d(0, 0), v2d(3000, 0), v2d(6000, 0.3), v2d(9000, 0), v2d(12000, 0)},
       {400.0, 480.0, 400.0, 480.0, 400.0},
       2},
      // A kink of two units at 6 mm (the vertices beside it are a unit off
      // the lines through it).
      {{v2d(0, 0), v2d(3000, 0), v2d(6000, 2.0), v2d(9000, 0), v2d(12000, 0)},
       {400.0, 480.0, 400.0, 480.0, 400.0},
       5},
      // The flow changes at 6 mm (440 then 460): the vertex stays, doubled.
      {{v2d(0, 0), v2d(3000, 0), v2d(6000, 0), v2d(9000, 0), v2d(12000, 0)},
       {400.0, 480.0, 400.0, 520.0, 400.0},
       4},
  };
  for (const Case &c : cases) {
    ThinWallNetwork::Stroke stroke;
    stroke.points = c.points;
    stroke.widths = c.widths;
    const Path::Ptr line = ToolpathProcessor::thinWallPath(stroke, 400.0, 1.0, 1.0f, 0, 0, true);
    ASSERT_FALSE(line.isNull());
    EXPECT_EQ(line->outline().size(), c.vertices);
    EXPECT_EQ(line->outline().front(), v2i(0, 0));
    EXPECT_EQ(line->outline().back(), v2i(12000, 0));
    double expected = 0.0;
    for (size_t i = 1; i < c.points.size(); ++i) {
      expected += std::hypot(c.points[i].x() - c.points[i - 1].x(), c.points[i].y() - c.points[i - 1].y()) *
                  (c.widths[i - 1] + c.widths[i]) / 2.0 / 400.0;
    }
    EXPECT_NEAR(plastic(*line), expected, 1e-3 * expected);
  }
}

// A junction widens a line over stretches shorter than a quarter of a line:
// two such stretches in a row are one with their plastic, while a bend, a
// short stretch beside a long one, a stretch fed nothing (where the line goes
// over another one) and the longer stretches keep their vertices.
TEST_F(GCodeMovesTest, AThinWallLinesShortStepsOfFlowJoinTheirNeighbours)
{
  ThinWallNetwork::Stroke stroke;
  // Along x: a wall, a junction's widening in steps of 40 and 60 units, the
  // junction (a bend of 60 degrees), and beyond it a stretch gone over
  // without feeding.
  const double c = std::cos(M_PI / 3.0), d = std::sin(M_PI / 3.0);
  stroke.points = {v2d(0, 0),        v2d(3000, 0),  v2d(3040, 0),  v2d(3100, 0),
                   v2d(3100 + 40 * c, 40 * d), v2d(3100 + 3000 * c, 3000 * d), v2d(3100 + 3000 * c, 3000 * d),
                   v2d(3100 + 3600 * c, 3600 * d), v2d(3100 + 3600 * c, 3600 * d), v2d(3100 + 6000 * c, 6000 * d)};
  stroke.widths = {400.0, 400.0, 480.0, 560.0, 480.0, 400.0, 0.0, 0.0, 400.0, 400.0};
  const Path::Ptr line = ToolpathProcessor::thinWallPath(stroke, 400.0, 1.0, 1.0f, 0, 0, true);
  ASSERT_FALSE(line.isNull());
  // The plastic of each stretch, as the writer feeds it (a segment's flow is
  // that of the vertex it ends at), against the stroke's.
  auto plastic = [](const Path &p, double x0, double x1) {
    double sum = 0.0;
    for (size_t i = 1; i < p.outline().size(); ++i) {
      const v2i &a = p.outline()[i - 1], &b = p.outline()[i];
      const double mid = (double(a[0]) + double(b[0])) / 2.0;
      if (mid >= x0 && mid < x1) {
        sum += std::hypot(double(b[0] - a[0]), double(b[1] - a[1])) * p.flow()[i] * p.m_FlowMultiplier;
      }
    }
    return sum;
  };
  double widening = 0.0;
  for (size_t i = 2; i <= 4; ++i) {
    widening += distance(stroke.points[i - 1], stroke.points[i]) * (stroke.widths[i - 1] + stroke.widths[i]) / 800.0;
  }
  EXPECT_NEAR(plastic(*line, 3000.0, 3100.0 + 100.0 * c), widening, 0.01 * widening);
  EXPECT_NEAR(plastic(*line, 0.0, 3000.0), 3000.0, 1.0);
  EXPECT_NEAR(plastic(*line, 3100.0 + 1800.0 * c, 3100.0 + 3300.0 * c), 0.0, 1e-9);
  // The widening's two short steps before the bend are one; the one after
  // it, beside a long stretch, stays.
  std::vector<v2i> points;
  for (const v2i &p : line->outline()) {
    if (points.empty() || points.back() != p) {
      points.push_back(p);
    }
  }
  const std::vector<v2i> expected = {v2i(0, 0), v2i(3000, 0), v2i(3100, 0),
                                     v2i(int32_t(std::lround(3100 + 40 * c)), int32_t(std::lround(40 * d))),
                                     v2i(int32_t(std::lround(3100 + 3000 * c)), int32_t(std::lround(3000 * d))),
                                     v2i(int32_t(std::lround(3100 + 3600 * c)), int32_t(std::lround(3600 * d))),
                                     v2i(int32_t(std::lround(3100 + 6000 * c)), int32_t(std::lround(6000 * d)))};
  EXPECT_EQ(points, expected);
}

// A line of a thin wall whose width changes: each segment feeds the mean of
// the widths at its ends, whichever way the line is laid (the ordering lays
// it backwards by reversing its vertices and their flows), and the vertex
// doubled where the flow changes writes no move.
TEST_F(GCodeMovesTest, AThinWallLineFeedsTheSameEitherWayRound)
{
  ThinWallNetwork::Stroke stroke;
  // Lead-ins of one width at both ends: the first move of a layer follows a
  // travel, and is not measured here.
  stroke.points = {v2d(5000.0, 10000.0),  v2d(10000.0, 10000.0), v2d(20000.0, 10000.0),
                   v2d(25000.0, 10000.0), v2d(30000.0, 10000.0), v2d(35000.0, 10000.0)};
  stroke.widths = {400.0, 400.0, 560.0, 640.0, 440.0, 440.0};
  const Path::Ptr line = ToolpathProcessor::thinWallPath(stroke, 400.0, 1.0, 1.0f, 0, 0, true);
  ASSERT_FALSE(line.isNull());
  addLayer(0.0, 0.2)->pushPath(line);
  Path::Ptr back(new Path(*line));
  std::reverse(back->m_Outline.begin(), back->m_Outline.end());
  std::reverse(back->m_Flow.begin(), back->m_Flow.end());
  addLayer(0.2, 0.4)->pushPath(back);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  // Per layer: the filament fed along x, by segment from low x to high x.
  std::vector<std::map<long, double>> fed(2);
  int layer = -1;
  std::vector<double> last;
  for (const std::string &text : run.lines) {
    if (startsWith(text, "extruder_start(")) {
      ++layer;
      last.clear();
    }
    if (layer < 0 || layer > 1) {
      continue;
    }
    if (startsWith(text, "move_xyz(") || startsWith(text, "move_xyze(")) {
      const std::vector<double> a = arguments(text);
      if (startsWith(text, "move_xyze(")) {
        ASSERT_FALSE(last.size() == 4 && a[0] == last[0] && a[1] == last[1]) << text << ": a move that stands still";
        if (last.size() == 4) {
          const long from = std::lround(std::min(a[0], last[0]) * 1000.0 - 10000.0);
          fed[size_t(layer)][from] = a[3] - last[3];
        }
      }
      last = a;
    }
  }
  for (const long from : {0L, 10000L, 15000L}) {
    ASSERT_EQ(fed[0].count(from), 1u) << from;
    ASSERT_EQ(fed[1].count(from), 1u) << from;
    EXPECT_NEAR(fed[1][from], fed[0][from], 1e-6) << from;
  }
  // The segments from 0 to 10, 10 to 15 and 15 to 20 mm (of 0.4 mm lines).
  const double perMM = 0.0332601;
  EXPECT_NEAR(fed[0][0], 10.0 * 1.2 * perMM, 1e-5);
  EXPECT_NEAR(fed[0][10000], 5.0 * 1.5 * perMM, 1e-5);
  EXPECT_NEAR(fed[0][15000], 5.0 * 1.35 * perMM, 1e-5);
}

TEST_F(GCodeMovesTest, ASpiralFromTheFirstLayerStartsAtItsHeight)
{
  // Spiral layers from the bed up: the first one is printed flat on the bed,
  // the spiral is reached by a travel at the first layer's height and climbs
  // from there.
  for (int i = 0; i < 3; ++i) {
    addPath(addLayer(0.2 * i, 0.2 * (i + 1), true),
            {v2f(20.0f, 20.0f), v2f(30.0f, 20.0f), v2f(30.0f, 30.0f), v2f(20.0f, 30.0f), v2f(20.0f, 20.0f)},
            PathType::e_Perimeter, 0, true);
  }
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  const int first = run.find("move_xyze(");
  ASSERT_GT(first, 0);
  // Travelled to the loop's start at the first layer's height, then printed at it.
  const int travel = run.find("move_xyz(");
  ASSERT_GT(travel, 0);
  ASSERT_LT(travel, first);
  EXPECT_NEAR(arguments(run.lines[size_t(travel)])[2], 0.2, 1e-9);
  EXPECT_NEAR(arguments(run.lines[size_t(first)])[2], 0.2, 1e-9);
  for (const std::string &line : run.lines) {
    if (startsWith(line, "move_xyz") || startsWith(line, "layer_start(")) {
      const std::vector<double> a = arguments(line);
      EXPECT_GE(startsWith(line, "layer_start(") ? a[0] : a[2], 0.2 - 1e-9) << line;
    }
  }
  // The spiral starts on the second layer.
  EXPECT_GT(run.find("comment(spiral start)"), first);
}

TEST_F(GCodeMovesTest, ThinPathsNeverOutrunTheSpeedOfTheirKind)
{
  // Half-width paths would be sped up eightfold by the width exponent 3.
  m_Metrics->path_width_speed_adjustment_exponent = 3.0f;
  m_Metrics->print_speed_mm_per_sec = 40.0f;
  m_Metrics->perimeter_print_speed_mm_per_sec = 30.0f;
  const struct
  {
    float maxFlow;
    int type;
    double feed;
  } cases[] = {{0.0f, PathType::e_Perimeter, 1800.0},
               {0.0f, PathType::e_Infill, 2400.0},
               // 2 mm^3/s at half the flow of a 0.2 x 0.4 path: 50 mm/s would be
               // allowed by the flow, the infill speed still holds.
               {2.0f, PathType::e_Infill, 2400.0},
               // 0.5 mm^3/s: 12.5 mm/s for the half-width path (6.25 mm/s at
               // full width).
               {0.5f, PathType::e_Infill, 750.0}};
  addPath(addLayer(0.0, 0.2), {v2f(0.0f, 0.0f), v2f(1.0f, 0.0f)}, PathType::e_Perimeter);
  const Layer::Ptr layer = addLayer(0.2, 0.4);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.feed);
    m_Metrics->max_volumetric_flow_mm3_sec[0] = c.maxFlow;
    layer->getPaths().clear();
    addPath(layer, {v2f(1.0f, 0.0f), v2f(11.0f, 0.0f)}, c.type)->m_FlowMultiplier = 0.5f;
    const WriterRun run = writePrint();
    ASSERT_FALSE(run.failed) << run.error;
    const int start = run.find("layer_start(0.4)");
    ASSERT_GT(start, 0);
    // The feedrate in force at the layer's extruding move.
    double feed = 0.0;
    for (int i = start; i < int(run.lines.size()) && !startsWith(run.lines[size_t(i)], "move_xyze("); ++i) {
      if (startsWith(run.lines[size_t(i)], "set_feedrate(")) {
        feed = arguments(run.lines[size_t(i)])[0];
      }
    }
    EXPECT_NEAR(feed, c.feed, 0.01);
  }
}

TEST_F(GCodeMovesTest, TheTimeEstimateFollowsTheWrittenFeedrates)
{
  // A lifted travel rises and descends at the lift speed: its time is its
  // length at each of the feedrates written.
  m_Metrics->enable_z_lift = true;
  m_Metrics->z_lift_mm = 1.0f;
  m_Metrics->z_lift_speed_mm_per_sec = 5.0f;
  m_Metrics->travel_speed_mm_per_sec = 100.0f;
  m_Metrics->filament_priming_mm[0] = 0.0f;
  const Layer::Ptr layer = addLayer(0.0, 0.2);
  addPath(layer, {v2f(0.0f, 0.0f), v2f(1.0f, 0.0f)}, PathType::e_Perimeter);
  addPath(layer, {v2f(1.0f, 0.0f), v2f(11.0f, 0.0f)}, PathType::e_Travel | PathType::e_TravelAbove);
  addPath(layer, {v2f(11.0f, 0.0f), v2f(12.0f, 0.0f)}, PathType::e_Perimeter);
  std::unique_ptr<GCode> writer = makeWriter();
  {
    printer_test::CapturedStreams quiet(true);
    ASSERT_TRUE(writer->begin(m_Out));
    while (writer->step()) {
    }
  }
  const double print = 2.0 / m_Metrics->first_layer_print_speed_mm_per_sec;
  EXPECT_NEAR(writer->m_Time, 1.0 / 5.0 + 8.0 / 100.0 + 1.0 / 5.0 + print, 1e-4);
  EXPECT_NEAR(writer->m_TravelTime, 1.0 / 5.0 + 8.0 / 100.0 + 1.0 / 5.0, 1e-4);
}

TEST_F(GCodeMovesTest, MinimumLayerTimeWaits)
{
  m_Metrics->enable_min_layer_time = true;
  m_Metrics->min_layer_time_method = 2;
  m_Metrics->min_layer_time_sec = 10.0f;
  m_Metrics->first_layer_print_speed_mm_per_sec = 10.0f;
  addPath(addLayer(0.0, 0.2), {v2f(0.0f, 0.0f), v2f(95.0f, 0.0f)}, PathType::e_Perimeter);
  WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  const int wait = run.find("wait(");
  ASSERT_GT(wait, 0);
  const std::vector<double> w = arguments(run.lines[size_t(wait)]);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0], 1.0);
  EXPECT_NEAR(w[1], 95.0, 1e-4);
  EXPECT_NEAR(w[2], 0.0, 1e-4);
  EXPECT_NEAR(w[3], 0.2, 1e-9);
  EXPECT_TRUE(startsWith(run.lines[size_t(wait) - 1], "retract(0,"));
  EXPECT_TRUE(startsWith(run.lines[size_t(wait) + 1], "prime(0,"));
  ASSERT_TRUE(startsWith(run.lines[size_t(wait) + 2], "layer_stop("));
  EXPECT_NEAR(arguments(run.lines[size_t(wait) + 2])[0], 9.5, 1e-4);

  setPrinter(loggingPrinter("function layer_start(z) wait = nil end\n"));
  run = writePrint();
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.error, "[GCode] printer profile lua function 'wait' does not exist! The setting "
                       "'min_layer_time_method' (Function 'wait') needs it.");
}

TEST_F(GCodeMovesTest, FirstLayerFanOff)
{
  m_Metrics->enable_fan = true;
  m_Metrics->enable_fan_first_layer = false;
  m_Metrics->fan_speed_percent = 80.0f;
  addPath(addLayer(0.0, 0.2), {v2f(0.0f, 0.0f), v2f(10.0f, 0.0f)}, PathType::e_Perimeter);
  addPath(addLayer(0.2, 0.4), {v2f(10.0f, 0.0f), v2f(0.0f, 0.0f)}, PathType::e_Perimeter);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  EXPECT_EQ(run.matching("set_fan_speed("), (std::vector<std::string>{"set_fan_speed(0)", "set_fan_speed(80)"}));
}

// Micro-layer pieces carry heights below their layer's top. Those of the
// layer on the bed are raised to its height (no move below the first
// layer); from the second layer on they reach down to the layer below.
TEST_F(GCodeMovesTest, NoMoveGoesBelowTheFirstLayer)
{
  for (int l = 0; l < 2; ++l) {
    const Layer::Ptr layer = addLayer(0.2 * l, 0.2 * (l + 1));
    addPath(layer, {v2f(10.0f, 10.0f), v2f(20.0f, 10.0f)}, PathType::e_Travel)->m_ZOffset = {-0.2, -0.2};
    const Path::Ptr piece = addPath(layer, {v2f(20.0f, 10.0f), v2f(30.0f, 10.0f), v2f(30.0f, 20.0f)},
                                    PathType::e_Perimeter);
    piece->m_ZOffset = {-0.18, -0.18, -0.1};
  }
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  std::vector<double> heights;
  for (const char *prefix : {"move_xyz(", "move_xyze("}) {
    for (const std::string &line : run.matching(prefix)) {
      heights.push_back(arguments(line)[2]);
    }
  }
  ASSERT_EQ(heights.size(), 8u);
  // move_xyz: the travels of both layers; move_xyze: both pieces.
  const std::vector<double> expected = {0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.22, 0.3};
  for (size_t i = 0; i < heights.size(); ++i) {
    EXPECT_NEAR(heights[i], expected[i], 1e-9) << i;
  }
}

TEST_F(GCodeMovesTest, DampenerShiftsFilamentToTheNextRun)
{
  m_Metrics->flow_dampener_path_length_start_mm = 2.0f;
  m_Metrics->flow_dampener_path_length_end_mm = 2.0f;
  m_Metrics->flow_dampener_e_length_mm = 1.0f;
  m_Metrics->filament_priming_mm[0] = 1.0f;
  const Layer::Ptr layer = addLayer(0.0, 0.2);
  const Path::Ptr mixing = addPath(layer, {v2f(0.0f, 0.0f), v2f(20.0f, 0.0f)}, PathType::e_Perimeter);
  mixing->m_HasRatios = true;
  mixing->m_Ratios = Path::t_Ratios(0.2f);
  addPath(layer, {v2f(20.0f, 0.0f), v2f(40.0f, 0.0f)}, PathType::e_Travel);
  addPath(layer, {v2f(40.0f, 0.0f), v2f(50.0f, 0.0f)}, PathType::e_Perimeter);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  const std::vector<std::string> moves = run.matching("move_xyze(");
  ASSERT_EQ(moves.size(), 3u);
  const std::vector<double> a = arguments(moves[0]), b = arguments(moves[1]);
  EXPECT_NEAR(a[0], 18.0, 1e-4);
  EXPECT_NEAR(b[0], 20.0, 1e-4);
  const double perMM = 0.0332601;
  EXPECT_NEAR(a[3], 18.0 * perMM, 1e-5);
  EXPECT_NEAR(b[3] - a[3], 2.0 * perMM - 1.0, 1e-5);
  // The held-back millimetre is pushed out before the next retraction.
  const int moveE = run.find("move_e(");
  ASSERT_GT(moveE, 0);
  EXPECT_NEAR(arguments(run.lines[size_t(moveE)])[0], b[3] + 1.0, 1e-5);
  EXPECT_TRUE(startsWith(run.lines[size_t(moveE) + 1], "retract(0,"));
}

// Every move sees the attributes of its own vertex; a path without them
// sees an empty table, and the names of one path do not reach the next.
TEST_F(GCodeMovesTest, VertexAttributesFollowTheVertices)
{
  setPrinter(loggingPrinter(R"(
function move_xyze(x, y, z, e)
  local names = {}
  for k, v in pairs(vertex_attributes) do names[#names + 1] = k .. '=' .. v end
  table.sort(names)
  output('attributes(' .. table.concat(names, ' ') .. ')')
end
)"));
  const Layer::Ptr layer = addLayer(0.0, 0.2);
  const Path::Ptr first =
      addPath(layer, {v2f(0.0f, 0.0f), v2f(1.0f, 0.0f), v2f(2.0f, 0.0f), v2f(3.0f, 0.0f)}, PathType::e_Perimeter);
  first->m_SlopeA = {10.0, 11.0, 12.0, 13.0};
  first->m_SlopeB = {0.0, 0.5, 1.0, 1.5};
  addPath(layer, {v2f(3.0f, 0.0f), v2f(4.0f, 0.0f)}, PathType::e_Perimeter);
  const Path::Ptr third = addPath(layer, {v2f(4.0f, 0.0f), v2f(5.0f, 0.0f)}, PathType::e_Perimeter);
  third->m_SlopeC = {6.0, 7.0};
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  EXPECT_EQ(run.matching("attributes("),
            (std::vector<std::string>{"attributes(slopeA=11 slopeB=0.5)", "attributes(slopeA=12 slopeB=1)",
                                      "attributes(slopeA=13 slopeB=1.5)", "attributes()", "attributes(slopeC=7)"}));
}

} // namespace

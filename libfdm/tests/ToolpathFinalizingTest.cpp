// Scarf joints on hand-built perimeters and the curved-slicing attributes of
// finalizing from a hand-made curved plan (grid 0.001 mm, nozzle 0.4 mm).
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "CurvedSlicingPlan.h"
#include "PathTools.h"
#include "PrinterTestHelpers.h"
#include "ToolpathTestSupport.h"

namespace {

std::vector<v2i> square(int32_t side)
{
  return {v2i(0, 0), v2i(side, 0), v2i(side, side), v2i(0, side), v2i(0, 0)};
}

Path::Ptr loop(const std::vector<v2i> &points)
{
  return Path::Ptr(new Path(points, PathType::e_Perimeter | PathType::e_Visible, 0, 0, true));
}

void expectValues(const std::vector<double> &actual, const std::vector<double> &expected, double tolerance)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
  }
}

std::vector<double> asDoubles(const std::vector<float> &values) { return {values.begin(), values.end()}; }

class ToolpathFinalizingTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  ToolpathFinalizingTest() : toolpath_test::Fixture("toolpath_finalizing") { m_Processor = processor(); }
  std::unique_ptr<ToolpathProcessor> m_Processor;
};

TEST_F(ToolpathFinalizingTest, TheSeamBecomesARampWithAComplementaryOverlap)
{
  const Path::Ptr p = loop(square(10000));
  ToolpathProcessor::scarfPath(*p, 1, 15000.0f, 0.2);
  EXPECT_EQ(p->outline(), (std::vector<v2i>{v2i(10000, 0), v2i(10000, 10000), v2i(5000, 10000), v2i(0, 10000),
                                            v2i(0, 0), v2i(10000, 0), v2i(10000, 10000), v2i(5000, 10000)}));
  expectValues(asDoubles(p->flow()), {0, 2.0 / 3, 1, 1, 1, 1, 1.0 / 3, 0}, 1e-6);
  expectValues(p->zOffset(), {-0.2, -0.2 / 3, 0, 0, 0, 0, 0, 0}, 1e-6);
  EXPECT_FALSE(p->isCyclic());

  // Longer than the loop: the ramp spans it and the overlap is complete.
  const Path::Ptr whole = loop(square(10000));
  ToolpathProcessor::scarfPath(*whole, 1, 50000.0f, 0.2);
  ASSERT_EQ(whole->outline().size(), 10u);
  expectValues(asDoubles(whole->flow()), {0, 0.25, 0.5, 0.75, 1, 1, 0.75, 0.5, 0.25, 0}, 1e-6);
  EXPECT_EQ(whole->outline().back(), whole->outline()[4]);
}

TEST_F(ToolpathFinalizingTest, NoRampWithoutLengthAndPluginValuesFollowTheirVertices)
{
  for (const auto &[points, length] : {std::pair{square(10000), 0.0f},
                                       std::pair{std::vector<v2i>(4, v2i(7, 7)), 15000.0f}}) {
    const Path::Ptr p = loop(points);
    ToolpathProcessor::scarfPath(*p, 1, length, 0.2);
    EXPECT_TRUE(p->isCyclic());
    EXPECT_TRUE(p->flow().empty());
    EXPECT_EQ(p->outline().size(), points.size());
  }
  const Path::Ptr p = loop(square(10000));
  p->m_PerVertexAttribs["h"] = Path::e_FirstCustomPerVertexAttribute;
  p->m_PerVertexAttribValues = {{10, 11, 12, 13, 10}};
  p->m_SlopeA = {0, 1, 2, 3, 0};
  p->m_FlowMultiplier = 0.5f;
  ToolpathProcessor::scarfPath(*p, 1, 15000.0f, 0.2);
  // The scarf vertex copies vertex s (value 13), each overlap copy its vertex.
  EXPECT_EQ(p->m_PerVertexAttribValues.front(), (std::vector<double>{11, 12, 13, 13, 10, 11, 12, 13}));
  // The scarf vertex: v[s] + (v[s] - v[s - 1]) / 2; the overlap repeats the
  // last entry.
  EXPECT_EQ(p->slopeA(), (std::vector<double>{1, 2, 3.5, 3, 0, 1, 1, 1}));
  expectValues(asDoubles(p->flow()), {0, 1.0 / 3, 0.5, 0.5, 0.5, 0.5, 1.0 / 6, 0}, 1e-6);
}

TEST_F(ToolpathFinalizingTest, AWidenedLoopKeepsItsFlowAlongTheRampAndTheOverlap)
{
  // A loop widened over strips along two of its sides (flow 1.25 there, per
  // vertex: the flow of the segment that ends at it). The ramp and its
  // overlap share each vertex's flow, and the loop lays what it laid.
  const std::vector<float> flows = {1.25f, 1.0f, 1.25f, 1.0f, 1.25f};
  for (const float length : {15000.0f, 25000.0f, 50000.0f}) {
    SCOPED_TRACE(testing::Message() << "scarf " << length);
    const Path::Ptr p = loop(square(10000));
    p->flow() = flows;
    p->m_FlowMultiplier = 0.8f;
    auto fed = [](const Path &path) {
      double sum = 0.0;
      const std::vector<v2i> &v = path.outline();
      for (size_t k = 1; k < v.size(); ++k) {
        sum += std::hypot(double(v[k].x() - v[k - 1].x()), double(v[k].y() - v[k - 1].y())) * double(path.flow()[k]);
      }
      return sum;
    };
    const double before = fed(*p);
    ToolpathProcessor::scarfPath(*p, 1, length, 0.2);
    EXPECT_FALSE(p->isCyclic());
    ASSERT_EQ(p->flow().size(), p->outline().size());
    EXPECT_NEAR(fed(*p), before, 1e-3 * before);
    // The ramp's vertices 1..s come again at the end: the two flows add up
    // to the widened one of that segment (1.25 along the sides 1-2 and 3-0).
    const std::vector<v2i> &v = p->outline();
    for (size_t j = 1; j < v.size(); ++j) {
      for (size_t i = j + 1; i < v.size(); ++i) {
        if (v[i] == v[j] && v[i - 1] == v[j - 1]) {
          const bool wide = (v[j].x() == 10000 && v[j - 1].x() == 10000) || (v[j].x() == 0 && v[j - 1].x() == 0);
          EXPECT_NEAR(p->flow()[j] + p->flow()[i], wide ? 1.25 : 1.0, 1e-5) << j << " " << i;
        }
      }
    }
  }
}

TEST_F(ToolpathFinalizingTest, TheStageTurnsTheStartFromLayerToLayerAndSkipsSpiralLayers)
{
  m_Metrics->scarf_joints_length_mm = 15.0f;
  for (int l = 0; l < 3; ++l) {
    Layer::Ptr layer(new Layer(l, 0.2 * (l + 1), 0.2 * l, 0.0, l == 2));
    layer->pushPath(loop(square(10000)));
    layer->pushPath(Path::Ptr(new Path(square(10000), PathType::e_Infill, 0, 0, true)));
    m_Processor->m_OutputLayers.push_back(layer);
  }
  ToolpathProcessingState state;
  m_Processor->addScarfJoints(state);
  const std::vector<Layer::Ptr> &layers = m_Processor->m_OutputLayers;
  EXPECT_EQ(layers[0]->getPaths()[0]->outline().front(), v2i(10000, 0));
  EXPECT_EQ(layers[1]->getPaths()[0]->outline().front(), v2i(10000, 10000));
  EXPECT_FALSE(layers[1]->getPaths()[0]->isCyclic());
  EXPECT_EQ(layers[2]->getPaths()[0]->outline(), square(10000));
  EXPECT_TRUE(layers[2]->getPaths()[0]->isCyclic());
  EXPECT_EQ(layers[0]->getPaths()[1]->outline(), square(10000));
}

TEST_F(ToolpathFinalizingTest, LayersOverAnEmptyLayerAreNotPrintedInTheAir)
{
  // Part layers by index, each with a perimeter unless marked travel-only;
  // raft layers (negative) do not count. The layers kept.
  const struct
  {
    std::vector<int> layers;
    std::vector<int> travelOnly;
    std::vector<int> kept;
  } cases[] = {{{0, 1, 2, 3}, {}, {0, 1, 2, 3}},
               // A tip or a rounded bottom: up to two first layers lay
               // nothing, the part comes down by them.
               {{1, 2, 3}, {}, {1, 2, 3}},
               {{2, 3, 4}, {}, {2, 3, 4}},
               {{-2, -1, 2, 3}, {}, {-2, -1, 2, 3}},
               // More, and the part would be printed lower than modelled.
               {{3, 4, 5}, {}, {}},
               {{5, 6, 7}, {}, {}},
               {{-2, -1, 3, 4}, {}, {}},
               {{0, 1, 2, 3}, {0, 1, 2}, {}},
               // Fragments over empty layers, and what stands on them.
               {{0, 9}, {}, {0}},
               {{0, 1, 4, 5, 6}, {}, {0, 1}},
               // A layer of travels only is empty.
               {{0, 1, 2, 3}, {1}, {0, 1}}};
  for (const auto &c : cases) {
    m_Processor->m_OutputLayers.clear();
    for (int index : c.layers) {
      Layer::Ptr layer(new Layer(index, 0.2 * (index + 1), 0.2 * index, 0.0, false));
      const bool travel = std::find(c.travelOnly.begin(), c.travelOnly.end(), index) != c.travelOnly.end();
      layer->pushPath(Path::Ptr(new Path(square(1000), travel ? int(PathType::e_Travel) : int(PathType::e_Perimeter),
                                         0, 0, !travel)));
      m_Processor->m_OutputLayers.push_back(layer);
    }
    printer_test::CapturedStreams quiet;
    const size_t before = m_Processor->m_Warnings.size();
    const size_t dropped = m_Processor->dropFloatingLayers();
    if (c.kept.size() < c.layers.size()) {
      // The warning counts the layers of the range, present or not.
      const int first = c.kept.empty() ? c.layers[c.travelOnly.size() + (c.layers[0] < 0 ? 2 : 0)]
                                       : c.layers[c.kept.size()];
      const int top = c.layers.back();
      // One layer is named as one.
      const std::string left = top == first ? "layer " + std::to_string(first) + " is not printed."
                                            : "layers " + std::to_string(first) + " to " + std::to_string(top) +
                                                  " (" + std::to_string(top - first + 1) + ") are not printed.";
      const std::string text =
          "ayer " + std::to_string(first) + " would be printed over the empty layer " + std::to_string(first - 1) +
          ": " + left;
      if (c.kept.empty()) {
        // The run's refusal says it, once: no warning besides.
        EXPECT_EQ(m_Processor->m_Warnings.size(), before);
        EXPECT_EQ(m_Processor->m_NothingStands, "Nothing to print: l" + text);
      } else {
        ASSERT_EQ(m_Processor->m_Warnings.size(), before + 1);
        EXPECT_EQ(m_Processor->m_Warnings.back(), "L" + text);
      }
    }
    std::vector<int> kept;
    for (const Layer::Ptr &layer : m_Processor->m_OutputLayers) {
      kept.push_back(layer->index());
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(dropped, c.layers.size() - c.kept.size());
    // Nothing left: the run's refusal says why.
    EXPECT_EQ(m_Processor->m_NothingStands.empty(), !c.kept.empty() || c.layers.empty());
  }
}

TEST_F(ToolpathFinalizingTest, LayersAreCountedAndNamedFromThePartsBottomSlice)
{
  // A curved plan starts below the part: its first slice with contours is
  // 25. Layers from there on are the print's 0, 1, ...
  const struct
  {
    std::vector<int> layers;
    size_t kept;
    const char *notice;
  } cases[] = {{{25, 26, 27}, 3, nullptr},
               {{27, 28}, 2, nullptr},
               {{28, 29}, 0, "Layer 3 would be printed over the empty layer 2: layers 3 to 4 (2) are not printed."},
               {{25, 26, 30}, 2, "Layer 5 would be printed over the empty layer 4: layer 5 is not printed."}};
  for (const auto &c : cases) {
    m_Processor->m_OutputLayers.clear();
    for (int index : c.layers) {
      Layer::Ptr layer(new Layer(index, 0.2 * (index + 1), 0.2 * index, 0.0, false));
      layer->pushPath(Path::Ptr(new Path(square(1000), PathType::e_Perimeter, 0, 0, true)));
      m_Processor->m_OutputLayers.push_back(layer);
    }
    printer_test::CapturedStreams quiet;
    const size_t before = m_Processor->m_Warnings.size();
    m_Processor->dropFloatingLayers(25);
    EXPECT_EQ(m_Processor->m_OutputLayers.size(), c.kept);
    if (c.notice == nullptr) {
      EXPECT_EQ(m_Processor->m_Warnings.size(), before);
    } else if (c.kept == 0) {
      // Nothing left: told by the run's refusal alone.
      EXPECT_EQ(m_Processor->m_Warnings.size(), before);
      EXPECT_EQ(m_Processor->m_NothingStands, "Nothing to print: l" + std::string(c.notice).substr(1));
    } else {
      ASSERT_EQ(m_Processor->m_Warnings.size(), before + 1);
      EXPECT_EQ(m_Processor->m_Warnings.back(), c.notice);
    }
  }
  // The thin-wall warning names its layers alike.
  ToolpathProcessor::ThinWallsLeftOut thin;
  thin.add(25, 0.3, 0.4);
  thin.add(31, 0.3, 0.4);
  thin.add(32, 0.3, 0.4);
  thin.firstLayer = 25;
  EXPECT_EQ(thin.layerRanges(), "0, 6-7");
  EXPECT_NE(thin.warning().find(" wide, on layers 0, 6-7. "), std::string::npos) << thin.warning();
  // One layer is named as one.
  ToolpathProcessor::ThinWallsLeftOut one;
  one.add(26, 0.3, 0.4);
  one.firstLayer = 25;
  EXPECT_NE(one.warning().find(" wide, on layer 1. "), std::string::npos) << one.warning();
}

TEST_F(ToolpathFinalizingTest, ALayerWhoseMovesFeedAlmostNothingIsEmpty)
{
  // Grid of 0.001 mm, 0.4 mm nozzle, 0.2 mm layers: a dab as long as the line
  // is wide is 0.032 mm^3; a layer lays something from half of it on. Layers
  // 0 and 1 print a 1 mm square (0.32 mm^3); layer 2 holds what the case
  // gives, layer 3 the square again.
  m_Metrics->xy_mm_per_int = 0.001f;
  m_Metrics->nozzle_diameter_mm[0] = 0.4f;
  const auto line = [](int32_t length, float flowMul, std::vector<float> flow) {
    Path::Ptr p(new Path({v2i(0, 0), v2i(length, 0)}, PathType::e_GapFill, 0, 0, false, flowMul, 1.0f));
    p->flow() = std::move(flow);
    return p;
  };
  const struct
  {
    const char *what;
    std::vector<Path::Ptr> paths;
    bool empty;
  } cases[] = {
      {"a move of 0.02 mm", {line(20, 1.0f, {})}, true},
      {"three corners of 0.02 mm", {line(20, 1.0f, {}), line(20, 1.0f, {}), line(20, 1.0f, {})}, true},
      {"2 mm without flow", {line(2000, 1.0f, {0.0f, 0.0f})}, true},
      {"2 mm at a twentieth of the flow", {line(2000, 0.05f, {})}, true},
      {"2 mm fed at its end vertex only", {line(2000, 1.0f, {1.0f, 0.0f})}, true},
      {"0.5 mm", {line(500, 1.0f, {})}, false},
      // Half a dab is the bound: a pin 0.4 mm across lays 0.79 of one.
      {"a pin's line: 0.4 mm at 0.79 of the flow", {line(400, 0.79f, {})}, false},
      {"0.21 mm", {line(210, 1.0f, {})}, false},
      {"0.19 mm", {line(190, 1.0f, {})}, true},
      {"2 mm at half the flow", {line(2000, 1.0f, {0.0f, 0.5f})}, false},
      {"a travel of 5 mm", {Path::Ptr(new Path({v2i(0, 0), v2i(5000, 0)}, PathType::e_Travel, 0, 0, false))}, true},
  };
  for (const auto &c : cases) {
    m_Processor->m_OutputLayers.clear();
    for (int index = 0; index < 4; ++index) {
      Layer::Ptr layer(new Layer(index, 0.2 * (index + 1), 0.2 * index, 0.0, false));
      if (index == 2) {
        for (const Path::Ptr &p : c.paths) {
          layer->pushPath(p);
        }
      } else {
        layer->pushPath(loop(square(1000)));
      }
      m_Processor->m_OutputLayers.push_back(layer);
    }
    printer_test::CapturedStreams quiet;
    EXPECT_EQ(m_Processor->dropFloatingLayers(), c.empty ? 1u : 0u) << c.what;
    EXPECT_EQ(m_Processor->m_OutputLayers.size(), c.empty ? 3u : 4u) << c.what;
    if (c.empty) {
      ASSERT_FALSE(m_Processor->m_Warnings.empty()) << c.what;
      EXPECT_EQ(m_Processor->m_Warnings.back(),
                "Layer 3 would be printed over the empty layer 2: layer 3 is not printed.")
          << c.what;
    }
  }
}

class ToolpathCurvedTest : public ToolpathFinalizingTest
{
protected:
  ToolpathCurvedTest()
  {
    m_Metrics->curved_slicing = true;
    m_Metrics->curved_supersampling = 2.0f;
    m_Metrics->curved_smooth_curving_enabled = false;
    m_Metrics->curved_slope_smoothing_passes = 1;
    m_Metrics->curved_slope_smoothing_filter_size = 2;
    m_Plan.m_Slices = {{0.0, 0.2}};
    m_Plan.m_PixelSizeMM = 0.5;
    m_Plan.m_DepthUnitMM = 0.001;
    m_Plan.m_DepthOriginZ = 0.0;
    m_Plan.m_GridOrigin = Cadmo::Math::v2f(-50.0f, -50.0f);
    m_State.plan = &m_Plan;
    m_Processor->m_Origin = v2f(-50.0f, -50.0f);
  }
  static void fill(CurvedSlicingPlan::Grid<uint32_t> &grid, uint32_t value)
  {
    grid.allocate(8, 8);
    for (int64_t x = 0; x < 8; ++x) {
      for (int64_t y = 0; y < 8; ++y) {
        grid.at(x, y) = value;
      }
    }
  }
  // One layer with one segment of 1000 units, in the order the ordering
  // stage leaves it.
  Path::Ptr segment()
  {
    Layer::Ptr layer(new Layer(0, 0.2, 0.0, 0.0, false));
    Path::Ptr path(new Path({v2i(1000, 0), v2i(0, 0)}, PathType::e_Perimeter, 0, 0, false));
    layer->pushPath(path);
    m_Processor->m_OutputLayers = {layer};
    return path;
  }
  CurvedSlicingPlan m_Plan;
  ToolpathProcessingState m_State;
};

TEST_F(ToolpathCurvedTest, EveryVertexTakesItsOffsetFlowAndToolDirection)
{
  // The top of the layer, 0.2 mm, is at depth 2^24 - 200.
  const uint32_t zl = 16777216u - 200u;
  fill(m_Plan.m_TopDepth, zl);
  fill(m_Plan.m_BottomDepth, zl + 100);
  fill(m_Plan.m_TopOffset, 100);
  const Path::Ptr path = segment();
  printer_test::CapturedStreams streams;
  m_Processor->finalizeLayers(m_State);
  EXPECT_NE(streams.err().find("Flow ratios due to curving: [1.000000,1.000000]\n"), std::string::npos);
  ASSERT_EQ(path->outline().size(), 6u);
  EXPECT_EQ(path->outline().front(), v2i(0, 0));
  const v3d down = PathTools::directionToSlopes(v3d(0.0, 0.0, -1.0));
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_NEAR(path->zOffset()[k], -0.1, 1e-9);
    EXPECT_EQ(path->flow()[k], 1.0f);
    EXPECT_NEAR(path->slopeA()[k], down[0], 1e-9);
    EXPECT_NEAR(path->slopeB()[k], down[1], 1e-9);
    EXPECT_NEAR(path->slopeC()[k], down[2], 1e-9);
  }

  // Smooth curving between the two surfaces: halfway, half the flow.
  m_Metrics->curved_smooth_curving_enabled = true;
  fill(m_Plan.m_BottomOffset, 0);
  const Path::Ptr blended = segment();
  printer_test::CapturedStreams second;
  m_Processor->finalizeLayers(m_State);
  EXPECT_NE(second.err().find("Flow ratios due to curving: [0.500000,0.500000]"), std::string::npos);
  EXPECT_NEAR(blended->zOffset().front(), -0.05, 1e-9);

  // A line with a flow of its own (widened over a strip) keeps it, scaled
  // by the curve's; the report gives the curve's.
  const Path::Ptr widened = segment();
  widened->flow() = {1.4f, 1.4f};
  printer_test::CapturedStreams third;
  m_Processor->finalizeLayers(m_State);
  EXPECT_NE(third.err().find("Flow ratios due to curving: [0.500000,0.500000]"), std::string::npos);
  ASSERT_EQ(widened->flow().size(), widened->outline().size());
  for (const float f : widened->flow()) {
    EXPECT_FLOAT_EQ(f, 0.7f);
  }
}

TEST_F(ToolpathCurvedTest, APlanThatIsNotCurvedOrHasNoGridsIsAFatalNamingTheSetting)
{
  segment();
  EXPECT_THROW(
      {
        try {
          m_Processor->finalizeLayers(m_State);
        } catch (const Cadmo::Errors::Fatal &error) {
          EXPECT_NE(std::string(error.message()).find("curved_slicing"), std::string::npos);
          throw;
        }
      },
      Cadmo::Errors::Fatal);
  const std::unique_ptr<UniformSlicingPlan> uniform = toolpath_test::uniformPlan(1, 0.2);
  m_State.plan = uniform.get();
  segment();
  try {
    m_Processor->finalizeLayers(m_State);
    ADD_FAILURE() << "no Fatal";
  } catch (const Cadmo::Errors::Fatal &error) {
    EXPECT_NE(std::string(error.message()).find("curved_slicing"), std::string::npos);
  }
}

} // namespace

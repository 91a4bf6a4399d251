// Material mixing: colour samples along the paths, the painted colour at a
// point, the normalisation of ratios, the base mixtures and shares of the
// micro-layers, and the solver's run from the toolpath processor's
// finalizing. Grid 0.001 mm per unit, nozzle 0.4 mm.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Cadmo/Errors/Fatal.h"

#include "FDMTestSettings.h"
#include "MaterialMixing/MaterialMixing.h"
#include "MaterialMixingTestSupport.h"
#include "PrinterTestHelpers.h"
#include "SettingFieldGrid.h"
#include "ToolpathTestSupport.h"
#include "geometry/SegmentTree.h"

namespace {

using namespace mixingtest;

void expectRatios(const t_Ratios &actual, std::initializer_list<float> expected, float tolerance = 1e-5f)
{
  int i = 0;
  for (float v : expected) {
    EXPECT_NEAR(actual[i], v, tolerance) << "component " << i;
    ++i;
  }
  for (; i < t_Ratios::e_Size; ++i) {
    EXPECT_EQ(actual[i], 0.0f) << "component " << i;
  }
}

Path closedPath(const std::vector<v2i> &outline, int32_t type)
{
  return Path(outline, type, 0, -1, true);
}

// The square [0, s] x [0, s] mm in grid units, closed (first vertex repeated).
std::vector<v2i> squareOutline(int32_t s)
{
  return {v2i(0, 0), v2i(s, 0), v2i(s, s), v2i(0, s), v2i(0, 0)};
}

class MaterialMixingTest : public ::testing::Test
{
protected:
  MaterialMixingTest()
  {
    printer_test::CapturedStreams quiet(true);
    m_Metrics = m_Assets.makeMetrics();
    m_Metrics->xy_mm_per_int = 0.001f;
    m_Metrics->nozzle_diameter_mm[0] = 0.4f;
  }

  // A solver over the grid whose field box is (0,0,0)-(10,10,10) mm, origin
  // (0, 0), slice 0 from 0.
  std::unique_ptr<MaterialMixing> solver(int n)
  {
    const Cadmo::Geometry::AAB<3, float> box(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(10.0f));
    return std::make_unique<MaterialMixing>(n, m_Grid, MaterialMixing::fieldTransform(box, v2f(0.0f, 0.0f), 0.0));
  }

  // One layer of one coloured path whose samples have the given colours,
  // above the layer on the bed (the same path: that layer prints unmixed):
  // m_Layers[1].
  static void oneLayer(MaterialMixing &mixing, const std::vector<t_Ratios> &colors)
  {
    mixing.m_NumMicroLayers = mixing.m_NumBaseFilaments;
    mixing.m_Layers.assign(2, MaterialMixing::MixingLayer());
    MaterialMixing::MixingPath path;
    path.uses_mixing = true;
    for (const t_Ratios &c : colors) {
      path.samples.push_back(MaterialMixing::Sample{0, 0.0f});
      path.colors.push_back(c);
    }
    mixing.m_Layers[0].paths.push_back(path);
    mixing.m_Layers[1].paths.push_back(path);
  }

  fdm_test::ScratchAssets m_Assets{"material_mixing"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  SettingFieldGrid m_Grid;
};

} // namespace

TEST_F(MaterialMixingTest, ClosedSquareIsSampledEveryNozzleDiameter)
{
  const auto mixing = solver(2);
  SegmentTree none;
  MaterialMixing::MixingPath record;
  mixing->samplePath(*m_Metrics, 0.1, none, {}, closedPath(squareOutline(10000), PathType::e_Perimeter), record);
  ASSERT_EQ(record.samples.size(), 101u);
  ASSERT_EQ(record.colors.size(), 101u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(record.samples[size_t(k)].segment, k / 25) << k;
    EXPECT_NEAR(record.samples[size_t(k)].t, 0.04f * float(k % 25), 1e-5f) << k;
  }
  EXPECT_EQ(record.samples.back().segment, 4);
  EXPECT_EQ(record.samples.back().t, 1.0f);
}

TEST_F(MaterialMixingTest, OpenPathsAreSampledToTheirEnd)
{
  const auto mixing = solver(2);
  SegmentTree none;
  MaterialMixing::MixingPath record;
  mixing->samplePath(*m_Metrics, 0.1, none, {}, Path({v2i(0, 0), v2i(1000, 0)}, PathType::e_Infill, 0, -1, false),
                     record);
  ASSERT_EQ(record.samples.size(), 4u);
  const float t[4] = {0.0f, 0.4f, 0.8f, 1.0f};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(record.samples[k].segment, 0);
    EXPECT_NEAR(record.samples[k].t, t[k], 1e-6f);
  }
  // A nozzle diameter that is no step gives the end sample alone, never a hang.
  m_Metrics->nozzle_diameter_mm[0] = 0.0f;
  MaterialMixing::MixingPath still;
  mixing->samplePath(*m_Metrics, 0.1, none, {}, Path({v2i(0, 0), v2i(1000, 0)}, PathType::e_Infill, 0, -1, false),
                     still);
  ASSERT_EQ(still.samples.size(), 1u);
  EXPECT_EQ(still.samples[0].t, 1.0f);
  MaterialMixing::MixingPath single;
  mixing->samplePath(*m_Metrics, 0.1, none, {}, Path({v2i(5, 5)}, PathType::e_Infill, 0, -1, false), single);
  EXPECT_TRUE(single.samples.empty());
  EXPECT_TRUE(single.colors.empty());
}

TEST_F(MaterialMixingTest, ColourAtAPointFollowsTheFieldAndThePerimeters)
{
  m_Grid.allocate(2, 1, 1);
  m_Grid.at(1, 0, 0)[0] = 255;
  const auto mixing = solver(2);
  const ClipperLib::Paths square = {toolpath_test::rect(0, 0, 2, 2)};
  SegmentTree perimeters;
  perimeters.insertContours(square);
  SegmentTree none;
  struct Case
  {
    double x, y;
    const SegmentTree *perimeters;
    ClipperLib::Paths contours;
    float first;
  };
  const Case cases[] = {
      {1.0, 1.0, &perimeters, square, 0.2f},
      {2.0, 1.0, &perimeters, square, 0.4f}, // on the boundary: inside
      {3.0, 1.0, &perimeters, square, 0.4f}, // outside: the perimeter point (2, 1)
      {3.0, 1.0, &none, square, 0.6f},       // no closed perimeter: its own position
      {0.2, 1.0, &perimeters, {}, 0.0f},     // no contours: always the perimeter point (0, 1)
  };
  for (const Case &c : cases) {
    const t_Ratios r = mixing->mixtureAt(*m_Metrics, Cadmo::Math::v3d(c.x, c.y, 0.5), *c.perimeters, c.contours);
    expectRatios(r, {c.first, 1.0f - c.first});
  }
}

TEST_F(MaterialMixingTest, LastFilamentTakesWhatThePaintLeaves)
{
  SegmentTree none;
  // No painted voxel: the last filament alone.
  m_Grid.allocate(2, 2, 2);
  expectRatios(solver(3)->mixtureAt(*m_Metrics, Cadmo::Math::v3d(4.0, 4.0, 4.0), none, {}), {0.0f, 0.0f, 1.0f});
  // Channels over 1 in sum: scaled to 1, nothing left for the last one.
  m_Grid.allocate(1, 1, 1);
  m_Grid.at(0, 0, 0) = Cadmo::Math::v4b(204, 153, 255, 255);
  expectRatios(solver(3)->mixtureAt(*m_Metrics, Cadmo::Math::v3d(4.0, 4.0, 4.0), none, {}),
               {0.571429f, 0.428571f, 0.0f});
  // Without voxels the field gives 0 everywhere.
  m_Grid.clear();
  expectRatios(solver(2)->mixtureAt(*m_Metrics, Cadmo::Math::v3d(4.0, 4.0, 4.0), none, {}), {0.0f, 1.0f});
}

TEST_F(MaterialMixingTest, FieldSamplesAllFourChannelsTrilinearly)
{
  m_Grid.allocate(2, 2, 2);
  m_Grid.at(1, 1, 1) = Cadmo::Math::v4b(255, 51, 102, 255);
  MixingField field;
  field.grid = &m_Grid;
  // Half-way through the last voxel on every axis: weight 0.5^3 on (1,1,1)...
  const Cadmo::Math::v4f c = field.sample(Cadmo::Math::v3f(0.25f, 0.25f, 0.25f));
  EXPECT_NEAR(c[0], 0.125f, 1e-6f);
  EXPECT_NEAR(c[1], 0.025f, 1e-6f);
  EXPECT_NEAR(c[2], 0.05f, 1e-6f);
  EXPECT_NEAR(c[3], 0.125f, 1e-6f);
  // ... and far outside the cube the indices clamp to the grid.
  EXPECT_NEAR(field.sample(Cadmo::Math::v3f(7.0f, 7.0f, 7.0f))[0], 1.0f, 1e-6f);
  EXPECT_EQ(field.sample(Cadmo::Math::v3f(-3.0f, -3.0f, -3.0f))[0], 0.0f);
}

TEST_F(MaterialMixingTest, NormalizeRatiosTable)
{
  struct Case
  {
    t_Ratios in;
    int count;
    bool threshold;
    float limit;
    std::vector<float> out;
  };
  const Case cases[] = {
      {ratios({0.05f, 0.45f, 0.5f}), 3, true, 0.1f, {0.0f, 0.473684f, 0.526316f}},
      {ratios({0.05f, 0.45f, 0.5f}), 3, false, 0.1f, {0.05f, 0.45f, 0.5f}},
      {ratios({2.0f, -1.0f, 1.0f}), 3, false, 0.1f, {0.5f, 0.0f, 0.5f}},
      // Already all zero: unchanged, never 0 / 0.
      {ratios({0.0f, 0.0f, 0.0f}), 3, true, 0.1f, {0.0f, 0.0f, 0.0f}},
      {ratios({-1.0f, NAN}), 2, true, 0.1f, {0.0f, 0.0f}},
      // A pass that would zero every value keeps the largest, the first of equals.
      {ratios({0.2f, 0.2f, 0.2f, 0.2f, 0.2f}), 5, true, 0.3f, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
      {ratios({0.1f, 0.25f, 0.25f, 0.2f, 0.2f}), 5, true, 0.3f, {0.0f, 1.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case &c : cases) {
    t_Ratios r = c.in;
    MaterialMixing::normalizeRatios(c.limit, r, c.count, c.threshold);
    for (size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_NEAR(r[int(i)], c.out[i], 1e-5f) << "case " << (&c - cases) << " component " << i;
    }
  }
  // The metrics' threshold is "mixing_ratio_min_threshold".
  m_Metrics->mixing_ratio_min_threshold = 0.1f;
  t_Ratios r = ratios({0.05f, 0.45f, 0.5f});
  MaterialMixing::normalizeRatios(*m_Metrics, r, 3, true);
  expectRatios(r, {0.0f, 0.473684f, 0.526316f});
}

TEST_F(MaterialMixingTest, WithoutOptimizerEveryFilamentHasAPureMicroLayer)
{
  m_Metrics->material_mixing_enable_optimizer = false;
  m_Metrics->mixing_ratio_min_threshold = 0.1f;
  const auto mixing = solver(3);
  oneLayer(*mixing, {ratios({0.05f, 0.45f, 0.5f})});
  printer_test::CapturedStreams streams(true);
  mixing->solveBaseMixtures(*m_Metrics);
  const MaterialMixing::MixingLayer &layer = mixing->m_Layers[1];
  ASSERT_EQ(layer.num_micro_layers, 3);
  ASSERT_EQ(layer.mixtures.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    t_Ratios pure(0.0f);
    pure[i] = 1.0f;
    EXPECT_EQ(layer.mixtures[size_t(i)], pure);
  }
  ASSERT_EQ(layer.paths[0].mix_ratios.size(), 1u);
  expectRatios(layer.paths[0].mix_ratios[0], {0.0f, 0.473684f, 0.526316f});
  EXPECT_NE(streams.err().find("4 microlayers."), std::string::npos);
}

TEST_F(MaterialMixingTest, ColoursAlongALineNeedTwoMicroLayers)
{
  m_Metrics->material_mixing_enable_optimizer = true;
  m_Metrics->mixing_ratio_min_threshold = 0.07f;
  const auto mixing = solver(3);
  oneLayer(*mixing, {ratios({0.1f, 0.4f, 0.5f}), ratios({0.2f, 0.3f, 0.5f}), ratios({0.3f, 0.2f, 0.5f}),
                     ratios({0.2f, 0.3f, 0.5f})});
  printer_test::CapturedStreams streams(true);
  mixing->solveBaseMixtures(*m_Metrics);
  const std::string err = streams.err();
  for (const char *line : {"number of unique colors: 3\n", "selected dims: 1\n", "points inside barycentric space",
                           "selected dims (fixed up wrt. barycentric constraint): 1\n",
                           "layer 1 uses 2 micro layer(s)\n", "simplicial_envelope: ", "3 microlayers."}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  const MaterialMixing::MixingLayer &layer = mixing->m_Layers[1];
  ASSERT_EQ(layer.num_micro_layers, 2);
  ASSERT_EQ(layer.mixtures.size(), 2u);
  const bool swapped = layer.mixtures[0][0] > 0.2f;
  expectRatios(layer.mixtures[swapped ? 1 : 0], {0.1f, 0.4f, 0.5f});
  expectRatios(layer.mixtures[swapped ? 0 : 1], {0.3f, 0.2f, 0.5f});
  // The middle colour is half of each.
  expectRatios(layer.paths[0].mix_ratios[1], {0.5f, 0.5f});
  // The ends print one micro-layer each.
  expectRatios(layer.paths[0].mix_ratios[0], {swapped ? 0.0f : 1.0f, swapped ? 1.0f : 0.0f});
}

TEST_F(MaterialMixingTest, NearlyEqualColoursPrintTheirMean)
{
  m_Metrics->material_mixing_enable_optimizer = true;
  const auto mixing = solver(2);
  oneLayer(*mixing, {ratios({0.5f, 0.5f}), ratios({0.51f, 0.49f})});
  printer_test::CapturedStreams streams(true);
  mixing->solveBaseMixtures(*m_Metrics);
  const MaterialMixing::MixingLayer &layer = mixing->m_Layers[1];
  ASSERT_EQ(layer.num_micro_layers, 1);
  expectRatios(layer.mixtures[0], {0.505f, 0.495f});
  expectRatios(layer.paths[0].mix_ratios[0], {1.0f});
  EXPECT_NE(streams.err().find("selected dims: 0\n"), std::string::npos) << streams.err();
}

TEST_F(MaterialMixingTest, OneColourKeepsThePureMicroLayers)
{
  m_Metrics->material_mixing_enable_optimizer = true;
  const auto mixing = solver(3);
  oneLayer(*mixing, {ratios({0.2f, 0.3f, 0.5f}), ratios({0.2f, 0.3f, 0.5f})});
  printer_test::CapturedStreams streams(true);
  mixing->solveBaseMixtures(*m_Metrics);
  EXPECT_EQ(mixing->m_Layers[1].num_micro_layers, 3);
  EXPECT_NE(streams.err().find("number of unique colors: 1\n"), std::string::npos);
  EXPECT_EQ(streams.err().find("selected dims"), std::string::npos);
  // A layer without coloured paths: the default, no shares.
  const auto empty = solver(3);
  oneLayer(*empty, {});
  empty->m_Layers[1].paths.clear();
  printer_test::CapturedStreams quiet(true);
  empty->solveBaseMixtures(*m_Metrics);
  EXPECT_EQ(empty->m_Layers[1].num_micro_layers, 3);
}

TEST_F(MaterialMixingTest, TheLayerOnTheBedPrintsTheMeanOfItsColoursAtFullFlow)
{
  // With or without the optimizer, the layer on the bed (the first with
  // paths) has one micro-layer, the mean of its colours, and every sample
  // prints all of it; the layer above keeps its micro-layers.
  for (bool optimizer : {false, true}) {
    SCOPED_TRACE(optimizer);
    m_Metrics->material_mixing_enable_optimizer = optimizer;
    m_Metrics->mixing_ratio_min_threshold = 0.07f;
    const auto mixing = solver(3);
    oneLayer(*mixing, {ratios({0.1f, 0.4f, 0.5f}), ratios({0.3f, 0.2f, 0.5f}), ratios({0.2f, 0.3f, 0.5f})});
    // An empty layer below is no layer on the bed.
    mixing->m_Layers.insert(mixing->m_Layers.begin(), MaterialMixing::MixingLayer());
    printer_test::CapturedStreams streams(true);
    mixing->solveBaseMixtures(*m_Metrics);
    const MaterialMixing::MixingLayer &bed = mixing->m_Layers[1];
    ASSERT_EQ(bed.num_micro_layers, 1);
    ASSERT_EQ(bed.mixtures.size(), 1u);
    expectRatios(bed.mixtures[0], {0.2f, 0.3f, 0.5f});
    ASSERT_EQ(bed.paths[0].mix_ratios.size(), 3u);
    for (const t_Ratios &shares : bed.paths[0].mix_ratios) {
      expectRatios(shares, {1.0f, 0.0f, 0.0f});
    }
    EXPECT_EQ(mixing->m_Layers[2].num_micro_layers, optimizer ? 2 : 3);
  }
}

TEST_F(MaterialMixingTest, SharesNoMicroLayerTakesGoToTheNearestOne)
{
  const auto mixing = solver(3);
  MaterialMixing::MixingLayer layer;
  layer.num_micro_layers = 2;
  layer.mixtures = {ratios({1.0f, 0.0f, 0.0f}), ratios({0.2f, 0.8f, 0.0f})};
  // Orthogonal to both mixtures: every least-squares weight is 0.
  expectRatios(mixing->sampleShares(*m_Metrics, layer, ratios({0.0f, 0.0f, 1.0f})), {0.0f, 1.0f});
  // A colour the first mixture reproduces.
  expectRatios(mixing->sampleShares(*m_Metrics, layer, ratios({1.0f, 0.0f, 0.0f})), {1.0f, 0.0f});
}

TEST_F(MaterialMixingTest, MoreThanFiveFilamentsAreRefused)
{
  try {
    solver(6);
    FAIL() << "no error";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_STREQ(e.message(), "m_NumBaseFilaments <= 5");
  }
  EXPECT_NO_THROW(solver(5));
}

TEST_F(MaterialMixingTest, SetupSamplesPerimeterShellAndInfillPaths)
{
  m_Grid.allocate(2, 1, 1);
  m_Grid.at(1, 0, 0)[0] = 255;
  const auto mixing = solver(2);
  mixing->m_NumMicroLayers = 2;
  Layer::Ptr layer(new Layer(0, 0.2, 0.0, 0.0, false));
  layer->pushPath(Path::Ptr(new Path(closedPath(squareOutline(2000), PathType::e_Perimeter))));
  layer->pushPath(Path::Ptr(new Path({v2i(0, 0), v2i(3000, 0)}, PathType::e_Travel, 0, -1, false)));
  layer->pushPath(Path::Ptr(new Path({v2i(3000, 1000), v2i(3000, 1300)}, PathType::e_Infill, 0, -1, false)));
  const SliceRegions slice = {{0, {toolpath_test::rect(0, 0, 2, 2)}}};
  std::vector<Layer::Ptr> layers = {layer};
  mixing->setup(*m_Metrics, layers, {&slice});
  ASSERT_EQ(mixing->m_Layers.size(), 1u);
  const MaterialMixing::MixingLayer &record = mixing->m_Layers[0];
  EXPECT_EQ(record.num_micro_layers, 2);
  EXPECT_EQ(record.mixtures.size(), 2u);
  ASSERT_EQ(record.paths.size(), 3u);
  EXPECT_TRUE(record.paths[0].uses_mixing);
  EXPECT_FALSE(record.paths[1].uses_mixing);
  EXPECT_TRUE(record.paths[1].samples.empty());
  EXPECT_TRUE(record.paths[2].uses_mixing);
  // The infill outside the slice takes the colour at the perimeter point (2, 1).
  ASSERT_EQ(record.paths[2].colors.size(), 2u);
  expectRatios(record.paths[2].colors[0], {0.4f, 0.6f});
  // A slice contour list per layer is required.
  EXPECT_THROW(mixing->setup(*m_Metrics, layers, {}), Cadmo::Errors::Fatal);
  // An empty layer or path entry is an error, not a crash.
  layer->pushPath(Path::Ptr());
  EXPECT_THROW(mixing->setup(*m_Metrics, layers, {&slice}), Cadmo::Errors::Fatal);
  layer->getPaths().pop_back();
  EXPECT_NO_THROW(mixing->setup(*m_Metrics, layers, {&slice}));
  layers.push_back(Layer::Ptr());
  EXPECT_THROW(mixing->setup(*m_Metrics, layers, {&slice, nullptr}), Cadmo::Errors::Fatal);
}

TEST_F(MaterialMixingTest, FieldTransformAndFilamentCount)
{
  const Cadmo::Geometry::AAB<3, float> box(Cadmo::Math::v3f(1.0f, 1.0f, 0.0f), Cadmo::Math::v3f(11.0f, 21.0f, 5.0f));
  const MaterialMixing::Matrix M = MaterialMixing::fieldTransform(box, v2f(2.0f, 3.0f), 0.2);
  const Cadmo::Math::v3f f = M.mulPoint(Cadmo::Math::v3f(1.0f, 1.0f, 0.3f));
  EXPECT_NEAR(f[0], 0.2f, 1e-6f);
  EXPECT_NEAR(f[1], 0.15f, 1e-6f);
  EXPECT_NEAR(f[2], 0.1f, 1e-6f);

  ASSERT_NE(m_Metrics->m_MixCountCells[0], nullptr);
  *m_Metrics->m_MixCountCells[0] = 3;
  m_Metrics->extruder_count = 2;
  EXPECT_EQ(MaterialMixing::numBaseFilaments(*m_Metrics), 3);
  *m_Metrics->m_MixCountCells[0] = 1;
  EXPECT_EQ(MaterialMixing::numBaseFilaments(*m_Metrics), 2);
}

namespace {

class MaterialMixingFinalizingTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  MaterialMixingFinalizingTest() : toolpath_test::Fixture("mixing_finalizing") {}

  // Two layers of a closed 2 mm perimeter inside a shield (and a raft layer
  // below them), finalized; the error stream.
  std::string finalize(bool raft = false, bool shield = true)
  {
    uniformSlices(2, 0.2, {{0, {toolpath_test::rect(0, 0, 2, 2)}}});
    auto p = processor();
    ToolpathProcessingState *state = setup(*p);
    for (int i = 1; i >= 0; --i) {
      Layer::Ptr layer(new Layer(i, 0.2 * (i + 1), 0.2 * i, 0.0, false));
      if (shield) {
        layer->pushPath(Path::Ptr(new Path(closedPath({v2i(-2000, -2000), v2i(4000, -2000), v2i(4000, 4000),
                                                       v2i(-2000, 4000), v2i(-2000, -2000)},
                                                      PathType::e_Shield))));
      }
      layer->pushPath(Path::Ptr(new Path(closedPath(squareOutline(2000), PathType::e_Perimeter))));
      p->m_OutputLayers.push_back(layer);
    }
    if (raft) {
      Layer::Ptr layer(new Layer(-1, 0.0, -0.3, 0.0, false));
      layer->pushPath(Path::Ptr(new Path(closedPath(squareOutline(4000), PathType::e_Raft))));
      layer->pushPath(Path::Ptr(new Path({v2i(0, 0), v2i(900, 0)}, PathType::e_Infill, 0, -1, false)));
      p->m_OutputLayers.push_back(layer);
    }
    state->stage = ToolpathProcessingState::e_Finalizing;
    std::string err;
    m_Error.clear();
    {
      printer_test::CapturedStreams streams(true);
      try {
        p->step(*state);
      } catch (const Cadmo::Errors::Fatal &e) {
        m_Error = e.message();
      }
      p->printTimings(state);
      err = streams.err();
    }
    m_Layers = p->m_OutputLayers;
    return err;
  }

  std::vector<Layer::Ptr> m_Layers;
  std::string m_Error;
};

} // namespace

TEST_F(MaterialMixingFinalizingTest, PaintedFieldPrintsTheLayersMicroLayerByMicroLayer)
{
  m_Metrics->m_MultiMaterial = true;
  m_Metrics->extruder_count = 2;
  m_Metrics->material_mixing_enable_optimizer = false;
  const EnumerableSettings::NfoPtr field = m_Metrics->findSettingData("micro_mixing_field");
  field->num_values = 2;
  field->field.allocate(2, 2, 2);
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(-50.0f), Cadmo::Math::v3f(50.0f));
  ASSERT_TRUE(m_Metrics->usesMicroMixingField());
  const std::string err = finalize();
  EXPECT_NE(err.find("solve_base_mixtures: "), std::string::npos) << err;
  EXPECT_NE(err.find("solve_ordering: "), std::string::npos) << err;
  // The layer on the bed has one micro-layer, the one above two.
  EXPECT_NE(err.find("3 microlayers."), std::string::npos) << err;
  EXPECT_EQ(m_Error, "");
  ASSERT_EQ(m_Layers.size(), 2u);
  // Two separate extruders: a shield piece and the perimeter's pieces per
  // micro-layer (the field leaves the second filament alone).
  for (const Layer::Ptr &layer : m_Layers) {
    int shields = 0, pieces = 0;
    for (const Path::Ptr &path : layer->getPaths()) {
      shields += path->getType() == PathType::e_Shield ? 1 : 0;
      pieces += path->m_HasRatios ? 1 : 0;
    }
    EXPECT_EQ(shields, layer == m_Layers.front() ? 1 : 2);
    EXPECT_EQ(pieces, 1);
  }

  // A raft layer has no slice; it is sampled like the others but keeps its
  // paths. It is the layer on the bed.
  const std::string withRaft = finalize(true);
  EXPECT_NE(withRaft.find("5 microlayers."), std::string::npos) << withRaft;
  EXPECT_EQ(m_Error, "");
  ASSERT_EQ(m_Layers.size(), 3u);
  EXPECT_EQ(m_Layers[0]->index(), -1);
  EXPECT_EQ(m_Layers[0]->pathCount(), 2);

  // Without shield the finalizing fails and the layers keep their paths.
  finalize(false, false);
  EXPECT_EQ(m_Error, "no shield contours at layer 0 (empty slicing result?)");
  for (const Layer::Ptr &layer : m_Layers) {
    EXPECT_EQ(layer->pathCount(), 1);
  }

  // A flat field box makes no solver.
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(-50.0f, -50.0f, 0.0f),
                                                    Cadmo::Math::v3f(50.0f, 50.0f, 0.0f));
  EXPECT_EQ(finalize().find("solve_base_mixtures"), std::string::npos);
}

TEST_F(MaterialMixingFinalizingTest, WithoutAPaintedFieldNoSolverIsMade)
{
  m_Metrics->m_MultiMaterial = true;
  m_Metrics->extruder_count = 2;
  m_Metrics->findSettingData("micro_mixing_field")->num_values = 2;
  ASSERT_FALSE(m_Metrics->usesMicroMixingField());
  EXPECT_EQ(finalize().find("solve_base_mixtures"), std::string::npos);
}

TEST_F(MaterialMixingFinalizingTest, ALayerLeftOutKeepsTheSlicesOfTheOthers)
{
  m_Metrics->m_MultiMaterial = true;
  m_Metrics->extruder_count = 2;
  m_Metrics->material_mixing_enable_optimizer = false;
  m_Metrics->mixing_ratio_min_threshold = 0.05f;
  const EnumerableSettings::NfoPtr field = m_Metrics->findSettingData("micro_mixing_field");
  field->num_values = 2;
  // Filament 0 grows from 0 at x = -50 mm to 1 at x = 0 (print x 0 to 50 mm).
  field->field.allocate(2, 1, 1);
  field->field.at(1, 0, 0)[0] = 255;
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(-50.0f), Cadmo::Math::v3f(50.0f));

  // Slice 0 is narrower; its layer had no paths and was left out (the print
  // starts on slice 1).
  uniformSlices(3, 0.2, {{0, {toolpath_test::rect(0, 0, 4, 4)}}});
  m_Slices[0] = {{0, {toolpath_test::rect(0, 0, 2, 2)}}};
  auto p = processor();
  ToolpathProcessingState *state = setup(*p);
  for (int i : {2, 1}) {
    Layer::Ptr layer(new Layer(i, 0.2 * (i + 1), 0.2 * i, 0.0, false));
    layer->pushPath(Path::Ptr(new Path(closedPath({v2i(-2000, -2000), v2i(6000, -2000), v2i(6000, 6000),
                                                   v2i(-2000, 6000), v2i(-2000, -2000)},
                                                  PathType::e_Shield))));
    layer->pushPath(Path::Ptr(new Path(closedPath(squareOutline(2000), PathType::e_Perimeter))));
    layer->pushPath(Path::Ptr(new Path({v2i(3000, 1000), v2i(3900, 1000)}, PathType::e_Infill, 0, -1, false)));
    p->m_OutputLayers.push_back(layer);
  }
  state->stage = ToolpathProcessingState::e_Finalizing;
  {
    printer_test::CapturedStreams quiet(true);
    p->step(*state);
    p->printTimings(state);
  }
  // Inside its own slice the infill takes its own colour, enough filament 0
  // for a piece of micro-layer 0 (outside, it would take the perimeter's).
  // On the layer on the bed (layer 1) it prints once, with the layer's one
  // mixture.
  ASSERT_EQ(p->m_OutputLayers.size(), 2u);
  for (const Layer::Ptr &layer : p->m_OutputLayers) {
    const bool bed = layer->index() == 1;
    int infill = 0;
    for (const Path::Ptr &path : layer->getPaths()) {
      infill += path->getType() == PathType::e_Infill && path->m_HasRatios && (bed || path->m_Ratios[0] == 1.0f)
                    ? 1
                    : 0;
    }
    EXPECT_EQ(infill, 1) << "layer " << layer->index();
  }
}

// Material mixing, micro-layer path planning: the path lists of layers
// rebuilt micro-layer by micro-layer (shield pieces, pieces of the coloured
// paths, the other paths with the last micro-layer, new travels), clusters,
// the checks made before any layer changes, and a whole run of the toolpath
// stages over a painted cube. Grid 0.001 mm per unit, nozzle 0.4 mm, layers
// 0.2 mm, threshold 0.05.
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Cadmo/Errors/Fatal.h"

#include "FDMTestSettings.h"
#include "MaterialMixing/MaterialMixing.h"
#include "MaterialMixingTestSupport.h"
#include "PathTools.h"
#include "PrinterTestHelpers.h"
#include "SettingFieldGrid.h"
#include "ToolpathTestSupport.h"

namespace {

using namespace mixingtest;

Path::Ptr path(const std::vector<v2i> &outline, int32_t type, bool closed, int32_t region = -1)
{
  return Path::Ptr(new Path(outline, type, 0, region, closed));
}

constexpr int32_t e_Along = PathType::e_Travel | PathType::e_NoRetract;

class PlanningTest : public ::testing::Test
{
protected:
  PlanningTest()
  {
    printer_test::CapturedStreams quiet(true);
    m_Metrics = m_Assets.makeMetrics();
    m_Metrics->xy_mm_per_int = 0.001f;
    m_Metrics->nozzle_diameter_mm[0] = 0.4f;
    m_Metrics->nozzle_diameter_mm[1] = 0.4f;
    m_Metrics->mixing_ratio_min_threshold = 0.05f;
    m_Metrics->mixing_wipe_length_mm = 1.0f;
    m_Metrics->extruder_count = 1;
    m_Metrics->m_MultiMaterial = true;
    m_Metrics->enable_z_lift = false;
    m_Metrics->retract_inwards_perimeter_end = false;
    m_Metrics->retract_perimeter_safety_distance_mm = 0.5f;
  }

  // A layer of a closed 30 mm shield square around a closed 10 mm perimeter,
  // a support path beside it and a travel.
  static Layer::Ptr layer(int index, bool shield = true)
  {
    Layer::Ptr l(new Layer(index, 0.2 * (index + 1), 0.2 * index, 0.0, false));
    if (shield) {
      l->pushPath(path(square(-10000, -10000, 20000, 20000), PathType::e_Shield, true));
    }
    l->pushPath(path({v2i(-5000, 0), v2i(0, 0)}, PathType::e_Travel, false));
    l->pushPath(path(square(0, 0, 10000, 10000), PathType::e_Perimeter, true));
    l->pushPath(path({v2i(12000, 0), v2i(12000, 10000)}, PathType::e_Support, false));
    return l;
  }

  // Sets the layers up and gives every layer two micro-layers of the given
  // mixtures and every sample the given shares.
  void setup(std::vector<Layer::Ptr> &layers, const std::vector<t_Ratios> &mixtures, const t_Ratios &shares)
  {
    const Cadmo::Geometry::AAB<3, float> box(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(10.0f));
    m_Mixing = std::make_unique<MaterialMixing>(2, m_Grid,
                                                MaterialMixing::fieldTransform(box, v2f(0.0f, 0.0f), 0.0));
    m_Mixing->m_NumMicroLayers = 2;
    m_Mixing->setup(*m_Metrics, layers, std::vector<const SliceRegions *>(layers.size(), nullptr));
    for (MaterialMixing::MixingLayer &record : m_Mixing->m_Layers) {
      record.num_micro_layers = int(mixtures.size());
      record.mixtures = mixtures;
      for (MaterialMixing::MixingPath &p : record.paths) {
        p.mix_ratios.assign(p.samples.size(), shares);
      }
    }
  }

  std::string plan(std::vector<Layer::Ptr> &layers)
  {
    printer_test::CapturedStreams streams(true);
    m_Mixing->planMicroLayerPaths(*m_Metrics, layers);
    return streams.err();
  }

  fdm_test::ScratchAssets m_Assets{"mixing_planning"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  SettingFieldGrid m_Grid;
  std::unique_ptr<MaterialMixing> m_Mixing;
};

const t_Ratios red = ratios({1.0f, 0.0f});
const t_Ratios blue = ratios({0.0f, 1.0f});
const t_Ratios half = ratios({0.5f, 0.5f});

double length(const Path &p)
{
  return PathTools::polylineLength(p.outline());
}

} // namespace

TEST_F(PlanningTest, OneMixingExtruderPrintsMicroLayerByMicroLayer)
{
  std::vector<Layer::Ptr> layers = {layer(0), layer(1)};
  const Path::Ptr support = layers[1]->getPaths()[3];
  setup(layers, {red, blue}, half);
  plan(layers);

  const std::vector<Path::Ptr> &p = layers[1]->getPaths();
  const int32_t types[] = {PathType::e_Shield,    PathType::e_Shield,    e_Along,           PathType::e_Travel,
                           e_Along,               PathType::e_Perimeter, e_Along,           PathType::e_Travel,
                           e_Along,               PathType::e_Shield,    PathType::e_Support, PathType::e_Travel,
                           e_Along,               PathType::e_Perimeter, e_Along};
  ASSERT_EQ(p.size(), std::size(types));
  for (size_t k = 0; k < p.size(); ++k) {
    EXPECT_EQ(p[k]->getType(), types[k]) << k;
  }
  EXPECT_EQ(p[0]->m_Ratios, half);
  EXPECT_EQ(p[1]->m_Ratios, red);
  EXPECT_EQ(p[9]->m_Ratios, blue);
  EXPECT_FALSE(p[0]->m_HasRatios);
  // Each shield piece is a third of the chain, one after the other.
  for (size_t k : {0, 1, 9}) {
    EXPECT_NEAR(length(*p[k]), 40000.0, 2.0) << k;
  }
  EXPECT_EQ(p[0]->outline().front(), v2i(-10000, -10000));
  EXPECT_EQ(p[1]->outline().front(), p[0]->outline().back());
  EXPECT_EQ(p[9]->outline().front(), p[1]->outline().back());
  EXPECT_EQ(p[8]->outline().back(), p[9]->outline().front());
  // The pieces: half the flow, micro-layer 0 at -0.1 below the top.
  for (size_t k : {5, 13}) {
    EXPECT_TRUE(p[k]->m_HasRatios);
    EXPECT_EQ(p[k]->m_Ratios, k == 5 ? red : blue);
    EXPECT_FLOAT_EQ(p[k]->flow().front(), 0.5f);
    EXPECT_NEAR(p[k]->zOffset().back(), k == 5 ? -0.1 : 0.0, 1e-9);
  }
  // Approach and exit without inward retraction: no length.
  for (size_t k : {4, 6, 12, 14}) {
    EXPECT_EQ(length(*p[k]), 0.0) << k;
  }
  // The travel to the shield after micro-layer 0 ramps up to the top.
  ASSERT_EQ(p[7]->zOffset().size(), 2u);
  EXPECT_NEAR(p[7]->zOffset()[0], -0.1, 1e-9);
  EXPECT_EQ(p[7]->zOffset()[1], 0.0);
  EXPECT_EQ(p[7]->outline().front(), p[5]->outline().back());
  // The support path itself, with the last micro-layer's mixture.
  EXPECT_EQ(p[10], support);
  EXPECT_EQ(p[10]->m_Ratios, blue);
  // Travels connect every path to the next.
  for (size_t k : {2, 3, 4, 5, 6, 7, 8, 11, 12, 13}) {
    EXPECT_EQ(p[k]->outline().back(), p[k + 1]->outline().front()) << k;
  }
  EXPECT_EQ(p[11]->outline().front(), support->outline().back());
  // The way along the shield starts at its corner nearest the piece's end.
  EXPECT_EQ(p[1]->outline().back(), v2i(0, 20000));
  EXPECT_EQ(p[2]->outline().front(), v2i(-10000, 20000));

  // Layer 0 starts with its shields and ends with layer 1's travels to it.
  const std::vector<Path::Ptr> &q = layers[0]->getPaths();
  ASSERT_EQ(q.size(), 17u);
  EXPECT_EQ(q[0]->getType(), PathType::e_Shield);
  EXPECT_EQ(q[1]->getType(), PathType::e_Shield);
  EXPECT_EQ(q[15]->getType(), PathType::e_Travel);
  EXPECT_EQ(q[16]->getType(), e_Along);
  EXPECT_EQ(q[15]->outline().front(), q[14]->outline().back());
  EXPECT_EQ(q[16]->outline().back(), p[0]->outline().front());
  // Micro-layer 1 ends at the top: nothing to ramp.
  EXPECT_TRUE(q[15]->zOffset().empty());
}

TEST_F(PlanningTest, SeparateExtrudersPrintEachMicroLayerWithItsOwn)
{
  m_Metrics->extruder_count = 2;
  std::vector<Layer::Ptr> layers = {layer(0), layer(1)};
  const t_Ratios a = ratios({0.8f, 0.2f}), b = ratios({0.3f, 0.7f});
  setup(layers, {a, b}, half);
  plan(layers);
  const std::vector<Path::Ptr> &p = layers[1]->getPaths();
  std::vector<const Path *> shields;
  for (const Path::Ptr &path : p) {
    if (path->getType() == PathType::e_Shield) {
      shields.push_back(path.raw());
    }
    if (path->m_HasRatios) {
      EXPECT_EQ(path->getTool(), path->m_Ratios == a ? 0 : 1);
    }
  }
  // No equal-mix piece: micro-layer f prints shield piece f + 1.
  ASSERT_EQ(shields.size(), 2u);
  EXPECT_EQ(shields[0]->m_Ratios, a);
  EXPECT_EQ(shields[1]->m_Ratios, b);
  EXPECT_EQ(shields[0]->getTool(), 0);
  EXPECT_EQ(shields[1]->getTool(), 1);
  // The travel from layer 0 runs along the shield to the piece printed first.
  const std::vector<Path::Ptr> &q = layers[0]->getPaths();
  EXPECT_EQ(q.back()->getType(), e_Along);
  EXPECT_EQ(q.back()->outline().back(), shields[0]->outline().front());
  EXPECT_EQ(q.back()->getTool(), 0);
}

TEST_F(PlanningTest, WithZLiftTravelsGoAboveWithoutOffsets)
{
  m_Metrics->enable_z_lift = true;
  std::vector<Layer::Ptr> layers = {layer(0), layer(1)};
  setup(layers, {red, blue}, half);
  plan(layers);
  int travels = 0;
  for (const Layer::Ptr &l : layers) {
    for (const Path::Ptr &p : l->getPaths()) {
      if (p->getType() == (PathType::e_Travel | PathType::e_TravelAbove)) {
        ++travels;
        EXPECT_TRUE(p->zOffset().empty());
      }
      EXPECT_NE(p->getType(), PathType::e_Travel);
    }
  }
  EXPECT_EQ(travels, 7);
}

TEST_F(PlanningTest, InwardRetractionApproachesFromInsideThePerimeter)
{
  m_Metrics->retract_inwards_perimeter_end = true;
  std::vector<Layer::Ptr> layers = {layer(0)};
  setup(layers, {red, blue}, half);
  plan(layers);
  const std::vector<Path::Ptr> &p = layers[0]->getPaths();
  ASSERT_EQ(p[5]->getType(), PathType::e_Perimeter);
  const ClipperLib::Paths inside = {ClipperLib::Path{{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}};
  for (size_t k : {4, 6}) {
    EXPECT_GT(length(*p[k]), 400.0) << k;
    const v2i q = k == 4 ? p[k]->outline().front() : p[k]->outline().back();
    EXPECT_TRUE(PathTools::isInside(ClipperLib::IntPoint(q[0], q[1]), inside, false)) << k;
  }
}

TEST_F(PlanningTest, ClosePiecesFormOneClusterInfillFirst)
{
  for (const int32_t gap : {300, 1000}) {
    Layer::Ptr l(new Layer(0, 0.2, 0.0, 0.0, false));
    l->pushPath(path(square(-20000, -20000, 20000, 20000), PathType::e_Shield, true));
    l->pushPath(path({v2i(0, 0), v2i(10000, 0)}, PathType::e_Perimeter, false, 0));
    l->pushPath(path({v2i(10000 + gap, 0), v2i(15000, 0)}, PathType::e_Infill, false, 1));
    std::vector<Layer::Ptr> layers = {l};
    setup(layers, {red}, ratios({1.0f}));
    plan(layers);
    int perimeter = -1, infill = -1;
    const std::vector<Path::Ptr> &p = l->getPaths();
    for (size_t k = 0; k < p.size(); ++k) {
      if (p[k]->m_HasRatios) {
        (p[k]->isPerimeter() ? perimeter : infill) = int(k);
      }
    }
    ASSERT_GE(perimeter, 0);
    ASSERT_GE(infill, 0);
    if (gap == 300) {
      EXPECT_LT(infill, perimeter);
    } else {
      EXPECT_LT(perimeter, infill);
    }
  }
}

TEST_F(PlanningTest, LayerWithoutShieldChangesNothing)
{
  std::vector<Layer::Ptr> layers = {layer(0), layer(1, false)};
  const std::vector<Path::Ptr> before = layers[0]->getPaths();
  setup(layers, {red, blue}, half);
  try {
    plan(layers);
    FAIL() << "no error";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_STREQ(e.message(), "no shield contours at layer 1 (empty slicing result?)");
  }
  EXPECT_EQ(layers[0]->getPaths(), before);
  EXPECT_EQ(layers[1]->pathCount(), 3);
}

TEST_F(PlanningTest, WhatPluginsMayLeaveIsAnErrorBeforeAnyChange)
{
  struct Case
  {
    const char *message;
    std::function<void(Layer &)> change;
  };
  const Case cases[] = {
      {"isCyclic()",
       [](Layer &l) { l.pushPath(path({v2i(-11000, -11000), v2i(21000, -11000)}, PathType::e_Shield, false)); }},
      {"!old->isTravel()",
       [](Layer &l) { l.pushPath(path({v2i(0, 0), v2i(900, 0)}, PathType::e_Infill | PathType::e_Travel, false)); }},
      {"closest != v2i(-1)",
       [](Layer &l) {
         l.getPaths()[0] = path({v2i(-10000, -10000), v2i(20000, -10000), v2i(-10000, -10000)}, PathType::e_Shield,
                                true);
       }},
  };
  for (const Case &c : cases) {
    std::vector<Layer::Ptr> layers = {layer(0), layer(1)};
    c.change(*layers[1]);
    const std::vector<Path::Ptr> before0 = layers[0]->getPaths(), before1 = layers[1]->getPaths();
    setup(layers, {red, blue}, half);
    try {
      plan(layers);
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_STREQ(e.message(), c.message);
    }
    EXPECT_EQ(layers[0]->getPaths(), before0) << c.message;
    EXPECT_EQ(layers[1]->getPaths(), before1) << c.message;
  }
}

TEST_F(PlanningTest, RaftLayersStayAsTheyAre)
{
  Layer::Ptr raft(new Layer(-1, 0.0, -0.3, 0.0, false));
  raft->pushPath(path(square(-15000, -15000, 25000, 25000), PathType::e_Raft, true));
  std::vector<Layer::Ptr> layers = {raft, layer(0)};
  const std::vector<Path::Ptr> before = raft->getPaths();
  setup(layers, {red, blue}, half);
  plan(layers);
  EXPECT_EQ(raft->getPaths(), before);
  // The first part layer has no previous end point: it starts on its shield.
  EXPECT_EQ(layers[1]->getPaths()[0]->getType(), PathType::e_Shield);
  EXPECT_EQ(layers[1]->getPaths()[0]->m_Ratios, half);
}

namespace {

class PlanningRunTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  PlanningRunTest() : toolpath_test::Fixture("mixing_planning_run") {}
};

} // namespace

TEST_F(PlanningRunTest, EveryLayerOfAPaintedCubePrintsMicroLayerByMicroLayer)
{
  m_Metrics->gen_shield = true;
  m_Metrics->gen_tower = false;
  m_Metrics->enable_min_layer_time = false;
  m_Metrics->extruder_count = 1;
  ASSERT_NE(m_Metrics->m_MixCountCells[0], nullptr);
  *m_Metrics->m_MixCountCells[0] = 2;
  m_Metrics->m_MultiMaterial = true;
  m_Metrics->material_mixing_enable_optimizer = false;
  const EnumerableSettings::NfoPtr field = m_Metrics->findSettingData("micro_mixing_field");
  field->num_values = 2;
  // Filament 0 grows along x over the cube.
  field->field.allocate(4, 1, 1);
  for (uint32_t x = 0; x < 4; ++x) {
    field->field.at(x, 0, 0)[0] = uint8_t(x * 85);
  }
  field->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(10.0f));
  ASSERT_TRUE(m_Metrics->usesMicroMixingField());
  ASSERT_EQ(ToolpathProcessor::checkColorMixingSettings(*m_Metrics), "");

  uniformSlices(5, 0.2, {{0, {toolpath_test::rect(0, 0, 10, 10)}}});
  auto p = processor();
  ToolpathProcessingState *state = setup(*p);
  auto quiet = std::make_unique<printer_test::CapturedStreams>(true);
  while (state->stage != ToolpathProcessingState::e_Finalizing) {
    ASSERT_FALSE(p->step(*state));
  }
  // The travels of the ordering stage, and whether the shield was made.
  // (Held, so that no new path takes the address of one of them.)
  std::vector<Path::Ptr> held;
  std::set<const Path *> orderingTravels;
  bool shield = false;
  for (const Layer::Ptr &layer : p->m_OutputLayers) {
    for (const Path::Ptr &path : layer->getPaths()) {
      if ((path->getType() & PathType::e_Travel) != 0) {
        held.push_back(path);
        orderingTravels.insert(path.raw());
      }
      shield = shield || (path->getType() & PathType::e_Shield) != 0;
    }
  }
  if (!shield) {
    p->printTimings(state);
    quiet.reset();
    FAIL() << "the toolpath stages made no shield";
  }
  std::string error;
  try {
    while (!p->step(*state)) {
    }
  } catch (const Cadmo::Errors::Fatal &e) {
    error = e.message();
  }
  p->printTimings(state);
  quiet.reset();
  ASSERT_EQ(error, "");
  ASSERT_EQ(p->m_OutputLayers.size(), 5u);
  for (const Layer::Ptr &layer : p->m_OutputLayers) {
    int shields = 0, pieces = 0;
    for (const Path::Ptr &path : layer->getPaths()) {
      shields += (path->getType() & PathType::e_Shield) != 0 ? 1 : 0;
      pieces += path->m_HasRatios ? 1 : 0;
      EXPECT_EQ(orderingTravels.count(path.raw()), 0u) << "layer " << layer->index();
    }
    // Two micro-layers on one mixing extruder: the equal mix and one piece
    // each; the layer on the bed is printed unmixed, in one micro-layer.
    EXPECT_EQ(shields, layer == p->m_OutputLayers.front() ? 2 : 3) << "layer " << layer->index();
    EXPECT_GT(pieces, 0) << "layer " << layer->index();
  }
}

// The layer-height optimiser without the GPU: what a start hands the engine,
// the slider's index, a solution written into the setting's key values, the
// height clamps, the optimiser attached to "z_layer_height_mm", and the starts
// that find nothing to optimise.
#include <gtest/gtest.h>

#include <vector>

#include "EnumerableSettings.h"
#include "LayerThicknessSettingOptimizer.h"
#include "SettingValueCheck.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"

namespace {

using Optimizer = LayerThicknessSettingOptimizer;
using NfoPtr = EnumerableSettings::NfoPtr;

// A per-layer float setting over [0.1, 0.3].
struct HeightSetting
{
  HeightSetting()
  {
    nfo->type = EnumerableSettings::e_Float;
    nfo->flags = EnumerableSettings::e_CanBePerLayer;
    nfo->rawptr = &value;
    nfo->rawptr_min = &bounds[0];
    nfo->rawptr_max = &bounds[1];
    nfo->name = "z_layer_height_mm";
  }
  float value = 0.2f;
  float bounds[2] = {0.1f, 0.3f};
  NfoPtr nfo{new ParameterNfo()};
};

TEST(LayerThicknessOptimizer, StartStepsFollowTheHeightsAndMode)
{
  const Optimizer::StartSteps smooth = Optimizer::startSteps(0.1f, 0.3f, Optimizer::e_Smooth);
  EXPECT_EQ(smooth.minSteps, 40);
  EXPECT_EQ(smooth.maxSteps, 120);
  EXPECT_EQ(smooth.maxChange, 1);
  EXPECT_EQ(Optimizer::startSteps(0.1f, 0.3f, Optimizer::e_Optimal).maxChange, -1);
  // Rounded to the nearest step.
  EXPECT_EQ(Optimizer::startSteps(0.00374f, 5.0f, 0).minSteps, 1);
  EXPECT_EQ(Optimizer::startSteps(0.00376f, 5.0f, 0).minSteps, 2);
  EXPECT_EQ(Optimizer::startSteps(0.005f, 5.0f, 0).maxSteps, 2000);
}

TEST(LayerThicknessOptimizer, SliderIndexStartsAThirdInAndStaysInRange)
{
  struct Case
  {
    int current, first, last, index;
  };
  for (const Case &c : std::vector<Case>{{-1, 10, 40, 20}, {-1, 10, 12, 10}, {-1, 5, 5, 5}, {25, 10, 40, 25},
                                         {3, 10, 40, 10}, {99, 10, 40, 40}}) {
    EXPECT_EQ(Optimizer::solutionIndex(c.current, c.first, c.last), c.index)
        << c.current << " " << c.first << " " << c.last;
  }
}

TEST(LayerThicknessOptimizer, ASolutionReplacesTheKeyValuesInSinglePrecision)
{
  HeightSetting s;
  s.nfo->key_values = {{7.0, 0.1}};
  using L = AdaptiveSlicingOptimizer::t_Layer;
  const std::vector<L> slices = {L(0.1, 0.2, 0.0), L(0.35, 0.3, 0.2), L(0.625, 0.25, 0.5)};
  ASSERT_TRUE(Optimizer::writeSolution(*s.nfo, slices));
  ASSERT_EQ(s.nfo->key_values.size(), 3u);
  EXPECT_EQ(s.nfo->key_values[0], ParameterNfo::KeyValue(0.0, double(0.2f)));
  EXPECT_EQ(s.nfo->key_values[1], ParameterNfo::KeyValue(double(0.2f), double(0.3f)));
  EXPECT_EQ(s.nfo->key_values[2], ParameterNfo::KeyValue(0.5, double(0.25f)));
  EXPECT_EQ(s.nfo->key_values[1].first, 0.20000000298023224);
  EXPECT_TRUE(s.nfo->modified);

  // No solution, or one of more layers than a setting's per-layer values
  // (a file could not give them back): the setting stays.
  s.nfo->modified = false;
  EXPECT_FALSE(Optimizer::writeSolution(*s.nfo, {}));
  EXPECT_FALSE(Optimizer::writeSolution(*s.nfo, std::vector<L>(SettingValueCheck::MaxPerLayerEntries + 1,
                                                                L(0.1, 0.2, 0.0))));
  EXPECT_EQ(s.nfo->key_values.size(), 3u);
  EXPECT_FALSE(s.nfo->modified);
}

TEST(LayerThicknessOptimizer, HeightsAreClampedIntoTheBounds)
{
  HeightSetting s;
  float lo = 0.01f, hi = 9.0f;
  Optimizer::clampHeights(*s.nfo, lo, hi);
  EXPECT_EQ(lo, 0.1f);
  EXPECT_EQ(hi, 0.3f);
  lo = 0.25f;
  hi = 0.2f;
  Optimizer::clampHeights(*s.nfo, lo, hi); // the order is mended at a start
  EXPECT_EQ(lo, 0.25f);
  EXPECT_EQ(hi, 0.2f);
}

TEST(LayerThicknessOptimizer, StartsWithoutASceneStayInactive)
{
  HeightSetting s;
  Optimizer optimizer;
  EXPECT_FALSE(optimizer.isActive());
  EXPECT_EQ(optimizer.current(), -1);
  EXPECT_EQ(optimizer.first(), -1);
  EXPECT_EQ(optimizer.last(), -1);
  optimizer.setParameter(Optimizer::TreePtr(), s.nfo);
  EXPECT_FALSE(optimizer.isActive());
  EXPECT_TRUE(optimizer.engine().isNull());
  // The first start takes the setting's bounds; a later one keeps the edits.
  EXPECT_EQ(optimizer.m_MinHeight, 0.1f);
  EXPECT_EQ(optimizer.m_MaxHeight, 0.3f);
  optimizer.m_MinHeight = 0.28f;
  optimizer.m_MaxHeight = 0.2f;
  optimizer.m_Mode = Optimizer::e_Optimal;
  optimizer.setParameter(Optimizer::TreePtr(), s.nfo);
  // A minimum above the maximum is lowered to it before the engine sees it.
  EXPECT_EQ(optimizer.m_MinHeight, 0.2f);
  EXPECT_EQ(optimizer.lastStart().minSteps, 80);
  EXPECT_EQ(optimizer.lastStart().maxSteps, 80);
  EXPECT_EQ(optimizer.lastStart().maxChange, -1);
  bool closed = false, changed = true;
  EXPECT_TRUE(optimizer.renderUI(closed, changed));
  EXPECT_TRUE(closed);
  EXPECT_FALSE(changed);
}

TEST(LayerThicknessOptimizer, TheServiceAttachesItToTheLayerHeight)
{
  service_test::ServiceScratch scratch("layer_optimizer");
  std::unique_ptr<FilamentSlicer> service;
  {
    printer_test::CapturedStreams quiet(true);
    service = scratch.makeService();
  }
  const NfoPtr height = service->findSettingData("z_layer_height_mm");
  ASSERT_FALSE(height->optimizer.isNull());
  EXPECT_NE(dynamic_cast<Optimizer *>(height->optimizer.get()), nullptr);
  EXPECT_FALSE(height->optimizer->isActive());
}

} // namespace

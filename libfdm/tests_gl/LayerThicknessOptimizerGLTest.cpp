// The layer-height optimiser on llvmpipe over a 10 mm cube: what the first
// start hands the engine, the frames while its worker runs and after, the
// slider's first index and a refresh that keeps it, reset, and destruction
// while the worker runs.
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "CSGTree.h"
#include "EnumerableSettings.h"
#include "HeadlessImGui.h"
#include "LayerThicknessSettingOptimizer.h"
#include "engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Optimizer = LayerThicknessSettingOptimizer;
using NfoPtr = EnumerableSettings::NfoPtr;

class LayerThicknessOptimizerGLTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    m_Setting->type = EnumerableSettings::e_Float;
    m_Setting->flags = EnumerableSettings::e_CanBePerLayer;
    m_Setting->rawptr = &m_Value;
    m_Setting->rawptr_min = &m_Bounds[0];
    m_Setting->rawptr_max = &m_Bounds[1];
  }
  CSGTree::Holder cube() { return makeBrush(makeBox(10.0f, 10.0f, 10.0f, false), 0); }

  // Draws frames until the worker has ended and the controls show; the
  // number of frames with 'changed' raised.
  int framesUntilReady(Optimizer &optimizer, int &frames)
  {
    int changes = 0;
    frames = 0;
    while (frames < 20000) {
      m_UI.begin();
      bool closed = false, changed = false;
      optimizer.renderUI(closed, changed);
      m_UI.end();
      ++frames;
      EXPECT_FALSE(closed);
      changes += changed ? 1 : 0;
      if (!optimizer.newResults() && optimizer.engine()->running() == 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return changes;
  }

  float m_Value = 0.2f;
  float m_Bounds[2] = {0.1f, 0.3f};
  NfoPtr m_Setting{new ParameterNfo()};
  panel_test::HeadlessImGui m_UI;
};

TEST_F(LayerThicknessOptimizerGLTest, FirstStartSolvesAndWritesTheSelectedSolution)
{
  Optimizer optimizer;
  optimizer.setParameter(cube(), m_Setting);
  ASSERT_TRUE(optimizer.isActive());
  ASSERT_FALSE(optimizer.engine().isNull());
  EXPECT_EQ(optimizer.lastStart().minSteps, 40);
  EXPECT_EQ(optimizer.lastStart().maxSteps, 120);
  EXPECT_EQ(optimizer.lastStart().maxChange, 1);

  int frames = 0;
  EXPECT_EQ(framesUntilReady(optimizer, frames), 1);
  const int first = optimizer.first(), last = optimizer.last();
  ASSERT_LE(first, last);
  EXPECT_EQ(optimizer.current(), first + (last - first) / 3);
  ASSERT_FALSE(m_Setting->key_values.empty());
  EXPECT_TRUE(m_Setting->modified);
  // Contiguous slices within the bounds, from the cube's bottom.
  double top = m_Setting->key_values.front().first;
  for (const ParameterNfo::KeyValue &kv : m_Setting->key_values) {
    EXPECT_NEAR(kv.first, top, 1e-5);
    EXPECT_GE(kv.second, 0.1 - 1e-6);
    EXPECT_LE(kv.second, 0.3 + 1e-6);
    top = kv.first + kv.second;
  }

  // Optimal mode: the change limit goes; the index stays, clamped.
  optimizer.setCurrent(last + 1000);
  optimizer.m_Mode = Optimizer::e_Optimal;
  optimizer.setParameter(optimizer.scene(), m_Setting);
  EXPECT_EQ(optimizer.lastStart().maxChange, -1);
  framesUntilReady(optimizer, frames);
  EXPECT_EQ(optimizer.current(), optimizer.last());

  // Heights typed outside the bounds are back at the end of the frame.
  optimizer.m_MinHeight = 0.01f;
  optimizer.m_MaxHeight = 7.0f;
  m_UI.begin();
  bool closed = false, changed = false;
  optimizer.renderUI(closed, changed);
  m_UI.end();
  EXPECT_EQ(optimizer.m_MinHeight, 0.1f);
  EXPECT_EQ(optimizer.m_MaxHeight, 0.3f);

  // Reset: inactive, the engine stays until the next start.
  optimizer.reset();
  EXPECT_FALSE(optimizer.isActive());
  EXPECT_FALSE(optimizer.engine().isNull());
  EXPECT_TRUE(optimizer.parameter().isNull());
}

TEST_F(LayerThicknessOptimizerGLTest, AnEmptySceneLeavesItInactive)
{
  Optimizer optimizer;
  optimizer.setParameter(makeBrush(makeBox(0.0f, 0.0f, 0.0f, false), 0), m_Setting);
  EXPECT_FALSE(optimizer.isActive());
  EXPECT_TRUE(optimizer.engine().isNull());
}

TEST_F(LayerThicknessOptimizerGLTest, DestroyedWhileTheWorkerRuns)
{
  auto optimizer = std::make_unique<Optimizer>();
  optimizer->setParameter(cube(), m_Setting);
  ASSERT_TRUE(optimizer->isActive());
  // One frame while the worker (most likely) runs: only the progress shows.
  m_UI.begin();
  bool closed = false, changed = false;
  optimizer->renderUI(closed, changed);
  m_UI.end();
  EXPECT_FALSE(closed);
  optimizer.reset(); // joins the worker
  SUCCEED();
}

} // namespace

// The adaptive slicing optimiser sampling a scene on llvmpipe: a 10 x 10 x 2
// mm box, as the layer-height setting drives it, and an empty scene.
#include "GLHelpersTestSupport.h"

#include "AdaptiveSlicingOptimizer.h"

#include "CSGTree.h"
#include "engine.h"

#include "Cadmo/Math/Matrix4x4.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls once a millisecond until clear() returns true, at most 600,000 times (ten minutes or
// more), so a run that never ends fails the caller's assertion instead of hanging the test.
bool waitForRun(AdaptiveSlicingOptimizer &o)
{
  for (int k = 0; k < 600000; ++k) {
    if (o.clear()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

} // namespace

TEST(AdaptiveSlicingOptimizerGL, ABoxIsLayeredFromItsBottomToItsTop)
{
  GL_CHILD([] {
    CSGTree::Holder box = makeBox(10.0f, 10.0f, 2.0f, false);
    // Multiplying on the left moves the box after its own transform, so it spans z 0.5 to 2.5, the
    // two heights checked at the end.
    box->setTransform(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(1.0f, 2.0f, 0.5f)) * box->transform());
    const CSGTree::Holder scene = makeBrush(box, 0);
    AdaptiveSlicingOptimizer o;
    ASSERT_TRUE(o.start(scene, 0.25f, 0.0025f, 20, 160, -1));
    ASSERT_TRUE(waitForRun(o));
    EXPECT_EQ(o.errorMessage(), "");
    const std::pair<int, int> range = o.solutionRange();
    ASSERT_LE(range.first, range.second);
    std::vector<AdaptiveSlicingOptimizer::t_Layer> layers;
    o.printSolution(range.first, layers);
    ASSERT_EQ(int(layers.size()), range.first);
    // Widened from the float, not written as the double 0.0025: the tiny difference, multiplied by
    // up to 160, could exceed the 1e-6 allowed below.
    const double x = double(0.0025f); // the base height as the optimiser holds it
    for (size_t i = 0; i < layers.size(); ++i) {
      const double t = layers[i][1];
      EXPECT_NEAR(t / x, std::round(t / x), 1e-6) << i;
      // The limits count base heights: 20 gives 0.05 mm and 160 gives 0.4 mm. A layer holds its
      // middle, its thickness and its bottom, in that order.
      EXPECT_GE(t, 20 * x - 1e-9) << i;
      EXPECT_LE(t, 160 * x + 1e-9) << i;
      EXPECT_NEAR(layers[i][0], layers[i][2] + t / 2.0, 1e-9) << i;
      if (i + 1 < layers.size()) {
        EXPECT_NEAR(layers[i][2] + t, layers[i + 1][2], 1e-9) << i;
      }
    }
    // One-sided checks: layers of whole base heights may reach past the box, but must not leave
    // part of it uncovered.
    EXPECT_LE(layers.front()[2], 0.5 + 1e-4);
    EXPECT_GE(layers.back()[2] + layers.back()[1], 2.5 - 1e-4);
  });
}

TEST(AdaptiveSlicingOptimizerGL, AnEmptySceneSamplesNothing)
{
  GL_CHILD([] {
    AdaptiveSlicingOptimizer o;
    EXPECT_FALSE(o.start(makeUnion(std::vector<CSGTree::Holder>{}), 0.25f, 0.0025f, 20, 160, -1));
    EXPECT_TRUE(o.clear());
    EXPECT_EQ(o.running(), 0);
    std::vector<AdaptiveSlicingOptimizer::t_Layer> layers;
    testing::internal::CaptureStderr();
    // With no run behind it, printSolution must still return, with a notice on stderr.
    o.printSolution(-1, layers);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "<no solution>\n");
  });
}

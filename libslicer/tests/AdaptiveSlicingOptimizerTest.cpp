// The adaptive slicing optimiser fed with fragment records on the CPU: one
// pixel crossing the object from z 0 to 1, the layerings it offers, the
// step-change limit, inconsistent lists, the run lifecycle (clear, a second
// start, failures on the worker) and the error threads of a machine that
// reports none.
#include "AdaptiveSlicingOptimizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Box = Cadmo::Geometry::AAB<3, float>;
using Layers = std::vector<AdaptiveSlicingOptimizer::t_Layer>;

Box zBox(float z0, float z1)
{
  Box b;
  b.mins = Box::t_Vec(0.0f, 0.0f, z0);
  b.maxs = Box::t_Vec(1.0f, 1.0f, z1);
  return b;
}

// One pixel (V = 1) whose list holds these depths in list order; heights
// of the buffer box z 0 to 2 are depths (2 - h) * 2^23.
std::vector<uint32_t> onePixel(const std::vector<uint32_t> &depths)
{
  // Word 0 is the pixel's list head. Records of three words follow from index 1: link, depth word
  // and a zero. No record can start at index 0, so a link left at 0 ends the list.
  std::vector<uint32_t> words(1, 0u);
  for (size_t k = 0; k < depths.size(); ++k) {
    const uint32_t r = uint32_t(words.size());
    if (k == 0) {
      words[0] = r;
    } else {
      // Each record is three words long, so r - 3 is the link word of the record before: the
      // second record starts at 4 and is linked from word 1.
      words[r - 3] = r;
    }
    words.push_back(0u);
    // The depth sits above a flag bit that alternates 1, 0, 1 along the list. For heights 0 and 1
    // the two words are 2^24 * 2 + 1 = 33554433 and 2^23 * 2 = 16777216.
    words.push_back(depths[k] * 2u + uint32_t((k + 1) % 2));
    words.push_back(0u);
  }
  return words;
}

// Depth falls as height rises: height 0 gives 2^24, height 1 gives 2^23 and the box top gives 0. A
// list running upwards therefore has decreasing depths.
uint32_t depthOf(double h)
{
  return uint32_t(std::llround((2.0 - h) * double(1u << 23)));
}

// Polls clear until the run has ended (the worker is short).
void waitForRun(AdaptiveSlicingOptimizer &o)
{
  for (int k = 0; k < 100000 && !o.clear(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Calls clear once more, so clear must keep returning true after a finished run. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_TRUE(o.clear());
}

Layers solve(AdaptiveSlicingOptimizer &o, int maxStepChange, int k)
{
  // Layers are 2 to 4 steps of 0.0625 mm, so 0.125 to 0.25 mm thick. EXPECT is used because ASSERT
  // cannot return from a function that yields a value.
  EXPECT_TRUE(o.startWithSamples(onePixel({depthOf(0.0), depthOf(1.0)}), 1, zBox(0, 1), zBox(0, 2), 0.0625f, 2, 4,
                                 maxStepChange));
  waitForRun(o);
  Layers layers;
  o.printSolution(k, layers);
  return layers;
}

// In a layer, element 0 is the middle height, 1 the thickness and 2 the bottom, so bottom plus
// thickness must meet the next bottom. Lists of fewer than two layers pass unchecked.
void expectContiguous(const Layers &layers)
{
  for (size_t i = 0; i + 1 < layers.size(); ++i) {
    EXPECT_DOUBLE_EQ(layers[i][2] + layers[i][1], layers[i + 1][2]) << i;
  }
}

double largestJump(const Layers &layers)
{
  double jump = 0.0;
  for (size_t i = 0; i + 1 < layers.size(); ++i) {
    jump = std::max(jump, std::fabs(layers[i + 1][1] - layers[i][1]));
  }
  return jump;
}

} // namespace

TEST(AdaptiveSlicingOptimizer, OnePixelGivesTheLayeringsOfFourToNineLayers)
{
  AdaptiveSlicingOptimizer o;
  // running() is -1 before the first run, 1 while one is held or working and 0 once it has ended.
  EXPECT_EQ(o.running(), -1);
  const Layers four = solve(o, -1, 4);
  EXPECT_EQ(o.running(), 0);
  // Four layers of 0.25 mm fill the object exactly. Nine need at least 9 * 0.125 = 1.125 mm, so
  // such a layering reaches past the object.
  EXPECT_EQ(o.solutionRange(), std::make_pair(4, 9));
  ASSERT_EQ(four.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(four[i][2], 0.25 * double(i)) << i;
    EXPECT_DOUBLE_EQ(four[i][1], 0.25) << i;
    EXPECT_DOUBLE_EQ(four[i][0], 0.125 + 0.25 * double(i)) << i;
  }
  // Counts below the smallest possible one, -1 included, yield the four-layer solution.
  for (int k : {-1, 3}) {
    Layers same;
    o.printSolution(k, same);
    ASSERT_EQ(same.size(), 4u) << k;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(same[i], four[i]) << k;
    }
  }
  // Ten layers of at least 0.125 mm cannot hold 1 mm: none from 10 on.
  Layers none;
  testing::internal::CaptureStderr();
  o.printSolution(10, none);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "<no solution>\n");
  EXPECT_TRUE(none.empty());
  testing::internal::CaptureStderr();
  o.printSolution(11, none);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(none.empty());

  const ErrorTable *table = o.errorTable();
  ASSERT_NE(table, nullptr);
  // 1 mm is 16 steps, and f is one more. The rows add the 4 steps of the thickest layer (17 + 4 =
  // 21), and the columns are the thicknesses of 2, 3 and 4 steps. A layer's row is 4 plus its
  // bottom in steps, so a bottom at 0.9375 mm is row 4 + 15.
  EXPECT_EQ(table->f, 17);
  EXPECT_EQ(table->rows(), 21);
  EXPECT_EQ(table->cols(), 3);
  EXPECT_EQ(table->sizeBytes, 21u * 3u * 8u);
  // A layer across the top crossing, [0.9375, 1.0625]: half inside.
  EXPECT_DOUBLE_EQ(table->at(4 + 15, 0), 0.0625);
  EXPECT_DOUBLE_EQ(table->rowMinima[size_t(19 * 3 + 2)], 0.0625);
  // One whose bottom and top are on the crossings has no error.
  EXPECT_DOUBLE_EQ(table->at(4, 2), 0.0);
  ASSERT_NE(o.solution(), nullptr);
  EXPECT_EQ(o.solution()->bestEnd.size(), 10u);
  EXPECT_EQ(o.solution()->bestEnd[0], -1);
  EXPECT_EQ(o.solution()->bestEnd[1], -1);
}

TEST(AdaptiveSlicingOptimizer, TheStepChangeLimitSmoothsTheThicknesses)
{
  AdaptiveSlicingOptimizer free;
  const Layers jumpy = solve(free, -1, 5);
  ASSERT_EQ(jumpy.size(), 5u);
  expectContiguous(jumpy);
  // Five layers must share 16 steps, for example 4 + 4 + 4 + 2 + 2, where the jump is two steps.
  // With the limit of 1 below, 4 + 3 + 3 + 3 + 3 still fits.
  EXPECT_DOUBLE_EQ(largestJump(jumpy), 0.125);
  EXPECT_DOUBLE_EQ(jumpy.front()[2], 0.0);
  EXPECT_DOUBLE_EQ(jumpy.back()[2] + jumpy.back()[1], 1.0);

  AdaptiveSlicingOptimizer smooth;
  const Layers even = solve(smooth, 1, 5);
  ASSERT_EQ(even.size(), 5u);
  expectContiguous(even);
  EXPECT_LE(largestJump(even), 0.0625);
}

TEST(AdaptiveSlicingOptimizer, AListWhoseDepthIncreasesAddsNothing)
{
  AdaptiveSlicingOptimizer o;
  // Capturing starts before the run, because the message is written during the computation, and
  // ends only after the run is over.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(o.startWithSamples(onePixel({depthOf(1.0), depthOf(0.0)}), 1, zBox(0, 1), zBox(0, 2), 0.0625f, 2, 4,
                                 -1));
  waitForRun(o);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("1 inconsistencie(s) during computation (total: "), std::string::npos) << err;
  ASSERT_NE(o.errorTable(), nullptr);
  for (double e : o.errorTable()->errors) {
    ASSERT_EQ(e, 0.0);
  }
}

TEST(AdaptiveSlicingOptimizer, ClearWaitsForTheRunAndAHeldRunRefusesAnother)
{
  AdaptiveSlicingOptimizer o;
  EXPECT_FALSE(o.clear()); // no run finished yet
  EXPECT_EQ(o.running(), -1);

  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The hook must be set before the start. It captures a shared_future because std::function needs
  // a copyable callable, which a plain future would not give.
  o.m_OnWorkerStart = [gate] { gate.wait(); };
  const std::vector<uint32_t> frags = onePixel({depthOf(0.0), depthOf(1.0)});
  ASSERT_TRUE(o.startWithSamples(frags, 1, zBox(0, 1), zBox(0, 2), 0.0625f, 2, 4, -1));
  EXPECT_FALSE(o.clear()); // the worker waits at the gate
  EXPECT_EQ(o.running(), 1);
  EXPECT_EQ(o.solution(), nullptr);
  EXPECT_THROW(o.startWithSamples(frags, 1, zBox(0, 1), zBox(0, 2), 0.0625f, 2, 4, -1), Cadmo::Errors::Fatal);
  // The gate has to open before the wait, or clear would stay false until the polling gives up.
  // The correct range afterwards shows that the refused start did not disturb the held run.
  release.set_value();
  waitForRun(o);
  EXPECT_EQ(o.solutionRange(), std::make_pair(4, 9));

  // Joined: the next run may start, and an empty one leaves no solution.
  o.m_OnWorkerStart = nullptr;
  EXPECT_FALSE(o.startWithSamples({}, 1, zBox(0, 1), zBox(0, 2), 0.0625f, 2, 4, -1));
  EXPECT_EQ(o.running(), 0);
  EXPECT_TRUE(o.clear());
  EXPECT_EQ(o.solution(), nullptr);
  Layers layers;
  testing::internal::CaptureStderr();
  o.printSolution(-1, layers);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "<no solution>\n");
}

TEST(AdaptiveSlicingOptimizer, AFailureOnTheWorkerIsKeptNotFatalToTheProcess)
{
  AdaptiveSlicingOptimizer o;
  testing::internal::CaptureStderr();
  // No minimum step: refused inside the run.
  ASSERT_TRUE(o.startWithSamples(onePixel({depthOf(0.0), depthOf(1.0)}), 1, zBox(0, 1), zBox(0, 2), 0.0625f, 0, 4,
                                 -1));
  waitForRun(o);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.running(), 0);
  EXPECT_NE(o.errorMessage().find("invalid layer steps"), std::string::npos) << o.errorMessage();
  EXPECT_EQ(o.solution(), nullptr);
  EXPECT_EQ(o.solutionRange(), std::make_pair(0, 0));
}

TEST(AdaptiveSlicingOptimizer, AMachineReportingNoHardwareThreadStillComputesTheErrors)
{
  EXPECT_EQ(AdaptiveSlicingOptimizer::errorThreadsFor(0), 1u);
  EXPECT_EQ(AdaptiveSlicingOptimizer::errorThreadsFor(8), 8u);
  AdaptiveSlicingOptimizer none, eight;
  none.setHardwareThreads(0);
  eight.setHardwareThreads(8);
  solve(none, -1, 4);
  solve(eight, -1, 4);
  ASSERT_NE(none.errorTable(), nullptr);
  ASSERT_NE(eight.errorTable(), nullptr);
  EXPECT_EQ(none.errorTable()->errors, eight.errorTable()->errors);
  // Two tables of zeros would also compare equal, so the sum proves that errors were really
  // computed.
  double sum = 0.0;
  for (double e : none.errorTable()->errors) {
    sum += e;
  }
  EXPECT_GT(sum, 0.0);
  EXPECT_EQ(none.solutionRange(), std::make_pair(4, 9));
}

TEST(LayerChoices, RunLengthEncodingWithItsSentinels)
{
  LayerChoices c;
  c.encode({-1, -1, 3, 3, 3, 0, -1});
  EXPECT_EQ(c.values, (std::vector<int16_t>{-1, 3, 0, -1, -1}));
  // Each start is the first position of its run, except that the first is -1 instead of 0, and a
  // closing -1 sits at the size, 7. Position 4 lies between starts 2 and 5 and so reads 3;
  // positions outside the list read -1.
  EXPECT_EQ(c.starts, (std::vector<int32_t>{-1, 2, 5, 6, 7}));
  EXPECT_EQ(c.size, 7);
  const int16_t expected[] = {-1, -1, 3, 3, 3, 0, -1};
  for (int p = 0; p < 7; ++p) {
    EXPECT_EQ(c.valueAt(p), expected[p]) << p;
  }
  EXPECT_EQ(c.valueAt(7), -1);
  EXPECT_EQ(c.valueAt(-5), -1);
}

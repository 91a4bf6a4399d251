// FilamentSlicer's planner choice: uniform heights rounded to 0.0001 mm,
// adaptive lists from a first-layer height, curved planners over widened
// boxes, and boxes without height.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "CurvedSlicingPlan.h"
#include "FilamentSlicerProcessor.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"

namespace {

using Box = FilamentSlicer::Box;
using Cadmo::Math::v3f;
using printer_test::CapturedStreams;

// The x and y bounds are four different numbers, so a planner that changed the wrong axis or the
// wrong corner would show in the checks.
Box zBox(float z0, float z1)
{
  return Box(v3f(-3.0f, -2.0f, z0), v3f(3.0f, 4.0f, z1));
}

class FilamentSlicerPlannerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
    // Both switches are turned off so that a test starts from the uniform planner and turns on
    // just the choice it is about.
    m_Service->curved_slicing = false;
    m_Service->use_different_thickness_first_layer = false;
  }

  // Takes copies of the boxes because updateSlicingPlanner may change them in place. The returned
  // plan belongs to the service's current planner: the next call replaces that planner, so a
  // reference kept longer needs the planner held as well.
  const SlicingPlan &choose(Box processing, Box tight)
  {
    CapturedStreams quiet(true);
    m_Service->updateSlicingPlanner(processing, tight);
    EXPECT_FALSE(m_Service->slicingPlanner().isNull());
    return *m_Service->slicingPlanner()->getPlan();
  }

  service_test::ServiceScratch m_Scratch{"planner"};
  std::unique_ptr<FilamentSlicer> m_Service;
};

TEST_F(FilamentSlicerPlannerTest, UniformPlanCoversTheTightBox)
{
  EXPECT_TRUE(m_Service->slicingPlanner().isNull());
  m_Service->z_layer_height_mm = 0.25f;
  const SlicingPlan &plan = choose(zBox(-1.0f, 11.0f), zBox(0.0f, 10.0f));
  const UniformSlicingPlan *uniform = dynamic_cast<const UniformSlicingPlan *>(&plan);
  ASSERT_NE(uniform, nullptr);
  EXPECT_EQ(dynamic_cast<const CurvedSlicingPlan *>(&plan), nullptr);
  // The tight box counts: 10 mm / 0.25 mm = 40 slices. The 12 mm processing box would have given
  // 48.
  ASSERT_EQ(plan.numSlices(), 40);
  // Exact comparison works here since multiples of 0.25 have no rounding error in binary.
  EXPECT_EQ(plan.m_Slices.front(), std::make_pair(0.0, 0.25));
  EXPECT_EQ(plan.m_Slices.back().second, 10.0);
  EXPECT_EQ(uniform->thickness(), 0.25);
}

TEST_F(FilamentSlicerPlannerTest, UniformThicknessIsRoundedToATenThousandthOfAMillimetre)
{
  // In ten-thousandths, 0.123456 is 1234.56 and goes up to 1235, and 0.12344 is 1234.4 and goes
  // down to 1234. The float 0.2f is slightly off 0.2, and the rounding has to give the double
  // nearest to 0.2.
  const std::pair<float, double> cases[] = {{0.123456f, 0.1235}, {0.12344f, 0.1234}, {0.2f, 0.2}};
  for (const auto &[height, thickness] : cases) {
    m_Service->z_layer_height_mm = height;
    const SlicingPlan &plan = choose(zBox(0.0f, 1.0f), zBox(0.0f, 1.0f));
    const UniformSlicingPlan *uniform = dynamic_cast<const UniformSlicingPlan *>(&plan);
    ASSERT_NE(uniform, nullptr);
    EXPECT_EQ(uniform->thickness(), thickness) << height;
  }
}

TEST_F(FilamentSlicerPlannerTest, FirstLayerHeightMakesAnAdaptivePlan)
{
  m_Service->use_different_thickness_first_layer = true;
  m_Service->z_layer_height_first_layer_mm = 0.25f;
  m_Service->z_layer_height_mm = 0.5f;
  const SlicingPlan &plan = choose(zBox(-1.0f, 3.0f), zBox(0.0f, 2.0f));
  EXPECT_NE(dynamic_cast<const AdaptiveSlicingPlan *>(&plan), nullptr);
  // After the first 0.25 mm the layers are 0.5 mm each. The one starting at 1.75 keeps its full
  // height and ends at 2.25, past the box's top at 2.0, rather than being cut short.
  const std::vector<std::pair<double, double>> expected = {
      {0.0, 0.25}, {0.25, 0.75}, {0.75, 1.25}, {1.25, 1.75}, {1.75, 2.25}};
  EXPECT_EQ(plan.m_Slices, expected);
}

TEST_F(FilamentSlicerPlannerTest, CurvedSlicingWidensBothBoxesInPlace)
{
  m_Service->curved_slicing = true;
  m_Service->z_layer_height_mm = 0.5f;
  Box processing = zBox(-1.0f, 11.0f);
  Box tight = zBox(0.0f, 10.0f);
  {
    CapturedStreams quiet(true);
    // Called directly and not through choose(), whose copies would hide the change made to the
    // boxes.
    m_Service->updateSlicingPlanner(processing, tight);
  }
  // Each box grows by 5 mm below and 20 mm above: 0..10 becomes -5..30 and -1..11 becomes -6..31.
  EXPECT_EQ(tight.mins[2], -5.0f);
  EXPECT_EQ(tight.maxs[2], 30.0f);
  EXPECT_EQ(processing.mins[2], -6.0f);
  EXPECT_EQ(processing.maxs[2], 31.0f);
  // x and y stay.
  EXPECT_EQ(tight.mins[0], -3.0f);
  EXPECT_EQ(processing.maxs[1], 4.0f);
  const SlicingPlan *plan = m_Service->slicingPlanner()->getPlan();
  const CurvedSlicingPlan *curved = dynamic_cast<const CurvedSlicingPlan *>(plan);
  ASSERT_NE(curved, nullptr);
  // The plan spans the widened tight box: 35 mm / 0.5 mm = 70 slices, counted from the new bottom
  // at -5.
  EXPECT_EQ(plan->numSlices(), 70);
  EXPECT_EQ(curved->zOrigin(), -5.0);

  // One record passed as both boxes is widened twice.
  Box both = zBox(0.0f, 10.0f);
  {
    CapturedStreams quiet(true);
    m_Service->updateSlicingPlanner(both, both);
  }
  // Both parameters refer to the same box, so the steps add up: 0 - 5 - 5 = -10 and 10 + 20 + 20 =
  // 50.
  EXPECT_EQ(both.mins[2], -10.0f);
  EXPECT_EQ(both.maxs[2], 50.0f);
}

TEST_F(FilamentSlicerPlannerTest, BoxesWithoutHeightGiveNoSlices)
{
  m_Service->z_layer_height_mm = 0.25f;
  // A default box is empty and a box from 2 to 2 has no height. Both have to give a valid plan
  // with zero slices, here from the uniform planner and below from the one with a first-layer
  // height.
  EXPECT_EQ(choose(Box(), Box()).numSlices(), 0);
  EXPECT_EQ(choose(zBox(2.0f, 2.0f), zBox(2.0f, 2.0f)).numSlices(), 0);
  m_Service->use_different_thickness_first_layer = true;
  EXPECT_EQ(choose(Box(), Box()).numSlices(), 0);
  EXPECT_EQ(choose(zBox(2.0f, 2.0f), zBox(2.0f, 2.0f)).numSlices(), 0);
}

TEST_F(FilamentSlicerPlannerTest, EachChoiceReplacesThePlanner)
{
  m_Service->z_layer_height_mm = 0.25f;
  choose(zBox(0.0f, 1.0f), zBox(0.0f, 1.0f));
  // Holding the first planner keeps its memory in use, so the second cannot land on the same
  // address and the comparison below means something.
  const SlicingPlannerPtr first = m_Service->slicingPlanner();
  choose(zBox(0.0f, 1.0f), zBox(0.0f, 1.0f));
  EXPECT_NE(m_Service->slicingPlanner().get(), first.get());
  // A planner still held elsewhere keeps its plan.
  EXPECT_EQ(first->getPlan()->numSlices(), 4);
}

} // namespace

namespace {

TEST_F(FilamentSlicerPlannerTest, CreatingARunWithAPlanLeavesThePlannerAlone)
{
  m_Service->z_layer_height_mm = 0.25f;
  Box processing = zBox(-1.0f, 11.0f);
  Box tight = zBox(0.0f, 10.0f);
  CapturedStreams quiet(true);
  // With no plan given, the service chooses a planner and the run keeps a reference to it in
  // m_PlanOwner, so the plan lives as long as the run.
  ApplicationService::ProcessorPtr own = m_Service->createProcessor(nullptr, processing, tight, "");
  const SlicingPlannerPtr chosen = m_Service->slicingPlanner();
  ASSERT_FALSE(chosen.isNull());
  FilamentSlicerProcessor *run = dynamic_cast<FilamentSlicerProcessor *>(own.get());
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->m_PlanOwner.get(), chosen.get());
  EXPECT_EQ(run->m_SlicingPlan->numSlices(), 40);
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Slicing);
  EXPECT_EQ(run->m_StartTime, -1);

  // A plan handed in is only borrowed: m_PlanOwner stays null, so the planner must outlive the
  // run. Here it does, being declared before it and so destroyed after it.
  UniformSlicingPlanner mine(zBox(0.0f, 1.0f), 0.5);
  ApplicationService::ProcessorPtr given = m_Service->createProcessor(mine.getPlan(), processing, tight, "");
  // The service's own planner must not be replaced, since the first run's plan still comes from
  // it.
  EXPECT_EQ(m_Service->slicingPlanner().get(), chosen.get());
  FilamentSlicerProcessor *second = dynamic_cast<FilamentSlicerProcessor *>(given.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->m_SlicingPlan, mine.getPlan());
  EXPECT_TRUE(second->m_PlanOwner.isNull());
}

} // namespace

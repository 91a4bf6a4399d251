// A slicing run on llvmpipe: launch of a mesh cube keeps its planner and
// slices it, and the one restart on the discrete slicer after the automatic
// choice of the polygonal one (a second failure, or an explicit choice, ends
// the run).
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "CSGTree.h"
#include "CSGTreeDexelSlicer.h"
#include "CSGTreePolygonSlicer.h"
#include "FilamentSlicerProcessor.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "engine.h"

#include <gtest/gtest.h>

namespace {

using Box = FilamentSlicer::Box;
using printer_test::CapturedStreams;

// Fixture shared by the tests: each gets its own service, set to flat slicing with uniform 1 mm
// layers, so a 20 mm cube should come out as about 20 slices. The expected counts below depend on
// these settings.
class FilamentSlicerRunTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
    m_Service->curved_slicing = false;
    // 0 leaves the choice of slicer to the program. The restart test relies on this value; the
    // explicit-choice test overwrites it.
    m_Service->slicing_algorithm = 0;
    m_Service->z_layer_height_mm = 1.0f;
    m_Service->use_different_thickness_first_layer = false;
    m_Service->xy_mm_per_pixel = 0.5f;
  }

  CSGTree::Holder cube() { return makeBrush(makeBox(20.0f, 20.0f, 20.0f, false), 0); }

  // Declared before m_Service because members are destroyed in reverse order: the service goes
  // first, while the scratch object that made it still exists.
  service_test::ServiceScratch m_Scratch{"run"};
  std::unique_ptr<FilamentSlicer> m_Service;
};

// Steps the slicer until the contours come.
std::optional<SliceContours> sliceAll(FilamentSlicerProcessor &run)
{
  std::optional<SliceContours> contours;
  // The bound turns a slicer that never finishes into an empty result, which the callers assert
  // on, instead of a hung test.
  for (int i = 0; i < 100000 && !contours; ++i) {
    contours = run.sliceStep();
  }
  return contours;
}

TEST_F(FilamentSlicerRunTest, LaunchKeepsItsPlannerAlive)
{
  ApplicationService::ProcessorPtr p;
  {
    CapturedStreams quiet(true);
    p = m_Service->launch(cube(), "");
  }
  FilamentSlicerProcessor *run = dynamic_cast<FilamentSlicerProcessor *>(p.get());
  ASSERT_NE(run, nullptr);
  ASSERT_FALSE(run->hasError()) << run->errorMessage();
  // Compares addresses, not contents: the run must hold the very planner the service holds after
  // the launch.
  EXPECT_EQ(run->m_PlanOwner.get(), m_Service->slicingPlanner().get());
  EXPECT_NEAR(run->m_TightBox.maxs[2], 20.0f, 0.2f);
  // The cube stands on z = 0, so the processing box starts 1 mm below it, while the tight box
  // follows the mesh.
  EXPECT_NEAR(run->m_ProcessingBox.mins[2], -1.0f, 1e-3f);
  // A later planner choice leaves the run's plan in place.
  Box b(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(1, 1, 1));
  {
    CapturedStreams quiet(true);
    m_Service->updateSlicingPlanner(b, b);
  }
  // The run still holds the old planner here, so the new one cannot have been allocated at the
  // same address and the inequality is meaningful.
  EXPECT_NE(run->m_PlanOwner.get(), m_Service->slicingPlanner().get());
  // The measured box reaches a little beyond the cube.
  const int n = run->m_SlicingPlan->numSlices();
  // 20 mm at 1 mm per layer gives 20 slices; a measured top slightly above 20 can add one more.
  EXPECT_TRUE(n == 20 || n == 21) << n;
  CapturedStreams quiet(true);
  const std::optional<SliceContours> contours = sliceAll(*run);
  ASSERT_TRUE(contours.has_value());
  EXPECT_EQ(contours->slices.size(), uint32_t(n));
}

TEST_F(FilamentSlicerRunTest, AutomaticPolygonalChoiceRestartsOnceOnTheDiscreteSlicer)
{
  // This planner is built by hand from an exact box, so 20 / 1.0 gives exactly 20 slices. The run
  // receives a null owner pointer, so the planner is declared first and outlives it.
  UniformSlicingPlanner planner(Box(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(20, 20, 20)), 1.0);
  const Box processing(Cadmo::Math::v3f(0, 0, -1), Cadmo::Math::v3f(20, 20, 21));
  const Box tight(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(20, 20, 20));
  FilamentSlicerProcessor run(m_Service.get(), planner.getPlan(), SlicingPlannerPtr(), processing, tight, "");
  {
    CapturedStreams quiet(true);
    run.start(cube());
  }
  ASSERT_TRUE(run.m_CanRestartDiscrete);
  ASSERT_NE(dynamic_cast<CSGTreePolygonSlicer *>(run.m_Slicer.get()), nullptr);
  // A few steps put the failure in the middle of slicing, before any contours have been returned.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run.sliceStep() == std::nullopt);
  }
  {
    CapturedStreams streams(true);
    run.onError(Cadmo::Errors::Fatal("first failure"));
    EXPECT_NE(streams.err().find("first failure"), std::string::npos);
    EXPECT_NE(streams.err().find("Restarting with discrete slicer."), std::string::npos);
  }
  // The first failure must leave no trace: no error flag, the default message, and a stage that is
  // still slicing.
  EXPECT_FALSE(run.hasError());
  EXPECT_EQ(run.errorMessage(), "No error");
  EXPECT_EQ(run.current(), ApplicationServiceProcessor::e_Slicing);
  EXPECT_FALSE(run.m_CanRestartDiscrete);
  ASSERT_NE(dynamic_cast<CSGTreeDexelSlicer *>(run.m_Slicer.get()), nullptr);
  {
    CapturedStreams quiet(true);
    const std::optional<SliceContours> contours = sliceAll(run);
    ASSERT_TRUE(contours.has_value());
    // Exactly 20 shows that the restarted slicer covers the whole plan, with nothing missing or
    // doubled from the three earlier steps.
    EXPECT_EQ(contours->slices.size(), 20u);
  }
  {
    CapturedStreams streams(true);
    // The restart flag was cleared by the first failure, so this error has to stick, even though
    // the contours have already been delivered.
    run.onError(Cadmo::Errors::Fatal("second failure"));
    EXPECT_EQ(streams.err().find("Restarting"), std::string::npos);
  }
  EXPECT_TRUE(run.hasError());
  EXPECT_EQ(run.errorMessage(), "second failure");
}

TEST_F(FilamentSlicerRunTest, ExplicitChoicesNeverRestart)
{
  UniformSlicingPlanner planner(Box(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(20, 20, 20)), 1.0);
  const Box processing(Cadmo::Math::v3f(0, 0, -1), Cadmo::Math::v3f(20, 20, 21));
  const Box tight(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(20, 20, 20));
  // The choice is set before each run is constructed and started, and each pass uses a new run, so
  // an error from one choice cannot carry over to the next.
  for (int choice : {1, m_Service->polygonalSlicingIndex()}) {
    m_Service->slicing_algorithm = choice;
    FilamentSlicerProcessor run(m_Service.get(), planner.getPlan(), SlicingPlannerPtr(), processing, tight, "");
    CapturedStreams streams(true);
    run.start(cube());
    EXPECT_FALSE(run.m_CanRestartDiscrete);
    run.onError(Cadmo::Errors::Fatal("failure"));
    EXPECT_TRUE(run.hasError());
    EXPECT_EQ(run.errorMessage(), "failure");
    EXPECT_EQ(streams.err().find("Restarting"), std::string::npos);
  }
}

} // namespace

namespace {

TEST_F(FilamentSlicerRunTest, HandOverMakesTheDefaultPreviewerAndRestsWithoutAFile)
{
  UniformSlicingPlanner planner(Box(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(20, 20, 20)), 1.0);
  const Box box(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(20, 20, 20));
  FilamentSlicerProcessor run(m_Service.get(), planner.getPlan(), SlicingPlannerPtr(), box, box, "");
  // The layers are handed over directly, without start() or any slicing. An empty list is enough,
  // since the previewer is expected even with no layers.
  run.setLayers(std::any(std::vector<Layer::Ptr>()));
  ASSERT_EQ(run.m_PathPreviewers.size(), 1u);
  EXPECT_EQ(run.m_PathPreviewers[0].first, "Default");
  EXPECT_EQ(run.current(), ApplicationServiceProcessor::e_DelayingSaving);
  // The delaying stage counts as done, so whoever polls the run does not wait on it.
  EXPECT_TRUE(run.isDone());
  EXPECT_EQ(run.stageName(), "");
  // A second hand-over keeps the previewers.
  run.setLayers(std::any(std::vector<Layer::Ptr>()));
  // Still one entry: the second call must neither append another "Default" nor clear the list.
  EXPECT_EQ(run.m_PathPreviewers.size(), 1u);
}

} // namespace

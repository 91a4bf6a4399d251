// A curved slicing run on llvmpipe: with curved_slicing on, the processor
// slices through the dexel slicer (also when the polygonal slicer is chosen)
// and the curved plan keeps the grids of the run.
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "CSGTree.h"
#include "CSGTreeDexelSlicer.h"
#include "CurvedSlicingPlan.h"
#include "FilamentSlicerProcessor.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "engine.h"

#include <gtest/gtest.h>

namespace {

using printer_test::CapturedStreams;

class FilamentSlicerCurvedTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
    m_Service->curved_slicing = true;
    m_Service->curved_smooth_curving_enabled = false;
    m_Service->slicing_algorithm = m_Service->polygonalSlicingIndex();
    m_Service->z_layer_height_mm = 1.0f;
    m_Service->use_different_thickness_first_layer = false;
    m_Service->xy_mm_per_pixel = 0.5f;
  }

  service_test::ServiceScratch m_Scratch{"curved"};
  std::unique_ptr<FilamentSlicer> m_Service;
};

} // namespace

TEST_F(FilamentSlicerCurvedTest, CurvedSlicingRunsThroughTheDexelSlicer)
{
  ApplicationService::ProcessorPtr p;
  CapturedStreams streams(true);
  p = m_Service->launch(makeBrush(makeBox(10.0f, 10.0f, 10.0f, false), 0), "");
  FilamentSlicerProcessor *run = dynamic_cast<FilamentSlicerProcessor *>(p.get());
  ASSERT_NE(run, nullptr);
  ASSERT_FALSE(run->hasError()) << run->errorMessage();
  ASSERT_NE(dynamic_cast<CSGTreeDexelSlicer *>(run->m_Slicer.get()), nullptr);
  const CurvedSlicingPlan *plan = dynamic_cast<const CurvedSlicingPlan *>(run->m_SlicingPlan);
  ASSERT_NE(plan, nullptr);
  EXPECT_NE(streams.err().find("prepareCurvedSlicing: "), std::string::npos);
  EXPECT_GT(plan->m_TopOffset.xsize(), 0u);
  EXPECT_DOUBLE_EQ(plan->m_PixelSizeMM, 0.5);
  EXPECT_GT(plan->m_DepthUnitMM, 0.0);

  std::optional<SliceContours> contours;
  for (int i = 0; i < 100000 && !contours; ++i) {
    contours = run->sliceStep();
  }
  ASSERT_TRUE(contours.has_value());
  ASSERT_EQ(contours->slices.size(), uint32_t(plan->numSlices()));
  // A flat top keeps the layers planar: every slice of the cube holds its
  // 10 x 10 mm square.
  int filled = 0;
  for (uint32_t s = 0; s < contours->slices.size(); ++s) {
    filled += contours->slices[s].empty() ? 0 : 1;
  }
  EXPECT_GE(filled, 9);
  EXPECT_LE(filled, 11);
}

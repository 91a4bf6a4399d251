// A hollowed cube through the whole run on llvmpipe: a 40 x 40 x 20 mm mesh
// cube as brush 0 with "gen_cavity" on and two nested levels. The run makes
// and configures the cavity wrapper, hands it the brush's region of every
// layer, and its cavity stage grafts the walls (Infill | Cavity) into them,
// with cross and with skeletal cuts.
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "CSGTree.h"
#include "FilamentSlicerProcessor.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "ToolpathProcessor.h"
#include "cavities/CavityWrapper.h"
#include "engine.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

using printer_test::CapturedStreams;

// The "cavity_tearing_method": cuts along crosses or along the medial axis.
class CavityEndToEnd : public ::testing::TestWithParam<const char *>
{
};

TEST_P(CavityEndToEnd, AHollowedCubeGetsCavityWalls)
{
  SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
  service_test::ServiceScratch scratch("cavity_end_to_end");
  std::filesystem::copy(printer_test::shippedAssets() / "korvan-printers",
                        std::filesystem::path(scratch.assetFolder()) / "korvan-printers",
                        std::filesystem::copy_options::recursive);
  std::unique_ptr<FilamentSlicer> service;
  {
    CapturedStreams quiet(true);
    service = scratch.makeService();
    service->selectPrinter("Generic");
  }
  service->export_gcode_thumbnails = false;
  service->setValueFromString("gen_cavity", "true", false);
  service->setValueFromString("cavity_brush", "0", false);
  service->setValueFromString("cavity_num_iterations", "2", false);
  service->setValueFromString("cavity_tearing_method", GetParam(), false);
  ASSERT_TRUE(service->gen_cavity);

  CapturedStreams streams(true);
  ApplicationService::ProcessorPtr run =
      service->launch(makeBrush(makeBox(40.0f, 40.0f, 20.0f, false), 0), (scratch.folder() / "c.gcode").string());
  auto *p = dynamic_cast<FilamentSlicerProcessor *>(run.get());
  ASSERT_NE(p, nullptr);
  Cavity::Ptr cavity;
  for (int i = 0; i < 1000000 && !run->isDone() && !run->hasError(); ++i) {
    run->step();
    if (cavity.isNull() && !p->m_ToolpathProcessor.isNull()) {
      cavity = p->m_ToolpathProcessor->m_Cavity;
    }
  }
  streams.finish();
  ASSERT_FALSE(run->hasError()) << run->errorMessage() << "\n" << streams.err();
  EXPECT_NE(streams.out().find("Lower bound on Erosion Thickness: 1000um (used for medial-axis filtering).\n"),
            std::string::npos);
  EXPECT_NE(streams.out().find("Lower bound on  Shape Tubularity: 0 (used for medial-axis filtering).\n"),
            std::string::npos);

  auto *wrapper = dynamic_cast<CavityWrapper *>(cavity.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->m_CrossTearing, std::string(GetParam()) == "Cross" ? 1 : 0);
  const int n = wrapper->m_NumSlices;
  ASSERT_GE(n, 90);
  // The toolpath stage handed the cube's region of its layers to the wrapper.
  int regions = 0;
  for (const ClipperLib::Paths &r : wrapper->m_SliceRegions) {
    regions += r.empty() ? 0 : 1;
  }
  EXPECT_GE(regions, n - 20);

  auto cavityPaths = [](const std::vector<Path::Ptr> &paths) {
    int k = 0;
    for (const Path::Ptr &path : paths) {
      k += path->m_Type == 65544 ? 1 : 0;
    }
    return k;
  };
  int layersWithWalls = 0;
  for (const Layer::Ptr &layer : p->m_Layers) {
    layersWithWalls += cavityPaths(layer->getPaths()) > 0 ? 1 : 0;
  }
  EXPECT_GE(layersWithWalls, n / 2);
}

INSTANTIATE_TEST_SUITE_P(TearingMethods, CavityEndToEnd, ::testing::Values("Cross", "Skeletal"));

} // namespace

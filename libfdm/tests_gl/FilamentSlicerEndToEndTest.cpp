// A whole print on llvmpipe: launch of a mesh part with a shipped printer,
// stepped from slicing to the last written line of the G-code file, and what
// the run hands the G-code writer (layer subset, thumbnails).
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "CSGTree.h"
#include "FilamentSlicerProcessor.h"
#include "GCode/GCode.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "engine.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using Box = FilamentSlicer::Box;
using printer_test::CapturedStreams;

class FilamentSlicerEndToEndTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    std::filesystem::copy(printer_test::shippedAssets() / "korvan-printers",
                          std::filesystem::path(m_Scratch.assetFolder()) / "korvan-printers",
                          std::filesystem::copy_options::recursive);
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
    m_Service->selectPrinter("Generic");
    m_Service->export_gcode_thumbnails = false;
  }

  std::filesystem::path output() const { return m_Scratch.folder() / "c.gcode"; }

  // Launches 'part' into c.gcode and steps the run until it is done or fails.
  FilamentSlicerProcessor *run(CSGTree::Holder part)
  {
    CapturedStreams streams(true);
    m_Run = m_Service->launch(part, output().string());
    for (int i = 0; i < 1000000 && !m_Run->isDone() && !m_Run->hasError(); ++i) {
      m_Run->step();
    }
    m_Err = streams.err();
    return dynamic_cast<FilamentSlicerProcessor *>(m_Run.get());
  }

  std::string written() const
  {
    std::ifstream in(output());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  service_test::ServiceScratch m_Scratch{"end_to_end"};
  std::unique_ptr<FilamentSlicer> m_Service;
  ApplicationService::ProcessorPtr m_Run;
  std::string m_Err;
};

CSGTree::Holder box(float x, float y, float z) { return makeBrush(makeBox(x, y, z, false), 0); }

TEST_F(FilamentSlicerEndToEndTest, CubeToGCode)
{
  FilamentSlicerProcessor *p = run(box(20.0f, 20.0f, 20.0f));
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->hasError()) << p->errorMessage() << "\n" << m_Err;
  EXPECT_TRUE(p->isDone());
  EXPECT_EQ(p->current(), ApplicationServiceProcessor::e_Idle);
  const std::string gcode = written();
  EXPECT_FALSE(gcode.empty());
  EXPECT_NE(gcode.find("G1"), std::string::npos);
  EXPECT_EQ(p->m_Warnings.find("Geometry exceeds bed size!"), std::string::npos);
  // Thumbnails off: the writer gets two empty images.
  ASSERT_FALSE(p->m_GCodeWriter.isNull());
  EXPECT_TRUE(p->m_GCodeWriter->m_SmallThumbnail.isNull());
  EXPECT_TRUE(p->m_GCodeWriter->m_LargeThumbnail.isNull());
  EXPECT_GT(p->m_PrintTime, 0.0f);
  // One layer per slice of the plan, each written with extrusion.
  // The plan's measured box may add an empty slice above the top.
  EXPECT_LE(int(p->m_Layers.size()), p->m_SlicingPlan->numSlices());
  EXPECT_GE(int(p->m_Layers.size()), p->m_SlicingPlan->numSlices() - 1);
  EXPECT_NE(gcode.find(" E"), std::string::npos);
}

// Releasing a finished run closes its writer, so the next print of the
// session writes too.
TEST_F(FilamentSlicerEndToEndTest, ASecondPrintOfTheSessionWrites)
{
  FilamentSlicerProcessor *p = run(box(20.0f, 20.0f, 20.0f));
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->hasError()) << p->errorMessage();
  m_Run = ApplicationService::ProcessorPtr();
  std::filesystem::remove(output());
  p = run(box(10.0f, 10.0f, 4.0f));
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->hasError()) << p->errorMessage() << "\n" << m_Err;
  EXPECT_TRUE(p->isDone());
  EXPECT_FALSE(written().empty());
}

TEST_F(FilamentSlicerEndToEndTest, LayerSubsetReachesTheWriter)
{
  m_Service->save_layer_subset = true;
  m_Service->first_layer_saved = 10;
  m_Service->number_layers_saved = 5;
  FilamentSlicerProcessor *p = run(box(20.0f, 20.0f, 20.0f));
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->hasError()) << p->errorMessage() << "\n" << m_Err;
  ASSERT_FALSE(p->m_GCodeWriter.isNull());
  EXPECT_EQ(p->m_GCodeWriter->m_FirstLayer, 10u);
  EXPECT_EQ(p->m_GCodeWriter->m_LastLayer, 14u);
  EXPECT_FALSE(written().empty());
}

TEST_F(FilamentSlicerEndToEndTest, PrintWithoutPathsHasNothingToPrint)
{
  const Box b(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(20, 20, 20));
  Box processing = b, tight = b;
  CapturedStreams quiet(true);
  ApplicationService::ProcessorPtr run =
      m_Service->createProcessor(nullptr, processing, tight, output().string());
  run->setLayers(std::any(std::vector<Layer::Ptr>()));
  EXPECT_TRUE(run->hasError());
  EXPECT_EQ(run->errorMessage(), "Nothing to print: the part is smaller than the nozzle");
}

TEST_F(FilamentSlicerEndToEndTest, PartWiderThanTheBedFailsUnlessAllowed)
{
  FilamentSlicerProcessor *p = run(box(260.0f, 4.0f, 1.0f));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->m_Warnings.find("Geometry exceeds bed size!"), std::string::npos) << p->m_Warnings;
  EXPECT_TRUE(p->hasError());
  EXPECT_EQ(p->errorMessage(), "Geometry exceeds bed size! The part needs 260 mm along x, 40 mm more than the bed's "
                               "220 mm.");
  EXPECT_TRUE(written().empty());

  m_Service->allow_print_beyond_bed = true;
  p = run(box(260.0f, 4.0f, 1.0f));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->m_Warnings.find("Geometry exceeds bed size!"), std::string::npos) << p->m_Warnings;
  ASSERT_FALSE(p->hasError()) << p->errorMessage() << "\n" << m_Err;
  EXPECT_TRUE(p->isDone());
  EXPECT_FALSE(written().empty());
}

TEST_F(FilamentSlicerEndToEndTest, AMoveOffTheBedFailsTheSavingUnlessAllowed)
{
  // The part fits the bed, its brim does not.
  m_Service->add_brim = true;
  m_Service->brim_num_contours = 10;
  m_Service->brim_distance_to_print_mm = 0.0f;
  const float width = m_Service->bed_size_x_mm - 2.0f;
  FilamentSlicerProcessor *p = run(box(width, 4.0f, 1.0f));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->hasError());
  // The brim (10 contours round the part) leaves the bed on both sides; the
  // refusal names the edge it passes furthest.
  EXPECT_EQ(p->errorMessage(), "Geometry exceeds bed size! The brim reaches 3 mm beyond the bed's left edge (x 0).");
  EXPECT_TRUE(written().empty());
}

TEST_F(FilamentSlicerEndToEndTest, LayersBelowAnAreasHeightKeepOutOfItToo)
{
  // Generic's purge line is drawn at z 0.3 over x 4-106, y 4-6. Layers of
  // 0.1 mm: the first keeps clear of it; a bar across it on the layer whose
  // bottom is 0.1 mm is refused, on the layer whose bottom is 0.3 mm it prints.
  struct Case
  {
    double bottom;
    std::string error;
  };
  const Case cases[] = {
      {0.1, "Layer 1's part reaches the start code's area x 4-106 mm, y 4-6 mm, drawn at z "
            "0.3 mm."},
      {0.3, ""},
  };
  const double unit = m_Service->xy_mm_per_int;
  const auto at = [unit](double x, double y) {
    return v2i(int32_t(std::lround(x / unit)), int32_t(std::lround(y / unit)));
  };
  const Box b(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(20, 20, 1));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bottom);
    std::vector<Layer::Ptr> layers;
    Layer::Ptr first(new Layer(0, 0.1, 0.0, 0.0, false));
    first->pushPath(
        Path::Ptr(new Path({at(150, 50), at(160, 50), at(160, 60)}, PathType::e_Perimeter, 0, -1, false)));
    Layer::Ptr above(new Layer(1, c.bottom + 0.1, c.bottom, 0.0, false));
    above->pushPath(Path::Ptr(new Path({at(50, 1), at(50, 11)}, PathType::e_Perimeter, 0, -1, false)));
    layers.push_back(first);
    layers.push_back(above);
    Box processing = b, tight = b;
    CapturedStreams quiet(true);
    ApplicationService::ProcessorPtr run = m_Service->createProcessor(nullptr, processing, tight, output().string());
    FilamentSlicerProcessor *p = dynamic_cast<FilamentSlicerProcessor *>(run.get());
    ASSERT_NE(p, nullptr);
    // Machine coordinates: the layers' origin is the bed's front-left corner.
    p->m_PrintCenter[0] = m_Service->bed_size_x_mm / 2.0f;
    p->m_PrintCenter[1] = m_Service->bed_size_y_mm / 2.0f;
    p->m_PrintCenterKnown = true;
    run->setLayers(std::any(layers));
    EXPECT_EQ(run->hasError() ? run->errorMessage() : std::string(), c.error);
  }
}

} // namespace

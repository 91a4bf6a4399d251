// A whole print with a shader infiller on llvmpipe: an infiller folder
// "stripes" (borders at every 2 mm of x) as the asset folder's only infiller,
// a 20 x 20 x 2 mm cube with infill type 6, from launch to the G-code file.
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "CSGTree.h"
#include "FilamentSlicerProcessor.h"
#include "PathType.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "engine.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

namespace {

using printer_test::CapturedStreams;

const char *const StripesShader =
  "vec4 cellular(vec3 p){ return vec4(mod(floor(p.x / 2.0), 2.0), 0.0, 0.0, 1.0); }\n";

class ShaderInfillPrintTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    std::filesystem::copy(printer_test::shippedAssets() / "korvan-printers",
                          std::filesystem::path(m_Scratch.assetFolder()) / "korvan-printers",
                          std::filesystem::copy_options::recursive);
    m_Scratch.addShaderInfiller("stripes", StripesShader);
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
    m_Service->selectPrinter("Generic");
    m_Service->export_gcode_thumbnails = false;
  }

  FilamentSlicerProcessor *run(CSGTree::Holder part)
  {
    CapturedStreams streams(true);
    m_Run = m_Service->launch(part, (m_Scratch.folder() / "s.gcode").string());
    for (int i = 0; i < 1000000 && !m_Run->isDone() && !m_Run->hasError(); ++i) {
      m_Run->step();
    }
    m_Err = streams.err();
    return dynamic_cast<FilamentSlicerProcessor *>(m_Run.get());
  }

  service_test::ServiceScratch m_Scratch{"shader_infill"};
  std::unique_ptr<FilamentSlicer> m_Service;
  ApplicationService::ProcessorPtr m_Run;
  std::string m_Err;
};

TEST_F(ShaderInfillPrintTest, StripesShaderFillsTheCubeWithLinesAlongYEveryTwoMillimetres)
{
  ASSERT_EQ(m_Service->infillerNamesAndLocations().size(), 1u);
  ASSERT_EQ(m_Service->infillerName(6), "stripes");
  m_Service->brush(0).infill_type = 6;
  FilamentSlicerProcessor *p = run(makeBrush(makeBox(20.0f, 20.0f, 2.0f, false), 0));
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->hasError()) << p->errorMessage() << "\n" << m_Err;
  EXPECT_TRUE(p->isDone());
  ASSERT_GE(p->m_Layers.size(), 3u);

  // World x (mm) of a path point: the processing box's corner plus the units.
  const double unit = double(m_Service->xy_mm_per_int);
  const double x0 = double(p->m_ProcessingBox.mins[0]);
  const Layer::Ptr &middle = p->m_Layers[p->m_Layers.size() / 2];
  int segments = 0;
  std::set<long> columns;
  for (const Path::Ptr &path : middle->getPaths()) {
    if ((path->m_Type & PathType::e_Infill) == 0 || (path->m_Type & PathType::e_Travel) != 0) {
      continue;
    }
    const std::vector<v2i> &points = path->outline();
    for (size_t k = 1; k < points.size(); ++k) {
      const double ax = x0 + points[k - 1][0] * unit, bx = x0 + points[k][0] * unit;
      const double dy = double(points[k][1] - points[k - 1][1]) * unit;
      if (std::hypot(bx - ax, dy) <= 1.0) {
        continue;
      }
      ++segments;
      EXPECT_NEAR(ax, bx, 0.1) << "segment not along y";
      const double nearest = 2.0 * std::round(ax / 2.0);
      EXPECT_NEAR(ax, nearest, 0.1);
      columns.insert(long(nearest));
    }
  }
  EXPECT_GT(segments, 0) << m_Err;
  // The cube spans 20 mm of x: about nine stripes' borders inside its walls.
  EXPECT_GE(columns.size(), 7u);
}

} // namespace

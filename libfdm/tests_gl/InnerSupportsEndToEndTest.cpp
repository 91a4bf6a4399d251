// A whole print with inner supports on llvmpipe: a 30 x 30 x 10 mm cube with
// "gen_inner_supports" on is launched and stepped to its layers; the overhang
// points are regenerated for the internal structure, and the layers below the
// top covers carry support paths that stay inside the cube's outline (within
// half a nozzle width).
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "CSGTree.h"
#include "FilamentSlicerProcessor.h"
#include "PathType.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "engine.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using printer_test::CapturedStreams;

TEST(InnerSupportsEndToEnd, CubeGetsSupportPathsInsideItsOutline)
{
  SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
  service_test::ServiceScratch scratch("inner_supports");
  std::unique_ptr<FilamentSlicer> service;
  {
    CapturedStreams quiet(true);
    service = scratch.makeService();
  }
  service->curved_slicing = false;
  service->slicing_algorithm = 0;
  service->z_layer_height_mm = 0.4f;
  service->use_different_thickness_first_layer = false;
  service->gen_inner_supports = true;

  CapturedStreams streams(true);
  ApplicationService::ProcessorPtr run = service->launch(makeBrush(makeBox(30.0f, 30.0f, 10.0f, false), 0), "");
  for (int i = 0; i < 1000000 && !run->isDone() && !run->hasError(); ++i) {
    run->step();
  }
  const std::string err = streams.err();
  auto *p = dynamic_cast<FilamentSlicerProcessor *>(run.get());
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->hasError()) << p->errorMessage() << "\n" << err;
  EXPECT_NE(err.find("regenerating overhang points (internal support)"), std::string::npos) << err;

  // The cube's outline in grid units, widened by half a nozzle width.
  const float unit = service->xy_mm_per_int;
  const float half = 0.5f * service->nozzle_diameter_mm[service->support_extruder] / unit;
  const float x0 = (p->m_TightBox.mins[0] - p->m_ProcessingBox.mins[0]) / unit - half;
  const float y0 = (p->m_TightBox.mins[1] - p->m_ProcessingBox.mins[1]) / unit - half;
  const float x1 = (p->m_TightBox.maxs[0] - p->m_ProcessingBox.mins[0]) / unit + half;
  const float y1 = (p->m_TightBox.maxs[1] - p->m_ProcessingBox.mins[1]) / unit + half;
  const double top = double(p->m_TightBox.maxs[2]);
  const double covers = double(service->brushes[0].cover_thickness_mm);
  int supportedUnderCovers = 0;
  for (const Layer::Ptr &layer : p->m_Layers) {
    bool hasSupport = false;
    for (const Path::Ptr &path : layer->getPaths()) {
      if ((path->getType() & PathType::e_Support) == 0 || (path->getType() & PathType::e_Travel) != 0) {
        continue;
      }
      hasSupport = true;
      for (const v2i &v : path->outline()) {
        EXPECT_GE(float(v[0]), x0);
        EXPECT_LE(float(v[0]), x1);
        EXPECT_GE(float(v[1]), y0);
        EXPECT_LE(float(v[1]), y1);
      }
    }
    if (hasSupport && layer->topZ() <= top - covers + 1e-3) {
      ++supportedUnderCovers;
    }
  }
  EXPECT_GT(supportedUnderCovers, 0);
}

} // namespace

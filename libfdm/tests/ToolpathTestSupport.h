// Helpers of the toolpath processor tests: FDM settings over scratch assets,
// a uniform plan, slice regions of squares (in mm, grid 0.001 mm), and a
// processor set up over them.
#pragma once

#include <memory>
#include <vector>

#include <clipper.hpp>

#include "FDMTestSettings.h"
#include "PrinterTestHelpers.h"
#include "SlicingPlan.h"
#include "ToolpathProcessor.h"

namespace toolpath_test {

// The axis-aligned rectangle (x0, y0)-(x1, y1) in mm, counter-clockwise.
inline ClipperLib::Path rect(double x0, double y0, double x1, double y1)
{
  auto u = [](double mm) { return ClipperLib::cInt(mm * 1000.0 + (mm < 0 ? -0.5 : 0.5)); };
  return {{u(x0), u(y0)}, {u(x1), u(y0)}, {u(x1), u(y1)}, {u(x0), u(y1)}};
}

// Area of a contour set in mm^2 (holes counted negative).
inline double areaMM2(const ClipperLib::Paths &paths)
{
  double a = 0.0;
  for (const ClipperLib::Path &p : paths) {
    a += ClipperLib::Area(p);
  }
  return a * 1e-6;
}

inline std::unique_ptr<UniformSlicingPlan> uniformPlan(int n, double thickness)
{
  auto plan = std::make_unique<UniformSlicingPlan>(0.0, thickness);
  for (int k = 0; k < n; ++k) {
    plan->m_Slices.emplace_back(k * thickness, (k + 1) * thickness);
  }
  return plan;
}

class Fixture
{
public:
  explicit Fixture(const char *name) : m_Assets(name)
  {
    printer_test::CapturedStreams quiet(true);
    m_Metrics = m_Assets.makeMetrics();
    m_Metrics->process_thin_features = false;
    m_Metrics->gen_shield = false;
    m_Metrics->add_brim = false;
    m_Metrics->add_raft = false;
    m_Metrics->gen_scarf_joints = false;
    m_Metrics->gen_tower = false;
    m_Metrics->auto_spiralize = false;
    m_Metrics->force_auto_spiralize = false;
    m_Metrics->travel_avoid_top_covers = false;
    m_Metrics->addFloatSetting(&m_OverlapFraction, "support_overhang_overlap_fraction", "Overlap fraction", "Supports",
                               "", 108);
  }

  // A processor over the metrics with the given structures.
  std::unique_ptr<ToolpathProcessor> processor(SupportStructure::Ptr external = {}, SupportStructure::Ptr internal = {},
                                               Cavity::Ptr cavity = {})
  {
    return std::make_unique<ToolpathProcessor>(m_Metrics.get(), external, internal, cavity);
  }

  // n slices of the given thickness, each holding 'regions'.
  void uniformSlices(int n, double thickness, const SliceRegions &regions)
  {
    m_Plan = uniformPlan(n, thickness);
    m_Slices.assign(size_t(n), regions);
  }

  ToolpathProcessor::Box3 box() const
  {
    return ToolpathProcessor::Box3(Cadmo::Math::v3f(-50.0f, -50.0f, -1.0f), Cadmo::Math::v3f(50.0f, 50.0f, 20.0f));
  }

  ToolpathProcessingState *setup(ToolpathProcessor &p) { return p.setup(m_Slices, box(), box(), *m_Plan); }

  fdm_test::ScratchAssets m_Assets;
  std::unique_ptr<MetricsFDM> m_Metrics;
  float m_OverlapFraction = 0.5f;
  std::unique_ptr<UniformSlicingPlan> m_Plan;
  std::vector<SliceRegions> m_Slices;
};

} // namespace toolpath_test

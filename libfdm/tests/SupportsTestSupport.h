// Helpers of the support tests: the slicer service as the holder of the FDM
// and support settings (nozzle 0.4 mm, grid 0.001 mm), uniform plans of
// 0.2 mm slices, and slice trees built by hand (a root, one extruder group,
// islands holding a region and paths). Lengths in units of 0.001 mm.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include <clipper.hpp>

#include "FilamentSlicer.h"
#include "OverhangPoint.h"
#include "Path.h"
#include "PathType.h"
#include "ServiceTestHelpers.h"
#include "SlicingPlan.h"
#include "ToolpathNode.h"

namespace supports_test {

// n slices of 0.2 mm from height 0.
inline std::unique_ptr<UniformSlicingPlan> plan(int n, double thickness = 0.2)
{
  auto p = std::make_unique<UniformSlicingPlan>(0.0, thickness);
  for (int k = 0; k < n; ++k) {
    p->m_Slices.emplace_back(k * thickness, (k + 1) * thickness);
  }
  return p;
}

// The axis-aligned rectangle in units, counter-clockwise.
inline ClipperLib::Path rect(ClipperLib::cInt x0, ClipperLib::cInt y0, ClipperLib::cInt x1, ClipperLib::cInt y1)
{
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// An open path through the points, or a closed one repeating its first point.
inline Path::Ptr path(std::vector<v2i> points, bool closed, uint32_t type = PathType::e_Perimeter)
{
  if (closed) {
    points.push_back(points.front());
  }
  return Path::Ptr(new Path(points, int32_t(type), 0, 0, closed));
}

// A slice tree: a root, one group, and one island standing for 'region' and
// holding 'paths'.
inline ToolpathNode::Ptr slice(const ClipperLib::Paths &region, const std::vector<Path::Ptr> &paths = {})
{
  ToolpathNode::Ptr root(new ToolpathNode);
  ToolpathNode::Ptr group(new ToolpathNode);
  group->extruder = 0;
  ToolpathNode::Ptr island(new ToolpathNode);
  island->type = PathType::e_Perimeter;
  island->brush = 0;
  island->extruder = 0;
  island->index = 0;
  island->surface = region;
  island->paths = paths;
  group->children.push_back(island);
  root->children.push_back(group);
  return root;
}

// The slicer service with its defaults, nozzle 0.4 mm and grid 0.001 mm,
// once createService was called.
class Fixture
{
public:
  explicit Fixture(const char *name) : m_Scratch(name) {}

  // Makes the service (which reports the printers and infillers it finds).
  void createService()
  {
    m_Service = m_Scratch.makeService();
    m_Service->xy_mm_per_int = 0.001f;
    m_Service->nozzle_diameter_mm[0] = 0.4f;
    m_Service->support_extruder = 0;
  }

  FilamentSlicer &service() { return *m_Service; }

  service_test::ServiceScratch m_Scratch;
  std::unique_ptr<FilamentSlicer> m_Service;
};

// A required overhang point with tangent (1, 0).
inline OverhangPoint point(int x, int y, int slice, float clearance)
{
  OverhangPoint p;
  p.x = x;
  p.y = y;
  p.slice = slice;
  p.tangentX = 1.0f;
  p.tangentY = 0.0f;
  p.clearance = clearance;
  p.required = true;
  return p;
}

// The length of a two-point line.
inline double lineLength(const ClipperLib::Path &p)
{
  return std::hypot(double(p[1].X - p[0].X), double(p[1].Y - p[0].Y));
}

} // namespace supports_test

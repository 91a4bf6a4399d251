// Helpers of the infiller tests: FDM settings over scratch assets (nozzle
// 0.4 mm, 0.001 mm per integer unit), the pipeline's calling order, square
// surfaces and the geometry of the returned polylines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FDMTestSettings.h"
#include "Infiller.h"

namespace infiller_test {

using Cadmo::Math::v3f;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

class InfillerTest : public ::testing::Test
{
protected:
  InfillerTest()
  {
    m_Metrics->xy_mm_per_int = 0.001f;
    m_Metrics->nozzle_diameter_mm[0] = 0.4f;
    setDensity(20.0f);
  }

  EnumerableSettings::NfoPtr density() const { return m_Metrics->findSettingData("infill_percentage_0"); }
  void setDensity(float percent) { m_Metrics->brush(0).infill_percentage = percent; }
  // Per-layer values (height mm, percent).
  void setDensityKeys(const std::vector<std::pair<double, double>> &keys) { density()->key_values = keys; }

  // The set-up of the pipeline: metrics, slices, boxes, preparation.
  void configure(Infiller &infiller, const v3f &corner, const v3f &size, int numSlices = 50)
  {
    infiller.setMetrics(m_Metrics.get());
    infiller.setNumSlices(numSlices);
    infiller.setParameters(corner, size, corner, size, corner, size);
    infiller.prepareInfill(0);
  }
  // One layer: prepareLayer, then the outline groups as the FDM side asks
  // for them. 'result' receives generate's answer.
  Infiller::OutlineGroups layer(Infiller &infiller, unsigned slice, float z, const Paths &surfaces,
                                bool &result, double thickness = 0.2)
  {
    int32_t rect[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const Path &path : surfaces) {
      for (const IntPoint &p : path) {
        rect[0] = std::min(rect[0], int32_t(p.X));
        rect[1] = std::min(rect[1], int32_t(p.Y));
        rect[2] = std::max(rect[2], int32_t(p.X));
        rect[3] = std::max(rect[3], int32_t(p.Y));
      }
    }
    infiller.prepareLayer(slice, rect, z, thickness, 0);
    Infiller::OutlineGroups groups;
    result = infiller.generate(slice, z, thickness, 0, surfaces, groups);
    return groups;
  }

  fdm_test::ScratchAssets m_Assets{"infiller"};
  std::unique_ptr<MetricsFDM> m_Metrics = m_Assets.makeMetrics();
};

// A counter-clockwise square with corners (x0, y0) and (x1, y1), with Z set
// to show that the infillers ignore it.
inline Path square(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t z = 7)
{
  return {IntPoint(x0, y0, z), IntPoint(x1, y0, z), IntPoint(x1, y1, z), IntPoint(x0, y1, z)};
}

// The direction of a two-point path in degrees in [0, 180).
inline double directionDegrees(const Path &path)
{
  const double dx = double(path.back().X - path.front().X), dy = double(path.back().Y - path.front().Y);
  double a = std::atan2(dy, dx) * 180.0 / M_PI;
  while (a < 0.0) {
    a += 180.0;
  }
  return a >= 180.0 ? a - 180.0 : a;
}

// Whether the open segment a-b passes through the open rectangle.
inline bool crossesRectangle(const IntPoint &a, const IntPoint &b, double x0, double y0, double x1, double y1)
{
  for (int i = 1; i < 200; ++i) {
    const double t = i / 200.0;
    const double x = double(a.X) + t * double(b.X - a.X), y = double(a.Y) + t * double(b.Y - a.Y);
    if (x > x0 + 1 && x < x1 - 1 && y > y0 + 1 && y < y1 - 1) {
      return true;
    }
  }
  return false;
}

} // namespace infiller_test

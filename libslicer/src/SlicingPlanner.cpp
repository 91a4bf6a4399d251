#include "SlicingPlanner.h"

#include "Cadmo/Errors/Fatal.h"

#include <climits>
#include <cmath>
#include <iostream>

SlicingPlanner::~SlicingPlanner() = default;

UniformSlicingPlanner::UniformSlicingPlanner(const Cadmo::Geometry::AAB<3, float> &box, double thickness)
{
  if (!(thickness > 0.0) || !std::isfinite(thickness)) {
    throw Cadmo::Errors::Fatal("[UniformSlicingPlanner] the slice thickness must be a positive number of mm (got %g)",
                               thickness);
  }
  const float h = box.maxs[2] - box.mins[2];
  m_Plan.m_ZOrigin = double(box.mins[2]);
  m_Plan.m_Thickness = thickness;
  if (!(h > 0.0f)) {
    // No height (or an empty box): no slice.
    return;
  }
  const double count = std::ceil(double(h) / thickness);
  if (!(count <= double(INT_MAX))) {
    throw Cadmo::Errors::Fatal("[UniformSlicingPlanner] %g mm cut into slices of %g mm gives too many slices",
                               double(h), thickness);
  }
  const int n = int(count);
  m_Plan.m_Slices.reserve(size_t(n));
  // Bottoms are the running sum, as the later stages expect.
  double b = m_Plan.m_ZOrigin;
  for (int k = 0; k < n; ++k) {
    m_Plan.m_Slices.emplace_back(b, b + thickness);
    b = b + thickness;
  }
}

AdaptiveSlicingPlanner::AdaptiveSlicingPlanner(const Cadmo::Geometry::AAB<3, float> &box,
                                               const std::vector<std::pair<double, double>> &slices)
{
  std::cerr << "[AdaptiveSlicingPlanner] num slices = " << slices.size() << std::endl;
  double prev_top = double(box.mins[2]);
  m_Plan.m_Slices.reserve(slices.size());
  for (size_t s = 0; s < slices.size(); ++s) {
    m_Plan.m_Slices.push_back(slices[s]);
    if (!(slices[s].first == prev_top)) {
      throw Cadmo::Errors::Fatal(
          "[AdaptiveSlicingPlanner] slices[s].bottom == prev_top failed at slice %d (bottom %.17g, expected %.17g)",
          int(s), slices[s].first, prev_top);
    }
    if (!(slices[s].second > slices[s].first) || !std::isfinite(slices[s].second)) {
      throw Cadmo::Errors::Fatal(
          "[AdaptiveSlicingPlanner] slices[s].top > slices[s].bottom failed at slice %d (bottom %.17g, top %.17g)",
          int(s), slices[s].first, slices[s].second);
    }
    prev_top = slices[s].second;
  }
}

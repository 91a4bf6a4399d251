#include "SlicingPlan.h"

#include "Cadmo/Errors/Assert.h"

#include <algorithm>
#include <climits>
#include <cmath>

SlicingPlan::~SlicingPlan() = default;

namespace {

// Slice indices far outside any plan saturate one short of the int limits, so
// that callers may still widen a range by one slice.
constexpr double k_MaxSliceIndex = double(INT_MAX - 1);

int saturatedIndex(double v)
{
  return int(std::clamp(v, -k_MaxSliceIndex, k_MaxSliceIndex));
}

// No slice for a height that is not a number.
constexpr std::pair<int, int> k_NoSlice{0, -1};

} // namespace

std::pair<int, int> UniformSlicingPlan::getSliceRange(double zmin, double zmax) const
{
  // Slice k is covered when its middle z0 + (k + 0.5) t lies in (zmin, zmax].
  const double first = std::round((zmin - m_ZOrigin) / m_Thickness);
  const double last = std::round((zmax - m_ZOrigin) / m_Thickness) - 1.0;
  if (std::isnan(first) || std::isnan(last)) {
    return k_NoSlice;
  }
  return {saturatedIndex(first), saturatedIndex(last)};
}

int AdaptiveSlicingPlan::findSlice(double z) const
{
  const int n = numSlices();
  CADMO_ASSERT(n > 0);
  // The query is compared in single precision.
  z = double(float(z));
  if (std::isnan(z) || z < m_Slices[0].first) {
    return 0;
  }
  if (z >= m_Slices[n - 1].second) {
    return n - 1;
  }
  int lo = 0;
  int hi = n - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (m_Slices[mid].first > z) {
      hi = std::max(mid - 1, 0);
    } else if (z < m_Slices[mid].second) {
      return mid;
    } else {
      lo = std::min(mid + 1, n - 1);
    }
  }
  // A contiguous plan always answers inside the loop.
  CADMO_ASSERT(false && "AdaptiveSlicingPlan::findSlice - slice not found");
  return -1;
}

std::pair<int, int> AdaptiveSlicingPlan::getSliceRange(double zmin, double zmax) const
{
  if (m_Slices.empty() || std::isnan(zmin) || std::isnan(zmax)) {
    // Nothing to cover.
    return k_NoSlice;
  }
  const int c = findSlice(zmin);
  const int first = zmin < middle(c) ? c : c + 1;
  const int f = findSlice(zmax);
  const int last = zmax >= middle(f) ? f : f - 1;
  return {first, last};
}

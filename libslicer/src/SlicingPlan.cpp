#include "SlicingPlan.h"

#include "Cadmo/Errors/Assert.h"

#include <algorithm>
#include <cmath>

SlicingPlan::~SlicingPlan() = default;

std::pair<int, int> UniformSlicingPlan::getSliceRange(double zmin, double zmax) const
{
  // Slice k is covered when its middle z0 + (k + 0.5) t lies in (zmin, zmax].
  const int first = int(std::round((zmin - m_ZOrigin) / m_Thickness));
  const int last = int(std::round((zmax - m_ZOrigin) / m_Thickness)) - 1;
  return {first, last};
}

int AdaptiveSlicingPlan::findSlice(double z) const
{
  const int n = numSlices();
  CADMO_ASSERT(n > 0);
  // The query is compared in single precision.
  z = double(float(z));
  if (z < m_Slices[0].first) {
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
  if (m_Slices.empty()) {
    // Nothing to cover.
    return {0, -1};
  }
  const int c = findSlice(zmin);
  const int first = zmin < middle(c) ? c : c + 1;
  const int f = findSlice(zmax);
  const int last = zmax >= middle(f) ? f : f - 1;
  return {first, last};
}

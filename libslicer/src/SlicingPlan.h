// Slicing plans: the ordered list of horizontal slices an object is cut into,
// each a (bottom, top) pair of heights in millimetres, and the question every
// slicer asks of them: which slices does a height interval cover.
#pragma once

#include <utility>
#include <vector>

// The abstract plan. The index of a slice in m_Slices is the slice number used
// throughout the system; bottoms ascend. Plans are immutable once built.
class SlicingPlan
{
public:
  using Slice = std::pair<double, double>; // (bottom, top), millimetres

  virtual ~SlicingPlan();

  // The slices whose middle height lies in (zmin, zmax], as (first, last),
  // inclusive at both ends; first > last when none is covered. Not clamped to
  // the slice list: callers clamp where they index with it. A height that is
  // not a number covers nothing.
  virtual std::pair<int, int> getSliceRange(double zmin, double zmax) const = 0;

  int numSlices() const { return int(m_Slices.size()); }
  // (bottom + top) * 0.5 of slice s.
  double middle(int s) const { return (m_Slices[s].first + m_Slices[s].second) * 0.5; }
  // The bottom of slice 0 (0 for an empty plan): where the print stands on
  // the bed, whatever height the file gave the part. Heights for settings and
  // patterns are measured from it, so that they do not move with the file's z.
  double bottom() const { return m_Slices.empty() ? 0.0 : m_Slices.front().first; }

  std::vector<Slice> m_Slices;
};

// Slices of one thickness from a z origin. The range rule works on the grid
// z origin + (k + 0.5) * thickness, never on the stored list.
class UniformSlicingPlan : public SlicingPlan
{
public:
  UniformSlicingPlan() = default;
  UniformSlicingPlan(double zOrigin, double thickness) : m_ZOrigin(zOrigin), m_Thickness(thickness) {}

  std::pair<int, int> getSliceRange(double zmin, double zmax) const override;

  double zOrigin() const { return m_ZOrigin; }
  double thickness() const { return m_Thickness; }

  double m_ZOrigin = 0.0;   // bottom of slice 0
  double m_Thickness = 0.0; // height of every slice
};

// Contiguous slices of any heights: the bottom of slice s + 1 is the top of
// slice s.
class AdaptiveSlicingPlan : public SlicingPlan
{
public:
  std::pair<int, int> getSliceRange(double zmin, double zmax) const override;

  // The slice holding z (bottom <= z < top), z taken in single precision;
  // heights below the plan (and NaN) give 0, heights above it the last slice.
  // The plan must not be empty.
  int findSlice(double z) const;
};

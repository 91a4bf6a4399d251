// Cradles: the step-wise search that gathers nearby overhang points into
// horizontal bars (cradles) a little below them, each gathered point hanging
// from its cradle on a short pillar. x and y in integer slice units
// ("xy_mm_per_int" mm each), heights in mm above the bottom of the first
// slice; pillars in mm once scaled by the parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"
#include "OverhangPoint.h"
#include "geometry/SegmentTree.h"

class CradleSlab;
class SlicingPlan;

// The parameters of the cradle search, shared by the caller and the search.
struct CradleParameters
{
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<CradleParameters>;

  // Bar orientations tried; orientation o has the angle o * pi / count. A
  // count below 1 is taken as 1.
  int32_t orientationCount = 4;
  // From search coordinates to the pillars' millimetres: scaled, then offset.
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float offset[3] = {0.0f, 0.0f, 0.0f};
  // mm: a cradle's points span less than this along the bar.
  float maxLength = 30.0f;
  // mm: the largest gap between consecutive points along the bar.
  float maxGap = 4.0f;
  // mm: the cradle lies this far below the lowest point; twice this is the
  // width of a band across the bar.
  float minConnectorHeight = 2.0f;
  // mm: with the minimum, the height of the slab handled in one step.
  float maxConnectorHeight = 6.0f;
  // mm: bars shorter than 2 mm are lengthened by 3 nozzles at each end.
  float nozzleDiameter = 0.4f;
};

// A connector from a supported point down to what carries it.
struct Pillar
{
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<Pillar>;

  // The upper point: x, y mm (scaled), z mm above the first slice's bottom.
  v3f supported = v3f(0.0f, 0.0f, 0.0f);
  // The lower point where the pillar rests.
  v3f base = v3f(0.0f, 0.0f, 0.0f);
  // The supported point's outline tangent.
  float tangentX = 0.0f;
  float tangentY = 0.0f;
  // The cradle the pillar hangs from; -1 for none.
  int32_t cradle = -1;
};

// A cradle: its two ends, x and y in slice units, z its height (both equal).
using Cradle = std::pair<v3f, v3f>;

// The index of the first slice under slice k whose middle lies at least h
// lower; k when h is not positive (or not a number), 0 when none does.
int sliceBelow(const SlicingPlan &plan, int k, double h);
// The coordinate of p along the unit vector axis, in slice units.
float cradleCoordinate(const OverhangPoint &p, const v2f &axis);
// The unit normal (-sin a, cos a) of orientation o of count, a = o pi / count.
v2f cradleNormal(int o, int count);
// The direction (cos a, sin a) of orientation o of count.
v2f cradleDirection(int o, int count);
// The bar of orientation o over the points at height z: their extent along
// the direction, lengthened by 3 nozzles at each end when under 2 mm, at the
// middle of their extent across it.
Cradle cradleEnds(int o, int count, float mmPerUnit, float nozzle, const std::vector<OverhangPoint> &points,
                  float z);
// The point of the segment A-B nearest to P (A for a segment shorter than
// about 3e-5).
v3f closestPointOnSegment(const v3f &A, const v3f &B, const v3f &P);
// Orders points by slice.
bool compareSlice(const OverhangPoint &p, const OverhangPoint &q);

// Each step takes the lowest queued point's slab and gathers the run with the
// most points, then the least summed distance to its bar, whose bar stays
// clear of the model. Ties go to the first in the order of orientation, band
// and run, bands and runs ordered by their coordinate, then by (x, y, slice).
class Cradles
{
public:
  using Holder = std::unique_ptr<Cradles>;
  ~Cradles();

  // A search over the caller's points (read now, replaced at finish),
  // appending to the caller's cradles and pillars, which must outlive it.
  // Points with equal (x, y, slice) count once (the first is kept); a point
  // whose slice lies outside the plan throws Fatal naming "overhang_points".
  static Holder create(const CradleParameters::Ptr &parameters, float mmPerUnit, const SlicingPlan &plan,
                       const std::vector<ClipperLib::Paths> &surfaces, std::vector<OverhangPoint> &points,
                       std::vector<Cradle> &cradles, std::vector<Pillar::Ptr> &pillars);

  // One cradle (or one point handed back); true when nothing is left.
  bool step();
  // The points handed back replace the caller's; the search is destroyed.
  static void finish(Holder &holder);
  // The share of the queued points taken; 1 without points.
  float progress() const;

  // ---- inspection ----
  const std::vector<OverhangPoint> &queue() const { return m_Queue; }
  const std::vector<OverhangPoint> &leftOvers() const { return m_LeftOvers; }

private:
  Cradles();
  double relativeMiddle(int slice) const;

  std::vector<OverhangPoint> *m_Points = nullptr;
  std::vector<Cradle> *m_Cradles = nullptr;
  std::vector<Pillar::Ptr> *m_Pillars = nullptr;
  std::vector<SegmentTree> m_SurfaceTrees;
  CradleParameters::Ptr m_Parameters;
  float m_MmPerUnit = 0.001f;
  const SlicingPlan *m_Plan = nullptr;
  size_t m_NumPoints = 0;
  // Ordered by (slice, x, y).
  std::vector<OverhangPoint> m_Queue;
  std::vector<OverhangPoint> m_LeftOvers;
  // The slab of the previous step, kept while the next one has the same
  // points over the same cradle slice; m_SlabSlice is that slice.
  std::unique_ptr<CradleSlab> m_Slab;
  int m_SlabSlice = -1;
};

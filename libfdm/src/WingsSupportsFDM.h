// WingsSupportsFDM: the external support structure "Wings". Nearby overhang
// points are gathered on cradles (horizontal bars); single points and
// cradles hang thin vertical plates (wings), one segment per slice, that
// descend slice by slice, narrowing at the wing angle, to the bed or onto the
// model; short pillars connect the points to what carries them. x and y in
// integer slice units of "xy_mm_per_int" mm; heights in mm above the bottom
// of the first slice; pillars in mm.
#pragma once

#include <cfloat>
#include <cstdint>
#include <list>
#include <set>
#include <vector>

#include <clipper.hpp>

#include "Cradles.h"
#include "SupportStructure.h"
#include "geometry/SegmentTree.h"

// One wing in one slice. Wings point at each other: they live in lists,
// whose elements never move.
struct Wing
{
  // The continuation one slice lower, or none.
  Wing *child = nullptr;
  // The wing one slice higher that this one continues; none for a seed.
  Wing *parent = nullptr;
  // For the wings of a chain that ended on the model (inside): its last wing.
  Wing *chainEnd = nullptr;
  // The wing's segment in its slice (units).
  ClipperLib::IntPoint outline[2];
  // 0 or 1: that end is attached to attachedTo; -1: neither is.
  int32_t attachedEnd = -1;
  Wing *attachedTo = nullptr;
  // Where along attachedTo's outline (0 its first point, 1 its second).
  float attachParam = 0.0f;
  // The wing lies mostly inside the model's surfaces.
  bool inside = false;
  // mm from the top of the chain (0 for a seed).
  float depth = 0.0f;
  // mm above the slice where the chain ended; FLT_MAX until it ends.
  float heightAboveEnd = FLT_MAX;
  // The shortest the segment may become (units).
  float minWidth = 0.0f;
  // The chain ended by merging into the chain it was attached to.
  bool merged = false;
  // Made by the seeding rather than by the descent.
  bool seed = false;
  // The length of the wing's rib (units); FLT_MAX until computed.
  float ribLength = FLT_MAX;
  // The pillars hanging from the wing (seeds only).
  std::vector<int32_t> pillars;

  double length() const;
};

class WingsSupportsFDM : public SupportStructure
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<WingsSupportsFDM>;

  WingsSupportsFDM() = default;
  ~WingsSupportsFDM() override;
  WingsSupportsFDM(const WingsSupportsFDM &) = delete;
  WingsSupportsFDM &operator=(const WingsSupportsFDM &) = delete;

  // ---- SupportStructure ----
  void setMetrics(const MetricsFDM *metrics) override { m_Metrics = metrics; }
  void setNumSlices(int) override {}
  void setOrigin(const float *xy) override
  {
    m_Origin[0] = xy[0];
    m_Origin[1] = xy[1];
  }
  void setCleanDistance(double distance) override { m_CleanDistance = distance; }
  void setSettings(const EnumerableSettings *settings) override { m_Settings = settings; }
  // The shield, the surfaces (the slices' contours grown by a nozzle width)
  // and their trees, and the cradle search over the points, which must all be
  // required. 'surfaces' is not used. A point outside the slices throws
  // Fatal naming "overhang_points".
  void setup(const std::vector<ToolpathNode::Ptr> &slices, const std::vector<ClipperLib::Paths> &surfaces,
             const std::vector<OverhangPoint> &points, const SlicingPlan &plan) override;
  // Cradle steps until the search ends (the last one seeds the wings), then
  // one slice of descent per call from the top; true once slice 0 is done.
  bool step() override;
  void printStatistics() override {}
  // Half for the cradle search, half for the descent; in [0, 1].
  float progress() override;
  bool isInternal() const override { return false; }
  // The pillars crossing the slice as open cross lines, and its wings as
  // closed areas; slice 0 also gets anchor rings around everything.
  void generateSlicePaths(int slice, float zBottom, float zTop, ClipperLib::Paths &areas, ClipperLib::Paths &lines,
                          const ClipperLib::Paths &contours, const ClipperLib::Paths &clipRegion) override;

  // ---- the construction's parts ----
  // Per slice from the bottom: the model's footprint so far grown by 10
  // nozzle widths, lower parts shrunk at the wing angle.
  void computeShield(const std::vector<ToolpathNode::Ptr> &slices);
  // Pillars and seed wings of the points left by the cradle search, and the
  // seed wings of the cradles.
  void seedWings();
  // Continues the wings of slice s + 1 into slice s (nothing for the top).
  void descendSlice(int s);
  // The ribs of the chain ending with wing b, paired with slices k, k + 1, ...
  void computeRibs(int k, Wing *b);

  // ---- inspection ----
  int numSlices() const { return m_NumSlices; }
  int currentSlice() const { return m_CurrentSlice; }
  bool searching() const { return m_CradleSearch != nullptr; }
  const std::vector<OverhangPoint> &points() const { return m_Points; }
  const std::vector<Cradle> &cradles() const { return m_Cradles; }
  const std::vector<Pillar::Ptr> &pillars() const { return m_Pillars; }
  const std::set<int32_t> &skippedPillars() const { return m_SkippedPillars; }
  const ClipperLib::Paths &shield(int slice) const { return m_Shield[size_t(slice)]; }
  const ClipperLib::Paths &surfaces(int slice) const { return m_Surfaces[size_t(slice)]; }
  std::list<Wing> &wings(int slice) { return m_Wings[size_t(slice)]; }
  const EnumerableSettings *settings() const { return m_Settings; }
  const MetricsFDM *metrics() const { return m_Metrics; }
  double cleanDistance() const { return m_CleanDistance; }
  const float *origin() const { return m_Origin; }

private:
  float nozzleUnits() const;
  float nozzleMm() const;
  float setting(const char *name, float fallback) const;
  double bottom(int k) const;
  double thickness(int k) const;

  const MetricsFDM *m_Metrics = nullptr;
  const SlicingPlan *m_Plan = nullptr;
  Cradles::Holder m_CradleSearch;
  int32_t m_CurrentSlice = 0;
  int m_NumSlices = 0;
  std::vector<OverhangPoint> m_Points;
  std::vector<Cradle> m_Cradles;
  std::vector<Pillar::Ptr> m_Pillars;
  std::set<int32_t> m_SkippedPillars;
  std::vector<ClipperLib::Paths> m_Shield;
  std::vector<ClipperLib::Paths> m_Surfaces;
  std::vector<SegmentTree> m_SurfaceTrees;
  std::vector<std::list<Wing>> m_Wings;
  double m_CleanDistance = 0.25;
  float m_Origin[2] = {0.0f, 0.0f};
  const EnumerableSettings *m_Settings = nullptr;
};

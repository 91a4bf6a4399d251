// BridgeSupportsFDM: the bridge-support structure of an FDM print, as far as
// the deposition preview reads it: the display segments that the structure
// fills while it is built (mm, relative to the print box's minimum corner).
// The structure itself: cradles under groups of points, then bridges found
// by the bridge optimiser, cut into the lines and anchor rings of every slice.
// x and y in integer slice units; the 3D structure in mm, z above the bottom
// of the first slice.
#pragma once

#include <vector>

#include <clipper.hpp>

#include "BridgeOptimizer.h"
#include "Cradles.h"

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "SupportStructure.h"

class BridgeSupportsFDM : public SupportStructure
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<BridgeSupportsFDM>;

  BridgeSupportsFDM() = default;
  ~BridgeSupportsFDM() override = default;
  BridgeSupportsFDM(const BridgeSupportsFDM &) = delete;
  BridgeSupportsFDM &operator=(const BridgeSupportsFDM &) = delete;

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
  // The parameters, the structure and the cradle search over the points;
  // 'surfaces' is not used.
  void setup(const std::vector<ToolpathNode::Ptr> &slices, const std::vector<ClipperLib::Paths> &surfaces,
             const std::vector<OverhangPoint> &points, const SlicingPlan &plan) override;
  // One cradle per call, then one call to start the optimiser, then one
  // bridge per call; true when no bridge is worth building.
  bool step() override;
  // The optimiser's statistics, the geometry and its total length.
  void printStatistics() override;
  float progress() override { return 0.0f; }
  bool isInternal() const override { return false; }
  // Pillar and diagonal crosses, bridges, tips and cradle pillars as lines,
  // feet as anchor rings (areas) that cut the lines.
  void generateSlicePaths(int slice, float zBottom, float zTop, ClipperLib::Paths &areas, ClipperLib::Paths &lines,
                          const ClipperLib::Paths &contours, const ClipperLib::Paths &clipRegion) override;

  // ---- inspection ----
  const MetricsFDM *metrics() const { return m_Metrics; }
  const EnumerableSettings *settings() const { return m_Settings; }
  const BridgeParameters::Ptr &parameters() const { return m_Parameters; }
  const std::vector<OverhangPoint> &points() const { return m_Points; }
  const std::vector<Cradle> &cradles() const { return m_Cradles; }
  const std::vector<StructureSegment> &bridges() const { return m_Bridges; }
  const std::vector<StructureSegment> &pillarSegments() const { return m_PillarSegments; }
  const std::vector<StructureTip> &tips() const { return m_Tips; }
  const std::vector<StructureSegment> &diagonals() const { return m_Diagonals; }
  const std::vector<Cadmo::Math::v3f> &feet() const { return m_Feet; }

private:
  float nozzleMm() const;
  // Copies the output geometry into the display lists once it is complete.
  void fillDisplaySegments();

  const MetricsFDM *m_Metrics = nullptr;
  BridgeParameters::Ptr m_Parameters;
  BridgeStructure::Ptr m_Structure;
  const SlicingPlan *m_Plan = nullptr;
  BridgeOptimizerHandle m_Optimizer;
  Cradles::Holder m_CradleSearch;
  std::vector<OverhangPoint> m_Points;
  std::vector<Cradle> m_Cradles;
  std::vector<ClipperLib::Paths> m_SliceContours;
  std::vector<StructureSegment> m_Bridges;
  std::vector<StructureSegment> m_PillarSegments;
  std::vector<Pillar::Ptr> m_CradlePillars;
  std::vector<StructureTip> m_Tips;
  std::vector<StructureSegment> m_Diagonals;
  std::vector<Cadmo::Math::v3f> m_Feet;
  double m_CleanDistance = 0.25;
  float m_Origin[2] = {0.0f, 0.0f};
  const EnumerableSettings *m_Settings = nullptr;

public:
  // One display segment: its two end points.
  struct Segment
  {
    Cadmo::Math::v3f a;
    Cadmo::Math::v3f b;
  };
  using SegmentPtr = Cadmo::Memory::Pointer::AutoPtr<Segment>;

  // The five display lists, read in this order; the third one shares its
  // segments through counted pointers.
  std::vector<Segment> m_DisplaySegments1;
  std::vector<Segment> m_DisplaySegments2;
  std::vector<SegmentPtr> m_DisplaySegments3;
  std::vector<Segment> m_DisplaySegments4;
  std::vector<Segment> m_DisplaySegments5;

  bool hasDisplaySegments() const
  {
    return !(m_DisplaySegments1.empty() && m_DisplaySegments2.empty() && m_DisplaySegments3.empty() &&
             m_DisplaySegments4.empty() && m_DisplaySegments5.empty());
  }

  // Calls f(segment) for every display segment, list by list and in list
  // order; a null entry of the third list throws Fatal ("Invalid pointer !").
  template <typename F>
  void forEachDisplaySegment(F &&f) const
  {
    for (const Segment &s : m_DisplaySegments1)
      f(s);
    for (const Segment &s : m_DisplaySegments2)
      f(s);
    for (const SegmentPtr &s : m_DisplaySegments3)
      f(*s);
    for (const Segment &s : m_DisplaySegments4)
      f(s);
    for (const Segment &s : m_DisplaySegments5)
      f(s);
  }
};

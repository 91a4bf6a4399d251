// RibSupportsFDM: the internal support structure "Ribs". Under each point of
// an inner ceiling it grows a thin vertical wall, one extrusion line per
// slice, from the point to the nearest wall of the part (or to a rib already
// there), and continues it slice by slice downwards while its free end closes
// in on its attached end at the rib angle. Slice coordinates in integer units
// of "xy_mm_per_int" mm; lengths of the ribs in the same units.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include <clipper.hpp>

#include "SupportStructure.h"
#include "geometry/SegmentTree.h"

// One rib in one slice.
struct RibWall
{
  // The rib continuing this one in the slice underneath (none until made).
  RibWall *below = nullptr;
  // The rib of the slice above that this one continues (none when seeded here).
  RibWall *above = nullptr;
  // x and y in slice units; z is 0 (generateSlicePaths uses it as a flag).
  ClipperLib::IntPoint segment[2];
  // Which end (0 or 1) is attached; every rib is made with 1.
  int32_t snapped = -1;
  // The rib the attached end hangs from; none when it rests on a wall.
  RibWall *snapped_wall = nullptr;
  // The attached end rests on a wall of the part.
  bool onModel = false;
  // No continuation below: the rib ends in this slice.
  bool deleted = false;
  // The longest chain of ribs hanging from this one (sum of their lengths).
  float hangingLength = 0.0f;
  // From the free end through the chain of attachments to the part.
  float pathToModel = 0.0f;

  double length() const;
};

class RibSupportsFDM : public SupportStructure
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<RibSupportsFDM>;

  RibSupportsFDM() = default;
  ~RibSupportsFDM() override = default;
  RibSupportsFDM(const RibSupportsFDM &) = delete;
  RibSupportsFDM &operator=(const RibSupportsFDM &) = delete;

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
  // Grows the contours of every slice by a nozzle width, takes the walls the
  // ribs attach to (the inner support surfaces, or those grown contours where
  // a slice has none) and copies the points, which must all be required.
  void setup(const std::vector<ToolpathNode::Ptr> &slices, const std::vector<ClipperLib::Paths> &surfaces,
             const std::vector<OverhangPoint> &points, const SlicingPlan &plan) override;
  // The first call sorts the points into their slices; each later one builds
  // the ribs of one slice, from the top down. True once slice 0 is done.
  bool step() override;
  void printStatistics() override {}
  // 0.5 before the first step, then up to 1.
  float progress() override;
  bool isInternal() const override { return true; }
  // The slice's ribs as open lines, kept inside 'contours' and out of
  // 'clipRegion' (the slice's inner support surfaces); an end resting on a
  // wall reaches half a nozzle width into it. 'areas' stays unchanged.
  void generateSlicePaths(int slice, float zBottom, float zTop, ClipperLib::Paths &areas, ClipperLib::Paths &lines,
                          const ClipperLib::Paths &contours, const ClipperLib::Paths &clipRegion) override;

  // The ribs of slice a: continues the ribs of slice a + 1 and seeds the
  // points of slice a. Nothing for the top slice.
  void processSlice(int a);

  // ---- inspection ----
  int numSlices() const { return m_NumSlices; }
  int currentSlice() const { return m_CurrentSlice; }
  const std::deque<RibWall> &ribs(int slice) const { return m_Ribs[size_t(slice)]; }
  const ClipperLib::Paths &walls(int slice) const { return m_Walls[size_t(slice)]; }
  const ClipperLib::Paths &grownContours(int slice) const { return m_GrownContours[size_t(slice)]; }
  const MetricsFDM *metrics() const { return m_Metrics; }
  const EnumerableSettings *settings() const { return m_Settings; }
  double cleanDistance() const { return m_CleanDistance; }
  const float *origin() const { return m_Origin; }

  // The order in which m points of one slice are seeded: 0 ... m - 1
  // shuffled by a Mersenne twister seeded with 42.
  static std::vector<int> seedingOrder(int m);
  // A uniform draw in 0 ... k - 1 (k > 0) from the generator's 32-bit outputs.
  static uint32_t drawBelow(std::mt19937 &generator, uint32_t k);

private:
  // A seeded point of a slice.
  struct SeedPoint
  {
    int32_t x, y, slice;
  };

  float nozzleUnits() const;
  // Continues one rib C of the slice above into slice a.
  void continueRib(int a, RibWall &C, SegmentTree &W, SegmentTree &R, double maxStep);
  // A new rib of slice a, inserted into both work trees.
  RibWall &addRib(int a, SegmentTree &W, SegmentTree &R, RibWall rib);
  // pathToModel of p, then the hanging lengths up its chain.
  static void updateLengths(RibWall &p);

  const MetricsFDM *m_Metrics = nullptr;
  const EnumerableSettings *m_Settings = nullptr;
  double m_CleanDistance = 0.25;
  float m_Origin[2] = {0.0f, 0.0f};
  const SlicingPlan *m_Plan = nullptr;
  int32_t m_CurrentSlice = -1;
  bool m_Started = false;
  int m_NumSlices = 0;
  std::vector<OverhangPoint> m_Points;
  std::vector<ClipperLib::Paths> m_GrownContours;
  std::vector<ClipperLib::Paths> m_Walls;
  std::vector<SegmentTree> m_WallTrees;
  std::vector<std::vector<SeedPoint>> m_SlicePoints;
  // Deques: a rib keeps its address while others point to it.
  std::vector<std::deque<RibWall>> m_Ribs;
};

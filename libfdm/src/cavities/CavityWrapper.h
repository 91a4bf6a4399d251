// CavityWrapper: the cavity generator the toolpath processor drives. It takes
// the cavity brush's region of every layer (integer units of "xy_mm_per_int"
// mm), runs the cavity maker over the slices from the top down in whole
// micrometres, and hands back per layer the walls as paths with their
// ordering dependencies, two sets of bridge lines and the region no cavity
// covers, in integer units again.
#pragma once

#include <memory>
#include <vector>

#include <clipper.hpp>

#include "Cavity.h"
#include "CavityMaker.h"

class CavityWrapper : public Cavity
{
public:
  // The slicer service passes ("cavity_brush", 1.0, 0.0,
  // "cavity_num_iterations", true, "cavity_tearing_method" is "Cross").
  CavityWrapper(int brush, double erosionThicknessMM, double tubularityBound, int numLevels, bool stickyWalls,
                bool crossTearing);
  ~CavityWrapper() override;

  // Finds the nozzle of the cavity brush's infill extruder and makes the maker.
  void configure(const MetricsFDM *metrics) override;
  // Empties and sizes the stores for n slices.
  void initialize(int numSlices) override;
  void addSlice(int layer, const ClipperLib::Paths &perimeters, const ClipperLib::Paths &covers) override;
  void buildSlice(int step) override;
  void classifyAndEmit(int layer, float z, std::vector<Path::Ptr> &walls, std::vector<PathDependency> &dependencies,
                       ClipperLib::Paths &bridgesA, ClipperLib::Paths &bridgesB, ClipperLib::Paths &notCovered,
                       const MetricsFDM &metrics) override;

  // The cavity brush.
  int brush() const { return m_Brush; }
  // The number of levels computed (the requested one clamped to 0..20).
  int numLevels() const { return CavityMaker::clampLevels(m_NumLevels); }
  double micronsPerUnit() const { return m_MicronsPerUnit; }
  const CavityMaker *maker() const { return m_Maker.get(); }

  // ---- unit conversions (m: micrometres per unit) ----
  // Every point to micrometres (truncated), repeats and closing repeats dropped,
  // paths of fewer than 2 points emptied.
  static void toMicrons(ClipperLib::Paths &paths, double m);
  // One path to units (rounded), repeats and closing repeats dropped, closed
  // again when asked; fewer than 2 points give an empty path.
  static ClipperLib::Path toUnits(const ClipperLib::Path &path, double m, bool close);
  // Every path to units without closing; only paths of 2 or more points kept.
  static void toUnitsOpen(const ClipperLib::Paths &in, double m, ClipperLib::Paths &out);

  // ---- fields, in order ----
  int m_Brush;
  const MetricsFDM *m_Metrics = nullptr;
  double m_ErosionThicknessMM;
  double m_TubularityBound;
  int m_NumLevels;
  double m_MicronsPerUnit = -1.0;
  bool m_StickyWalls;
  int m_NumSlices = 0;
  int m_CrossTearing;
  std::vector<std::vector<ClipperLib::Paths>> m_Walls;     // [level][slice]
  std::vector<std::vector<ClipperLib::Paths>> m_WallCores; // [level][slice]
  std::vector<ClipperLib::Paths> m_SliceRegions;
  std::vector<ClipperLib::Paths> m_Remainders;
  std::vector<ClipperLib::Paths> m_BridgesA;
  std::vector<ClipperLib::Paths> m_BridgesB;
  std::unique_ptr<CavityMaker> m_Maker;

private:
  // The infill extruder of the brush named by "cavity_brush".
  static int infillExtruder(const MetricsFDM &metrics);
  void checkSlice(int slice, const char *operation) const;
  // Copies level j's results of slice c and removes its bridged holes.
  void collect(int level, int slice, const ClipperLib::Paths &walls, const ClipperLib::Paths &cores);

  double m_NozzleRadius = 0.0; // micrometres
  // Scratch sets of addSlice, kept from call to call.
  ClipperLib::Paths m_A, m_B, m_T;
};

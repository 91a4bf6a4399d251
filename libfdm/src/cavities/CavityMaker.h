// CavityMaker: the nested cavities of the cavity brush, computed slice by
// slice from the top of the print down, one CavityLevel per nesting level
// (level 0 hollows the slice region, level k the remainder of level k - 1).
// Whole micrometres throughout.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <clipper.hpp>

#include "CavityLevel.h"

class CavityMaker
{
public:
  // g: growth per slice, w: nozzle radius (micrometres); the erosion bound in
  // micrometres and the tubularity bound filter the medial axis. The number of
  // levels is clamped to 0..20. Prints the two bounds on standard output.
  CavityMaker(double g, double erosionBound, double tubularityBound, int numLevels, double w, bool stickyWalls,
              bool crossMode);

  // Computes every level for the next slice down; the index is not used.
  void processSlice(int slice, const ClipperLib::Paths &region);

  int numLevels() const { return m_NumLevels; }
  const CavityRadii &radii() const { return m_Radii; }

  // ---- per level results ----
  const ClipperLib::Paths &cavityRegion(int level) const { return m_Levels[size_t(level)].m_CavityRegion; }
  const ClipperLib::Paths &walls(int level) const { return m_Levels[size_t(level)].m_Walls; }
  const ClipperLib::Paths &wallCores(int level) const { return m_Levels[size_t(level)].m_WallCores; }
  const ClipperLib::Paths &remainder(int level) const { return m_Levels[size_t(level)].m_Remainder; }
  const std::vector<LocalMinima> &candidateLocalMinima(int level) const
  {
    return m_Levels[size_t(level)].m_CandidateLocalMinima;
  }
  // The walls and cores each level had before the last processSlice.
  const ClipperLib::Paths &savedWalls(int level) const { return m_SavedWalls[size_t(level)]; }
  const ClipperLib::Paths &savedWallCores(int level) const { return m_SavedWallCores[size_t(level)]; }
  const CavityLevel &level(int level) const { return m_Levels[size_t(level)]; }

  // Clamps a requested number of levels to 0..20.
  static int clampLevels(int numLevels);

private:
  // A deque: levels hold polygon trees, which must never be copied or moved.
  std::deque<CavityLevel> m_Levels;
  std::vector<ClipperLib::Paths> m_SavedWalls;
  std::vector<ClipperLib::Paths> m_SavedWallCores;
  double m_W;
  CavityRadii m_Radii;
  int m_NumLevels;
  double m_TubularityBound;
  double m_ErosionBound;
  bool m_StickyWalls;
};

// The cavity maker: levels driven slice by slice.
#include "CavityMaker.h"

#include <algorithm>
#include <iostream>


int CavityMaker::clampLevels(int numLevels) { return std::clamp(numLevels, 0, 20); }

// Levels are built in place because CavityLevel cannot be copied, and the saved stores get one
// slot per clamped level, so a level index is valid in all three containers.
CavityMaker::CavityMaker(double g, double erosionBound, double tubularityBound, int numLevels, double w,
                         bool stickyWalls, bool crossMode)
    : m_W(w), m_Radii(CavityRadii::fromNozzle(w, g)), m_NumLevels(clampLevels(numLevels)),
      m_TubularityBound(tubularityBound), m_ErosionBound(erosionBound), m_StickyWalls(stickyWalls)
{
  std::cout << "Lower bound on Erosion Thickness: " << erosionBound << "um (used for medial-axis filtering).\n";
  std::cout << "Lower bound on  Shape Tubularity: " << tubularityBound << " (used for medial-axis filtering).\n";
  for (int k = 0; k < m_NumLevels; ++k) {
    m_Levels.emplace_back(m_Radii, m_TubularityBound, m_ErosionBound, m_StickyWalls, crossMode);
    m_Levels.back().m_FirstLevel = k == 0;
  }
  m_SavedWalls.resize(size_t(m_NumLevels));
  m_SavedWallCores.resize(size_t(m_NumLevels));
}

void CavityMaker::processSlice(int, const ClipperLib::Paths &region)
{
  // Copied before the levels below overwrite them: CavityWrapper::buildSlice collects a slice's
  // walls one step late, together with the candidate minima of the slice under it.
  for (int k = 0; k < m_NumLevels; ++k) {
    m_SavedWalls[size_t(k)] = m_Levels[size_t(k)].m_Walls;
    m_SavedWallCores[size_t(k)] = m_Levels[size_t(k)].m_WallCores;
  }
  // Ascending order is required: level k reads the remainder that level k - 1 has just computed
  // for this same slice.
  for (int k = 0; k < m_NumLevels; ++k) {
    m_Levels[size_t(k)].processSlice(k == 0 ? region : m_Levels[size_t(k - 1)].m_Remainder);
  }
}

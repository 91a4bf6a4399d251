// RefinedCells: the set of refined cells of the hierarchical infill, keys
// (level, i0, i1, i2) of LevelGrid cells. Levels 0 to 3 are kept as bit grids
// over each level's index range (constant-time look-up); the finest level 4,
// which no line reads, is only counted.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "Cadmo/Math/Tuple.h"
#include "SolidGrid.h"

class RefinedCells
{
public:
  static constexpr int NumLevels = 5;       // levels 0 (coarsest) to 4
  static constexpr int NumStoredLevels = 4; // levels 0 to 3 are looked up

  // Makes level 'level' (0 to 3) hold no cell over the index range [lo, hi].
  void allocateLevel(int level, const Cadmo::Math::v3i &lo, const Cadmo::Math::v3i &hi);
  // Adds a cell (nothing when present). Cells of level 4 are only counted;
  // cells of the stored levels must lie in their level's range.
  void insert(int level, const Cadmo::Math::v3i &cell);
  // Whether the cell is refined; false outside the level's range and for
  // levels that are not stored.
  bool contains(int level, const Cadmo::Math::v3i &cell) const
  {
    if (level < 0 || level >= NumStoredLevels) {
      return false;
    }
    const Level &l = m_Levels[size_t(level)];
    const int x = cell[0] - l.lo[0], y = cell[1] - l.lo[1], z = cell[2] - l.lo[2];
    if (x < 0 || y < 0 || z < 0 || x >= l.size[0] || y >= l.size[1] || z >= l.size[2]) {
      return false;
    }
    return l.cells->get(x, y, z) != 0;
  }

  // The number of refined cells of a level (0 to 4), and of all levels.
  size_t count(int level) const { return level >= 0 && level < NumLevels ? m_Counts[size_t(level)] : 0; }
  size_t size() const;
  // The finest level holding a refined cell, -1 when there is none.
  int highestLevel() const;

private:
  struct Level
  {
    Cadmo::Math::v3i lo = Cadmo::Math::v3i(0, 0, 0);
    Cadmo::Math::v3i size = Cadmo::Math::v3i(0, 0, 0);
    std::unique_ptr<SolidGrid> cells; // null until the level is allocated
  };
  std::array<Level, NumStoredLevels> m_Levels;
  std::array<size_t, NumLevels> m_Counts{};
};

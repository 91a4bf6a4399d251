/*
 * Keeps one presence grid per stored level plus a running count per level, so the totals and the
 * highest level come from the counts without scanning a grid. A stored level must be allocated
 * before a cell is inserted, because insert shifts by that level's origin and writes to its grid.
 */
#include "RefinedCells.h"

#include "Cadmo/Errors/Assert.h"

void RefinedCells::allocateLevel(int level, const Cadmo::Math::v3i &lo, const Cadmo::Math::v3i &hi)
{
  CADMO_ASSERT(level >= 0 && level < NumStoredLevels);
  Level &l = m_Levels[size_t(level)];
  l.lo = lo;
  // Both bounds are inclusive, hence the + 1: lo 2 and hi 5 give 4 cells.
  l.size = Cadmo::Math::v3i(hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, hi[2] - lo[2] + 1);
  // A fresh grid: a grid is allocated only once.
  l.cells = std::make_unique<SolidGrid>();
  l.cells->allocate(l.size[0], l.size[1], l.size[2], 0);
  m_Counts[size_t(level)] = 0;
}

void RefinedCells::insert(int level, const Cadmo::Math::v3i &cell)
{
  CADMO_ASSERT(level >= 0 && level < NumLevels);
  if (level >= NumStoredLevels) {
    ++m_Counts[size_t(level)];
    return;
  }
  Level &l = m_Levels[size_t(level)];
  const int x = cell[0] - l.lo[0], y = cell[1] - l.lo[1], z = cell[2] - l.lo[2];
  CADMO_ASSERT(x >= 0 && y >= 0 && z >= 0 && x < l.size[0] && y < l.size[1] && z < l.size[2]);
  // Counting only the change from 0 to 1 keeps a repeated cell from raising the count.
  if (l.cells->get(x, y, z) == 0) {
    l.cells->set(x, y, z, 1);
    ++m_Counts[size_t(level)];
  }
}

size_t RefinedCells::size() const
{
  size_t n = 0;
  for (size_t c : m_Counts) {
    n += c;
  }
  return n;
}

int RefinedCells::highestLevel() const
{
  for (int level = NumLevels - 1; level >= 0; --level) {
    if (m_Counts[size_t(level)] != 0) {
      return level;
    }
  }
  return -1;
}

// CellTreeShape: the shape of the centroid tree that a distribution density
// asks for: how many levels the root gains, the share of the unit cube given
// to the input box, and what follows (finest grid, cells of the root). Grid
// sizes in cells per axis of the unit cube, the root in bytes of 4-byte cells.
#pragma once

#include <cstdint>

struct CellTreeShape
{
  int levelOffset = 0;   // 0 to 2, added to the root's power
  float scale = 1.0f;    // 0.35 to 1: share of the unit cube spanned by 0.95 x the box's largest side
  int level0SizePow = 3; // log2 of the root's cells per axis, offset included
  int level1SizePow = 2; // log2 of a level-1 node's cells per axis

  int finestGrid() const { return 1 << (level0SizePow + level1SizePow); }
  int rootCells() const { return 1 << (3 * level0SizePow); }
  int64_t rootBytes() const { return int64_t(4) * rootCells(); }
};

// The tree for 'density' from the default node powers: the offset is the
// integer part of (the integer part of density, minus 0.00001), clamped to
// 0..2; the scale is 0.35 + 0.65 x min(1, max(0, density - offset)). So 0.5
// gives (0, 0.675), 1 and 1.5 give (0, 1), 2 gives (1, 1), 3 and more (2, 1),
// 0 and less (0, 0.35). A density that is not a number counts as 0.
CellTreeShape cellTreeShape(float density, int level0SizePow = 3, int level1SizePow = 2);

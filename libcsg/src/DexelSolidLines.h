// The solid of a dexel buffer's scene along lines parallel to one axis: the
// lines of a grid of cells run through the cells' centres, and each line holds
// the intervals (millimetres along the axis) where it lies inside the solid.
#pragma once

#include "Cadmo/Geometry/AAB.h"

#include <cstdint>
#include <vector>

class DexelBuffer;

struct SolidLines
{
  // The lines run along 'axis'; line (i, j) lies at cell i along across[0]
  // and cell j along across[1], with index i + count[0] * j.
  int axis = 2;
  int across[2] = {0, 1};
  int count[2] = {0, 0};
  // Line l holds the intervals first[l] to first[l + 1] - 1 (count[0] *
  // count[1] + 1 entries); interval k spans ends[2k] to ends[2k + 1], in
  // increasing order along the line.
  std::vector<uint32_t> first;
  std::vector<float> ends;
};

// Draws the buffer's scene (its root set and prepared) along 'axis' over the
// cells of 'grid', cells[a] on axis a, and returns the solid on the lines
// through the cells' centres. Intervals reach at most one cell beyond the grid
// along the axis. Fatal "Out of GPU memory" when the lists cannot hold the
// scene, and one naming the viewport when the cells across are more than the
// GPU draws at once. The buffer's matrices and resolution are left as this
// view set them.
SolidLines solidLinesAlongAxis(DexelBuffer &buffer, int axis, const Cadmo::Geometry::AAB<3, float> &grid,
                               const int cells[3]);

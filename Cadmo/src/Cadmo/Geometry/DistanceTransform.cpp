#include "Cadmo/Geometry/DistanceTransform.h"

#include <cstddef>

namespace Cadmo {
namespace Geometry {

namespace {

// Takes 'from' + (ox, oy) when strictly shorter than 'cell'.
inline void relax(v2i &cell, const v2i &from, int ox, int oy)
{
  const int dx = from[0] + ox, dy = from[1] + oy;
  if (dx * dx + dy * dy < cell[0] * cell[0] + cell[1] * cell[1]) {
    cell[0] = dx;
    cell[1] = dy;
  }
}

// Left-to-right, then right-to-left along one row.
inline void sweepRow(v2i *row, uint32_t xsize)
{
  for (uint32_t x = 1; x < xsize; ++x) {
    relax(row[x], row[x - 1], -1, 0);
  }
  for (uint32_t x = xsize - 1; x-- > 0;) {
    relax(row[x], row[x + 1], +1, 0);
  }
}

} // namespace

void distanceTransform2D(v2i *cells, uint32_t xsize, uint32_t ysize)
{
  if (xsize == 0 || ysize == 0) {
    return;
  }
  // A single row has no vertical passes; it still needs its horizontal sweeps.
  if (ysize == 1) {
    sweepRow(cells, xsize);
    return;
  }
  // Downward pass: from the row above, then along the row.
  for (uint32_t y = 1; y < ysize; ++y) {
    v2i *row = cells + size_t(y) * xsize;
    const v2i *above = row - xsize;
    for (uint32_t x = 0; x < xsize; ++x) {
      relax(row[x], above[x], 0, -1);
    }
    sweepRow(row, xsize);
  }
  // Upward pass: from the row below, then along the row (row 0 included).
  for (uint32_t y = ysize - 1; y-- > 0;) {
    v2i *row = cells + size_t(y) * xsize;
    const v2i *below = row + xsize;
    for (uint32_t x = 0; x < xsize; ++x) {
      relax(row[x], below[x], 0, +1);
    }
    sweepRow(row, xsize);
  }
}

} // namespace Geometry
} // namespace Cadmo

// Cadmo::Geometry::distanceTransform2D: for every cell of a grid, the offset
// (dx, dy), in cells, to the nearest marked cell (four-neighbour sequential
// Euclidean distance transform). The distance is the length of the offset.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array2D.h"

#include <cstdint>

namespace Cadmo {
namespace Geometry {

// In place over xsize * ysize cells, x fastest. Marked cells start at (0, 0),
// the others at a large offset (callers use (128, 128)); squared lengths are
// 32-bit, so starting offsets must keep dx^2 + dy^2 well inside that range.
// A candidate replaces a cell's offset only when strictly shorter.
void distanceTransform2D(v2i *cells, uint32_t xsize, uint32_t ysize);

template <class T_Init, class T_Check>
void distanceTransform2D(Cadmo::Memory::Array::Array2D<v2i, T_Init, T_Check> &grid)
{
  distanceTransform2D(grid.raw(), grid.xsize(), grid.ysize());
}

} // namespace Geometry
} // namespace Cadmo

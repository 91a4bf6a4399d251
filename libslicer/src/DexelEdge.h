// DexelEdge: one directed unit edge of the pixel-corner grid of the dexel
// slicer, keeping the region of its brush on its left, and the ordered per-slice
// edge sets the extraction fills and the contouring empties. Coordinates are
// pixel-corner indices (corner (X, Y) bounds pixel (X, Y) at its lower left).
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <vector>

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array.h"

// Direction codes, one bit each; their index (0 to 3) gives the turn order.
enum DexelDirection : int16_t
{
  e_DexelWest = 1,  // (x - 1, y)
  e_DexelNorth = 2, // (x, y + 1)
  e_DexelEast = 4,  // (x + 1, y)
  e_DexelSouth = 8, // (x, y - 1)
};

// Brush label of a pixel with no material.
inline constexpr int32_t k_DexelNoBrush = 256;

struct DexelEdge
{
  int16_t x = 0;     // start corner
  int16_t y = 0;
  int16_t dir = 0;   // a DexelDirection
  int16_t brush = 0; // the brush on the left, 0 to 255

  // Lexicographic on (x, y, dir, brush), signed: decides where contours start.
  auto operator<=>(const DexelEdge &) const = default;
};

// The code of a turn-order index (taken modulo 4).
inline int16_t dexelDirectionCode(int index)
{
  return int16_t(1 << (index & 3));
}

// The turn-order index of a direction code; 0 for a code that is none.
inline int dexelDirectionIndex(int code)
{
  switch (code) {
  case e_DexelNorth:
    return 1;
  case e_DexelEast:
    return 2;
  case e_DexelSouth:
    return 3;
  default:
    return 0;
  }
}

// The corner one step from 'corner' in direction 'dir'; the corner itself for
// a code that is no direction.
inline Cadmo::Math::Tuple<int, 2> stepCorner(int dir, const Cadmo::Math::Tuple<int, 2> &corner)
{
  switch (dir) {
  case e_DexelWest:
    return Cadmo::Math::Tuple<int, 2>(corner[0] - 1, corner[1]);
  case e_DexelNorth:
    return Cadmo::Math::Tuple<int, 2>(corner[0], corner[1] + 1);
  case e_DexelEast:
    return Cadmo::Math::Tuple<int, 2>(corner[0] + 1, corner[1]);
  case e_DexelSouth:
    return Cadmo::Math::Tuple<int, 2>(corner[0], corner[1] - 1);
  default:
    return corner;
  }
}

using DexelEdgeSet = std::set<DexelEdge>;
// One edge set per slice of the plan, in plan order.
using DexelSliceEdges = Cadmo::Memory::Array::Array<DexelEdgeSet>;

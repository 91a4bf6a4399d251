// Thickening of the synthesis result: the surface cells grow inward by a
// best-first search over face neighbours, each new cell taking the decision
// (material or empty) of the nearest surface cell. Distances count face steps.
// Free of GL.
#pragma once

#include "SynthCell.h"

#include <vector>

namespace Synthesis {

// The taken cells in order: the surface cells first (distance 0), then cells
// at distance 1, 2, ... up to 'thickness'. Open entries are ordered by distance,
// then alignment (the direction from the source cell dotted with its normal;
// cells with an alignment above 0 lie outside and are never added), then
// material before empty, then source index, then the cell (x, y, z); a
// neighbour already open takes a new entry only when that orders first. A
// surface cell comes out as given; an added cell carries a null normal and
// black. The cells are not bounded by any grid.
std::vector<SynthCell> thicken(const std::vector<SynthCell> &cells, float thickness);

} // namespace Synthesis

// Sticky single walls: the outline pieces of one level's regularised cavity
// joined into single walls one extrusion wide, lengthened or merged along the
// clipped cavity's outline so the walls of a slice meet. Whole micrometres.
#pragma once

#include <cstdint>

#include <clipper.hpp>

class CavityLevel;

// Replaces the level's walls and wall cores from its wall-line tree and its
// clipped cavity.
void computeStickySingleWallCavities(CavityLevel &level);

namespace StickyWalls {

// The walls of open outline pieces against the clipped cavity polygons: open
// walls first (the k-th core belongs to the k-th wall), then the closed loops
// among the pieces, which have no core. w and twoW are the nozzle radius and
// diameter in whole micrometres.
void computeWalls(const ClipperLib::Paths &pieces, const ClipperLib::Paths &clippedCavity, int64_t w, int64_t twoW,
                  ClipperLib::Paths &walls, ClipperLib::Paths &cores);

// The first point moved away from the first following point that differs from
// it by x, the last likewise (coordinates truncated toward zero).
void lengthen(ClipperLib::Path &path, double x);

// max * sqrt(1 + (min / max)^2) over the absolute coordinate differences
// truncated to 32 bits; 0 when both are 0.
double distance(const ClipperLib::IntPoint &a, const ClipperLib::IntPoint &b);

} // namespace StickyWalls

// Bridge lines over the empty holes of a cavity (islands that start over the
// cavity below): two interleaved sets of parallel lines, one nozzle diameter
// apart within a set, in the direction of the 36 tried whose longest lines are
// shortest. Whole micrometres.
#pragma once

#include <clipper.hpp>

namespace CavityBridges {

// The two line sets over one hole (either orientation), for the nozzle radius
// r in micrometres; both sets are appended to.
void bridgeLines(const ClipperLib::Path &hole, double r, ClipperLib::Paths &setA, ClipperLib::Paths &setB);

// Erases the first wall whose first point is a point of the hole and lays the
// bridge lines over the hole. A hole without such a wall is reported on the
// error stream and skipped; false then. The k-th core belongs to the k-th wall:
// when the erased wall has a core, that core is erased with it.
bool removeHole(const ClipperLib::Path &hole, ClipperLib::Paths &walls, ClipperLib::Paths &cores, double r,
                ClipperLib::Paths &bridgesA, ClipperLib::Paths &bridgesB);

} // namespace CavityBridges

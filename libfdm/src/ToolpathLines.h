// Straight lines across a region (grid units), as the solid, zigzag, bridge
// and ironing fills lay them, and their open pieces inside the region.
#pragma once

#include "clipper.hpp"

namespace ToolpathLines {

// Lines across the box of 'region' turned by -angle, 'step' apart and running
// 'step' past it, turned back by +angle; with 'alternate' the first line runs
// from the highest x to the lowest and each next one the other way.
ClipperLib::Paths linesAcross(const ClipperLib::Paths &region, float angle, float step, bool alternate);

// The open pieces of 'lines' inside the closed 'region'.
ClipperLib::Paths clipLines(const ClipperLib::Paths &lines, const ClipperLib::Paths &region,
                            ClipperLib::PolyFillType fill);

} // namespace ToolpathLines

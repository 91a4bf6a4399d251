// ThinWallNetwork::chainStrokes: the strokes of a thin part's network joined
// into as few lines as its branches allow, the nozzle going from the end of
// one stroke to the next along the network's middle lines, over the walls,
// without feeding. Grid units.
#pragma once

#include <vector>

#include "ThinWallNetwork.h"

namespace ThinWallNetwork {

// From the end of a stroke the line goes on to the nearest end of a stroke
// not laid yet, reached along the strokes' middle lines (their points where
// strokes meet are shared) no farther than 'limit'; the way there has width
// 0 (its ends doubled, as where a line goes over another one). A line starts
// at a free end where there is one. A loop that shares a point with another
// stroke is laid from that point round to it; other loops stay as they are.
// Without an end within 'limit' a new line starts. The result holds every
// stroke once. 'ways' are closed lines inside the part the nozzle may also go
// along between strokes (the middle of the outer perimeter of the thick part
// the strokes run on into), never laid: a stroke's end on one is one of its
// points.
std::vector<Stroke> chainStrokes(std::vector<Stroke> strokes, double limit,
                                 const std::vector<std::vector<v2d>> &ways = {});

} // namespace ThinWallNetwork

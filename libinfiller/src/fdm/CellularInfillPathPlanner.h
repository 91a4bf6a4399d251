// CellularInfillPathPlanner: joins an infiller's open paths that share end
// points into tours (out along every path and back along it), then turns the
// tours into infill paths of a toolpath node whose outward walks carry flow 0
// and return walks flow 1, so that the nozzle backtracks instead of
// travelling. Points are Clipper integer points in units of "xy_mm_per_int"
// mm; a tour point's Z is its tag: +1 outward, -1 return, 0 made by clipping.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <clipper.hpp>

#include "ToolpathNode.h"

class MetricsFDM;

namespace CellularInfillPathPlanner {

using Tour = ClipperLib::Path;
using Tours = std::vector<Tour>;
using PointKey = std::pair<ClipperLib::cInt, ClipperLib::cInt>;
// Per end point (x, then y): (is the path's last point, path index).
using EndpointMap = std::map<PointKey, std::set<std::pair<bool, size_t>>>;

// Deepest walk; the points left over start further tours.
constexpr int e_MaxDepth = 512;

// Appends the tours of 'paths' to 'tours', each started from the smallest end
// point (x, then y) not yet visited.
void buildTours(const ClipperLib::Paths &paths, Tours &tours);

// One step of the depth-first walk from 'p' into the last tour of 'tours'.
void visitTourPoint(const PointKey &p, const ClipperLib::Paths &paths, const EndpointMap &endpoints,
                    std::set<PointKey> &visited, std::vector<bool> &usedPaths, Tours &tours, int &depth);

// Appends the infill paths of 'tours' to the node, clipped by 'clip' when it
// is not empty. Runs out longer than the brush's "max_backtrack_len_mm_" are
// left to travels, except on layer 0 with "force_backtrack_" and in two-pass
// mode ("continuous_double_height_"), where both walks take half the flow and
// the return walk runs half a layer ('thickness' mm) lower.
void planPaths(const Tours &tours, const MetricsFDM &metrics, int layer, double thickness,
               const ToolpathNode::Ptr &node, int brush, const ClipperLib::Paths &clip);

} // namespace CellularInfillPathPlanner

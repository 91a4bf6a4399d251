// Path list ordering: the cost of moving the nozzle to the start of a path,
// the best entry (vertex and direction) of one path, and the greedy
// nearest-first orderings of a path list (by groups of region id and
// priority, or by dependencies). Positions in integer path units; squared
// distances as unsigned 64-bit integers.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "CurrentPos.h"
#include "DependencyRecord.h"
#include "Path.h"

class MetricsFDM;

// Where and in which direction a path is entered, and what reaching it costs.
struct PathEntry
{
  int32_t closest_rot = -1;
  bool reverse = false;
  double closest_dist = 0.0;
};

// The near-distance limit of a layer: (w * 32) * w in floats, truncated; w the
// largest nozzle width in path units.
uint64_t nearDistanceLimit(float maxNozzleWidth);

// The cost of going from one state to another: an alignment cost in [0, 1]
// for near shell, brim or hidden perimeter starts (squared distance below
// nearLimit), else the squared distance plus 1.
double transitionCost(const CurrentPos &from, const CurrentPos &to, uint64_t nearLimit);

// The cheapest entry of a path from 'from'. Fixed-seam perimeters start at
// vertex 0, open paths at either end, free-seam closed paths at any vertex.
PathEntry closestEntry(bool allowReverse, int layer, const Path &path, const CurrentPos &from, uint64_t nearLimit);

// Rotates and reverses the path so that it starts at the entry.
void applyEntry(Path &path, const PathEntry &entry);

// The print priority of a PathType word (higher is built first, printed
// earlier).
int32_t pathPriority(const MetricsFDM &metrics, int32_t type);

// (region id, priority, 0).
std::tuple<int32_t, int32_t, int32_t> pathSortKey(const MetricsFDM &metrics, const Path &path);

// The list stably sorted by pathSortKey and cut into runs of equal key.
std::vector<std::vector<Path::Ptr>> groupPaths(const MetricsFDM &metrics, const std::vector<Path::Ptr> &paths);

// Greedy nearest-first ordering of 'paths' within each group; returns the state
// at the end of the last path.
CurrentPos orderPathList(const MetricsFDM &metrics, bool allowReverse, int layer, std::vector<Path::Ptr> &paths,
                         const CurrentPos &from, uint64_t nearLimit);

// Greedy nearest-first ordering that places a path only once every path it
// waits for is placed; 'deps' (one record per path) is cleared. Paths caught
// in a dependency cycle, and those waiting for them, are reported on the error
// stream and appended by the same nearest-first choice.
void sort_dependent_paths(bool allowReverse, int layer, std::vector<Path::Ptr> &paths,
                          std::vector<DependencyRecord> &deps, const CurrentPos &from, uint64_t nearLimit);

// Whether a routed travel retracts (see RetractRule): blocked moves retract
// unless bridge to bridge or shorter than "travel_no_retract_below_length";
// free ones when longer than "travel_max_length_without_retract" at z, or
// when they lead to a perimeter starting the layer above.
bool retractRule(const MetricsFDM *metrics, int layer, double z, const std::vector<v2i> &travel, bool crossed,
                 const CurrentPos &next, const v2i &destination, int32_t previousType);

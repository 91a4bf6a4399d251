// extractPixelEdges: the boundary edges of one pixel of a tile of resolved
// fragment lists against its right and upper neighbours, filed under every
// slice whose height range they span. Heights in mm; edges on the global
// pixel-corner grid (tile origin + local pixel).
#pragma once

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Tuple.h"

#include "DexelEdge.h"
#include "DexelSweep.h"
#include "SlicingPlan.h"

#include <cstdint>
#include <vector>

// 'pixel' is tile-local, from -1 to V on both axes (V = records.resolution):
// the pixels -1 and V - 1 bound the tile against nothing, and where two tiles
// meet, an edge of one brush met from both sides cancels out. 'viewBox' is the
// tile's view box (its z range gives the depths their heights), 'tileOrigin'
// the tile's first pixel in the global grid. Height intervals that miss the
// plan's slices add nothing; those that reach past its ends are cut to it.
// Global corner coordinates must fit 16 bits (the slicer limits its grid).
void extractPixelEdges(const Cadmo::Math::Tuple<int, 2> &pixel, const Cadmo::Geometry::AAB<3, float> &viewBox,
                       const DexelRecords &records, const SlicingPlan &plan,
                       const Cadmo::Math::Tuple<int, 2> &tileOrigin, DexelSliceEdges &sliceEdges,
                       const DexelDepthRemap &remap);

// One filing of extractPixelEdges: 'edge' goes into the set of 'slice', or,
// at a border pixel, removes 'reverse' from it when it is there.
struct DexelEdgeFiling
{
  DexelEdge edge;
  DexelEdge reverse;
  int32_t slice;
  bool border;
};

// The filings extractPixelEdges would make for the pixel, in its order,
// appended to 'out' instead of applied (sliceCount: the slices of the
// DexelSliceEdges they are meant for). Pixels may be collected on several
// threads at once; applied in pixel order, their filings give what
// extractPixelEdges gives.
void collectPixelEdges(const Cadmo::Math::Tuple<int, 2> &pixel, const Cadmo::Geometry::AAB<3, float> &viewBox,
                       const DexelRecords &records, const SlicingPlan &plan,
                       const Cadmo::Math::Tuple<int, 2> &tileOrigin, uint32_t sliceCount,
                       std::vector<DexelEdgeFiling> &out, const DexelDepthRemap &remap);

// Applies one filing to the set of its slice.
void fileDexelEdge(DexelSliceEdges &sliceEdges, const DexelEdgeFiling &filing);

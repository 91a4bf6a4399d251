#include "DexelEdgeExtraction.h"

#include <algorithm>

#include "Cadmo/Errors/Assert.h"

namespace {

// Adds 'edge'; at a border pixel an edge whose reverse is already held (the
// same boundary found from the neighbouring tile) removes the reverse instead.
inline void fileEdge(DexelEdgeSet &edges, bool border, const DexelEdge &edge, const DexelEdge &reverse)
{
  if (border) {
    const auto it = edges.find(reverse);
    if (it != edges.end()) {
      edges.erase(it);
      return;
    }
  }
  edges.insert(edge);
}

// The pixel's edges, handed to file(slice, border, edge, reverse) in order.
template <class File>
void pixelEdges(const Cadmo::Math::Tuple<int, 2> &pixel, const Cadmo::Geometry::AAB<3, float> &viewBox,
                const DexelRecords &records, const SlicingPlan &plan, const Cadmo::Math::Tuple<int, 2> &tileOrigin,
                uint32_t sliceCount, const DexelDepthRemap &remap, File &&file)
{
  const int32_t v = records.resolution;
  const int32_t x = pixel[0];
  const int32_t y = pixel[1];
  const bool border = x < 0 || y < 0 || x == v - 1 || y == v - 1;

  static const Cadmo::Math::Tuple<int, 2> offsets[3] = {
      Cadmo::Math::Tuple<int, 2>(0, 0), Cadmo::Math::Tuple<int, 2>(1, 0), Cadmo::Math::Tuple<int, 2>(0, 1)};
  DexelSweep sweep;
  sweep.start(records, pixel, offsets, remap);
  if (!sweep.active()) {
    return;
  }

  // Depth d lies at z = top - d * (top - bottom) / 2^24.
  const double top = viewBox.maxs[2];
  const double unit = (double(viewBox.maxs[2]) - double(viewBox.mins[2])) / double(1u << 24);
  const auto height = [&](uint32_t d) { return top - double(d) * unit; };

  const int numSlices = plan.numSlices();
  CADMO_ASSERT(uint32_t(numSlices) <= sliceCount);
  (void)sliceCount;
  // Corner coordinates, truncated to the 16 bits of an edge.
  const int16_t x0 = int16_t(tileOrigin[0] + x);
  const int16_t y0 = int16_t(tileOrigin[1] + y);
  const int16_t x1 = int16_t(tileOrigin[0] + x + 1);
  const int16_t y1 = int16_t(tileOrigin[1] + y + 1);

  int32_t h = 256; // the pixel, its right and its upper neighbour
  int32_t m = 256;
  int32_t o = 256;
  double t = height(1u << 24);
  while (sweep.active()) {
    const double u = height(sweep.sweep_depth);
    if (h != m || h != o) {
      auto [first, last] = plan.getSliceRange(t, u);
      // Material outside the plan (below its first or above its last slice)
      // has no slice to bound: skip it; cut ranges that reach past the ends.
      if (first <= last && last >= 0 && first <= numSlices - 1) {
        first = std::max(first, 0);
        last = std::min(last, numSlices - 1);
        for (int s = first; s <= last; ++s) {
          if (h != m && m != 256) {
            file(s, border, DexelEdge{x1, y1, e_DexelSouth, int16_t(m)}, DexelEdge{x1, y0, e_DexelNorth, int16_t(m)});
          }
          if (h != m && h != 256) {
            file(s, border, DexelEdge{x1, y0, e_DexelNorth, int16_t(h)}, DexelEdge{x1, y1, e_DexelSouth, int16_t(h)});
          }
          if (h != o && o != 256) {
            file(s, border, DexelEdge{x0, y1, e_DexelEast, int16_t(o)}, DexelEdge{x1, y1, e_DexelWest, int16_t(o)});
          }
          if (h != o && h != 256) {
            file(s, border, DexelEdge{x1, y1, e_DexelWest, int16_t(h)}, DexelEdge{x0, y1, e_DexelEast, int16_t(h)});
          }
        }
      }
    }
    h = sweep.labels[0];
    m = sweep.labels[1];
    o = sweep.labels[2];
    sweep.advance(records);
    t = u;
  }
}

} // namespace

void extractPixelEdges(const Cadmo::Math::Tuple<int, 2> &pixel, const Cadmo::Geometry::AAB<3, float> &viewBox,
                       const DexelRecords &records, const SlicingPlan &plan,
                       const Cadmo::Math::Tuple<int, 2> &tileOrigin, DexelSliceEdges &sliceEdges,
                       const DexelDepthRemap &remap)
{
  pixelEdges(pixel, viewBox, records, plan, tileOrigin, sliceEdges.size(), remap,
             [&](int slice, bool border, const DexelEdge &edge, const DexelEdge &reverse) {
               fileEdge(sliceEdges[slice], border, edge, reverse);
             });
}

void collectPixelEdges(const Cadmo::Math::Tuple<int, 2> &pixel, const Cadmo::Geometry::AAB<3, float> &viewBox,
                       const DexelRecords &records, const SlicingPlan &plan,
                       const Cadmo::Math::Tuple<int, 2> &tileOrigin, uint32_t sliceCount,
                       std::vector<DexelEdgeFiling> &out, const DexelDepthRemap &remap)
{
  pixelEdges(pixel, viewBox, records, plan, tileOrigin, sliceCount, remap,
             [&](int slice, bool border, const DexelEdge &edge, const DexelEdge &reverse) {
               out.push_back(DexelEdgeFiling{edge, reverse, int32_t(slice), border});
             });
}

void fileDexelEdge(DexelSliceEdges &sliceEdges, const DexelEdgeFiling &filing)
{
  fileEdge(sliceEdges[uint32_t(filing.slice)], filing.border, filing.edge, filing.reverse);
}

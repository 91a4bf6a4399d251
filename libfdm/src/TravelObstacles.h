// TravelObstacles: what the travels of one layer go around, in integer path
// units: set 0 the simplified perimeters, set 1 those offset inwards by 0.75
// nozzle widths, set 2 outwards by 2 widths, set 3 the top covers to avoid,
// and a segment tree over every edge of the four sets, each edge tagged with
// its (set, polygon, first vertex) packed into the data pointer, with a grid
// of cells for its first-hit queries. Beside them, when known, the layer's
// printed matter (the part and the footprints of its supports, brim, shield
// and raft) tells the travels over it from those over open air. The bed,
// when known, holds every point a detour adds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <clipper.hpp>

#include "MatterRegion.h"
#include "PrintBed.h"
#include "geometry/SegmentTree.h"

struct TravelObstacles
{
  ClipperLib::Paths sets[4];
  SegmentTree tree;
  // The bed the detours keep on (unknown: anywhere).
  PrintBed bed;
  // The printed matter of the layer, united; unknown when null.
  std::shared_ptr<const MatterRegion> matter;
  // True when the polyline starts inside the matter and none of its segments
  // meets the matter's outline (a touch counts as leaving it).
  bool staysOverMatter(const std::vector<v2i> &route) const;
  // The length of the polyline that lies outside 'region' (its edges count
  // as inside), in path units.
  static double lengthOutside(const std::vector<v2i> &route, const ClipperLib::Paths &region);
  // The part, the middle half width of the lines printed off it and the area
  // the supports stand under, when there are such lines: what the hops
  // between supports are measured by.
  ClipperLib::Paths hopMatter;

  // The (set, polygon, vertex) of an edge packed into its data, and back.
  static void *pack(int32_t set, int32_t polygon, int32_t vertex)
  {
    const uint64_t v = (uint64_t(uint32_t(set)) << 62) | (uint64_t(uint32_t(polygon) & 0x3fffffffu) << 32) |
                       uint64_t(uint32_t(vertex));
    return reinterpret_cast<void *>(uintptr_t(v + 1));
  }
  static void unpack(void *data, int32_t &set, int32_t &polygon, int32_t &vertex)
  {
    const uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(data)) - 1;
    set = int32_t(v >> 62);
    polygon = int32_t((v >> 32) & 0x3fffffffu);
    vertex = int32_t(uint32_t(v));
  }
  // The vertices of the four sets numbered one after the other, polygon by
  // polygon: the number of polygon p of set s's first vertex, and the count
  // of all of them. The detour search keeps its costs by these numbers.
  std::vector<uint32_t> firstVertex[4];
  uint32_t vertexCount = 0;
  uint32_t vertexNumber(int32_t set, int32_t polygon, int32_t vertex) const
  {
    return firstVertex[set][size_t(polygon)] + uint32_t(vertex);
  }

  // Adds every edge of the sets to the tree (closing edges included), and
  // numbers the vertices.
  void buildTree()
  {
    vertexCount = 0;
    for (int32_t s = 0; s < 4; ++s) {
      firstVertex[s].assign(sets[s].size(), 0);
      for (size_t p = 0; p < sets[s].size(); ++p) {
        const ClipperLib::Path &poly = sets[s][p];
        const size_t n = poly.size();
        firstVertex[s][p] = vertexCount;
        vertexCount += uint32_t(n);
        for (size_t i = 0; i < n; ++i) {
          const ClipperLib::IntPoint &a = poly[i];
          const ClipperLib::IntPoint &b = poly[(i + 1) % n];
          tree.insert(v2i(int32_t(a.X), int32_t(a.Y)), v2i(int32_t(b.X), int32_t(b.Y)),
                      pack(s, int32_t(p), int32_t(i)));
        }
      }
    }
    // The detour search asks the first hit along a probe many times a layer.
    tree.buildCellIndex();
  }
};

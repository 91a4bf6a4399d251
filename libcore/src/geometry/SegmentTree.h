// SegmentTree: a dynamic, height-balanced bounding-box hierarchy over 2D
// segments with integer end points (slice units), for nearest-segment and
// first-hit queries. Segments are only ever added; each may carry an opaque
// data pointer that the queries hand back.
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <clipper.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class SegmentTree
{
public:
  struct Node
  {
    int32_t box[4];    // min x, min y, max x, max y (inclusive)
    v2i a, b;          // the segment (leaves only)
    void *data;        // the caller's tag (leaves only)
    int32_t child1;    // -1 for a leaf
    int32_t child2;    // -1 for a leaf
    int32_t parent;    // -1 for the root
    int32_t height;    // 0 for a leaf
    bool isLeaf() const { return child1 == -1; }
  };

  // Called with a segment's data; true skips the segment.
  using Filter = std::function<bool(void *)>;
  // Called with a segment's data and its distance; returns the factor (>= 0)
  // the distance is multiplied by.
  using Weight = std::function<double(void *, double)>;
  // Called with a segment's data; false skips the segment.
  using Accept = bool (*)(void *);

  SegmentTree() = default;

  // Adds the segment a-b carrying 'data'.
  void insert(const v2i &a, const v2i &b, void *data = nullptr);
  // Adds every edge of each closed contour (the last point joins the first),
  // without data.
  void insertContours(const ClipperLib::Paths &contours);

  // True while no segment is stored.
  bool empty() const { return m_Root == -1; }
  int numSegments() const { return (int(m_Nodes.size()) + 1) / 2; }

  // The point of the stored segments nearest to p. 'distance' is set to the
  // largest double first and receives the (weighted) distance of the best
  // segment; 'closest' and '*data' are only written when a segment is found.
  // With a weight, every segment's distance is multiplied by its weight
  // before comparing. 'minWeight' is a lower bound of every factor the weight
  // returns: a weighted query then skips the boxes that cannot hold a nearer
  // segment (0: every segment is visited); the result is the same.
  v2d findClosest(const v2i &p, v2d &closest, double &distance, void **data = nullptr,
                  const Filter &filter = nullptr, const Weight &weight = nullptr, double minWeight = 0.0) const;

  // Where the segment A-B first meets a stored segment, walking from A: true
  // with 'point' (and '*data') of the nearest hit. A stored segment counts
  // where it crosses A-B, where its first end lies on A-B, and at the ends of
  // a collinear overlap inside A-B; a touch by its second end or by an end of
  // A-B inside it does not. Segments whose data equals 'excluded' or that
  // 'accept' refuses are skipped.
  bool firstIntersection(const v2i &A, const v2i &B, v2d &point, void **data = nullptr,
                         std::optional<void *> excluded = std::nullopt, Accept accept = nullptr) const;

  // True when the segment A-B crosses or touches a stored segment (touching
  // at any end, of either segment, counts; so does a collinear overlap).
  // 'point' receives the common point nearest to A. When 'data' is given,
  // segments carrying *data are skipped and *data receives the hit's data.
  // Segments for which 'filter' returns true are skipped. A = B gives false.
  bool hasClosest(const v2i &A, const v2i &B, v2d &point, void **data = nullptr,
                  const Filter &filter = nullptr) const;

  // Lays a grid of square cells over the stored segments, each cell listing
  // the segments whose box, grown by one unit, meets it. The first-hit
  // queries (firstIntersection, hasClosest) then walk the cells along the
  // query from its start and stop past their nearest hit, instead of walking
  // the tree; the answers are the same, ties included. For a tree filled
  // once and then asked many first-hit queries; an insert drops the grid.
  void buildCellIndex();
  // Whether the grid is laid: buildCellIndex lays none when the segments'
  // boxes would fill its cells many times over (long slanted segments).
  bool hasCellIndex() const { return m_Cells.nx != 0; }

  // The point of the segment a-b nearest to p.
  static v2d closestPointOnSegment(const v2i &p, const v2i &a, const v2i &b);

  int root() const { return m_Root; }
  const std::vector<Node> &nodes() const { return m_Nodes; }

private:
  // The grid of buildCellIndex: cells of 'cell' units a side from (x0, y0),
  // nx by ny; the segments (node indices) listed in cell c are
  // leaves[first[c]] .. leaves[first[c + 1] - 1]; rank[node] is a leaf's
  // place in the walk that settles equally near hits.
  struct CellIndex
  {
    int64_t x0 = 0, y0 = 0, cell = 1, nx = 0, ny = 0;
    std::vector<uint32_t> first;
    std::vector<int32_t> leaves;
    std::vector<uint32_t> rank;
  };

  // The nearest hit from A along A-B, by the grid when there is one, else
  // by the tree; 'hit' (leaf, point) tests one segment.
  template <class Hit>
  bool nearestHit(const v2i &A, const v2i &B, const Hit &hit, v2d &point, void **data) const;
  template <class Hit>
  bool nearestHitInCells(const v2i &A, const v2i &B, const Hit &hit, v2d &point, void **data) const;

  void insertLeaf(int leaf);
  int balance(int a);
  // Rotates child 'slot' (1 or 2) of node a up into a's place; returns it.
  int rotateUp(int a, int slot);

  int32_t m_Root = -1;
  std::vector<Node> m_Nodes;
  CellIndex m_Cells;
};

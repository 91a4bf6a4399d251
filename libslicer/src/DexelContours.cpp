/*
 * Joins the directed edges of a slice into closed contours. buildSliceContours takes an edge from
 * the set, looks for one that continues at its end corner, and repeats this until it is back at
 * the start; where none continues, findBridgeChain searches for the shortest way to an unused
 * edge. The edge set is shared by both and used up on the way, since an edge is erased when it
 * joins a contour. The counts gathered in ContourStats then go to reportDexelSlice.
 */
#include "DexelContours.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <queue>
#include <tuple>
#include <utility>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/System/Console.h"

namespace {

using Corner = Cadmo::Math::Tuple<int, 2>;
using CornerKey = std::pair<int, int>;

// The edge of the candidate direction j (0 back, 1 left, 2 straight, 3 right)
// after an edge of direction 'dir'.
inline int16_t turnDirection(int dir, int j)
{
  // Two places on in the cycle of directions is the reverse, so j = 0 turns back, and j = 2 adds
  // four and arrives at dir again.
  return dexelDirectionCode(dexelDirectionIndex(dir) + 2 + j);
}

inline DexelEdge edgeAt(const Corner &c, int16_t dir, int brush)
{
  return DexelEdge{int16_t(c[0]), int16_t(c[1]), dir, int16_t(brush)};
}

} // namespace

// A cheapest-first search from the end corner of 'last', where each step costs 1. On success the
// chain starts with 'last' itself and ends at a corner from which an unused edge of the brush
// leaves; on failure it is empty.
bool findBridgeChain(int maxCost, const DexelEdge &last, const DexelEdgeSet &edges, int brush,
                     std::vector<DexelEdge> &chain)
{
  const Corner p(last.x, last.y);
  const Corner q = stepCorner(last.dir, p);
  const DexelEdge none{-1, -1, -1, -1};

  std::map<CornerKey, int> cost;
  std::map<CornerKey, DexelEdge> visited_preds;
  cost[{q[0], q[1]}] = 0;
  // At cost 0 the start corner cannot be reached more cheaply, so its predecessor stays 'none',
  // the mark that ends the walk back.
  cost[{p[0], p[1]}] = 0;
  visited_preds[{q[0], q[1]}] = last;
  visited_preds[{p[0], p[1]}] = none;
  using Entry = std::tuple<int, int, int>; // cost, x, y
  // Entries of equal cost come out by smaller x, then smaller y, so the same edges give the same
  // bridge.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  heap.emplace(0, q[0], q[1]);
  chain.clear();

  while (!heap.empty()) {
    const auto [c, cx, cy] = heap.top();
    heap.pop();
    const auto known = cost.find({cx, cy});
    CADMO_ASSERT(known != cost.end());
    if (c > known->second) {
      continue;
    }
    const Corner corner(cx, cy);
    const int d = visited_preds.at({cx, cy}).dir;
    for (int j = 0; j < 4; ++j) {
      const int16_t k = turnDirection(d, j);
      if (edges.count(edgeAt(corner, k, brush)) != 0) {
        // Walk the predecessors back to the start.
        CornerKey at{cx, cy};
        while (true) {
          const auto P = visited_preds.find(at);
          CADMO_ASSERT(P != visited_preds.end());
          if (P->second == none) {
            break;
          }
          chain.push_back(P->second);
          at = {P->second.x, P->second.y};
        }
        std::reverse(chain.begin(), chain.end());
        return true;
      }
      const Corner n = stepCorner(k, corner);
      const auto it = cost.find({n[0], n[1]});
      if (it == cost.end() || c + 1 < it->second) {
        cost[{n[0], n[1]}] = c + 1;
        visited_preds[{n[0], n[1]}] = edgeAt(corner, k, brush);
        heap.emplace(c + 1, n[0], n[1]);
      }
    }
    // Tested after the corner's own edges have been looked up: with maxCost 16, a corner 17 steps
    // away can still end the search with success.
    if (c > maxCost) {
      return false;
    }
  }
  return false;
}

void buildSliceContours(int slice, DexelSliceEdges &sliceEdges,
                        Cadmo::Memory::Array::Array<std::vector<SliceContour>> &contours, ContourStats &stats)
{
  CADMO_ASSERT(!sliceEdges.empty());
  DexelEdgeSet &edges = sliceEdges[slice];
  std::vector<SliceContour> &out = contours[slice];

  while (!edges.empty()) {
    const DexelEdge first = *edges.begin();
    edges.erase(edges.begin());
    out.push_back(SliceContour());
    SliceContour &contour = out.back();
    contour.brush = first.brush;
    contour.points.emplace_back(first.x, first.y);
    const Corner start(first.x, first.y);
    DexelEdge cur = first;

    while (true) {
      const Corner p = stepCorner(cur.dir, Corner(cur.x, cur.y));
      contour.points.push_back(p);
      bool found = false;
      for (int j = 0; j < 4 && !found; ++j) {
        const auto it = edges.find(edgeAt(p, turnDirection(cur.dir, j), first.brush));
        if (it != edges.end()) {
          cur = *it;
          edges.erase(it);
          found = true;
        }
      }
      if (found) {
        continue;
      }
      // Reaching the start closes the contour only when no unused edge leaves it; otherwise the
      // walk goes on through that corner. A closed contour therefore repeats its first point at
      // the end.
      if (p == start) {
        break; // closed
      }
      // A broken chain: bridge it to the nearest continuation, which may be
      // the contour's own first edge.
      edges.insert(first);
      std::vector<DexelEdge> chain;
      const bool bridged = findBridgeChain(16, cur, edges, first.brush, chain);
      edges.erase(first);
      if (!bridged) {
        // The length is read before pop_back destroys the contour. Its edges stay erased, so the
        // outer loop does not start on them again.
        ++stats.num_dropped;
        stats.max_dropped_length = std::max(stats.max_dropped_length, int32_t(contour.points.size()));
        out.pop_back();
        break;
      }
      CADMO_ASSERT(!chain.empty());
      // Each chain edge adds its start corner; the end corner of the last one is added when the
      // loop steps on from cur.
      for (const DexelEdge &e : chain) {
        contour.points.emplace_back(e.x, e.y);
      }
      cur = chain.back();
      ++stats.num_recovered;
    }
  }
}

void contourDexelSlice(int slice, DexelSliceEdges &sliceEdges,
                       Cadmo::Memory::Array::Array<std::vector<SliceContour>> &contours, std::string &warnings)
{
  ContourStats stats;
  buildSliceContours(slice, sliceEdges, contours, stats);
  reportDexelSlice(slice, stats, warnings);
}

// Recoveries print one line each on the error stream but add a single summed line to the warnings;
// slice 7 appears as 0007 in the first and as 7 in the second. Zero counts add nothing.
void reportDexelSlice(int slice, const ContourStats &stats, std::string &warnings)
{
  if (stats.num_recovered > 0) {
    char number[16];
    std::snprintf(number, sizeof(number), "%04d", slice);
    for (int32_t k = 0; k < stats.num_recovered; ++k) {
      std::cerr << Cadmo::System::Console::magenta << "[" << number << "] WARNING: recovered from topology error."
                << Cadmo::System::Console::white << std::endl;
    }
  }
  if (stats.num_dropped > 0) {
    warnings += "[slice " + std::to_string(slice) + "] " + std::to_string(stats.num_dropped) +
                " dropped contour(s) (length:" + std::to_string(stats.max_dropped_length) + ")\n";
  }
  if (stats.num_recovered > 0) {
    warnings += "[slice " + std::to_string(slice) + "] " + "recovered from " + std::to_string(stats.num_recovered) +
                " topology error(s)\n";
  }
}

#include "TriangleMeshMending.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

using Point = std::array<float, 2>;
using Loop = std::vector<Point>;

// The cuts kept, as a graph whose nodes are the edges they pass through.
struct CutGraph
{
  std::vector<int> from, to; // node of the cut's 'in' and 'out' edges
  std::vector<Point> a, b;   // the points there
  std::vector<std::vector<int>> leaving, entering;
  std::vector<char> used;
};

// The next unused cut at 'node': one that leaves it (taken along its order)
// or one that enters it (taken against it), the kind 'preferLeaving' names
// first. {-1, false} when none is left.
std::pair<int, bool> nextCut(const CutGraph &g, int node, bool preferLeaving)
{
  for (int pass = 0; pass < 2; ++pass) {
    const bool leaving = pass == 0 ? preferLeaving : !preferLeaving;
    for (int c : leaving ? g.leaving[size_t(node)] : g.entering[size_t(node)]) {
      if (!g.used[size_t(c)]) {
        return {c, leaving};
      }
    }
  }
  return {-1, false};
}

double distance2(const Point &p, const Point &q)
{
  const double dx = double(p[0]) - double(q[0]);
  const double dy = double(p[1]) - double(q[1]);
  return dx * dx + dy * dy;
}

void appendPoint(Loop &loop, const Point &p)
{
  if (loop.empty() || loop.back() != p) {
    loop.push_back(p);
  }
}

// The loop without a last point equal to its first; kept when it has at
// least three points.
void emit(Loop loop, std::vector<Loop> &out)
{
  while (loop.size() > 1 && loop.back() == loop.front()) {
    loop.pop_back();
  }
  if (loop.size() >= 3) {
    out.push_back(std::move(loop));
  }
}

} // namespace

std::vector<std::vector<std::array<float, 2>>> mendSliceCuts(const std::vector<TriangleMeshCut> &cuts,
                                                             TriangleMeshMendStats &stats)
{
  // Cuts through the same two edges: as many as their net count along one
  // way are kept, so that every edge is left as often as it is entered
  // where it was before (pieces that touch along a face stay closed).
  struct Pair
  {
    int first = -1;
    std::vector<int> forward;  // from the smaller edge to the larger
    std::vector<int> backward; // the other way
  };
  std::map<std::pair<TriangleMeshEdgeKey, TriangleMeshEdgeKey>, Pair> pairs;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const TriangleMeshCut &c = cuts[i];
    const bool forward = c.in < c.out;
    Pair &p = pairs[forward ? std::make_pair(c.in, c.out) : std::make_pair(c.out, c.in)];
    if (p.first < 0) {
      p.first = int(i);
    }
    (forward ? p.forward : p.backward).push_back(int(i));
  }
  std::vector<std::pair<int, int>> kept; // (first index of the pair, cut kept)
  for (const auto &[key, p] : pairs) {
    (void)key;
    const std::vector<int> &more = p.forward.size() >= p.backward.size() ? p.forward : p.backward;
    const size_t net = std::max(p.forward.size(), p.backward.size()) - std::min(p.forward.size(), p.backward.size());
    stats.cancelled += p.forward.size() + p.backward.size() - net;
    for (size_t k = 0; k < net; ++k) {
      kept.emplace_back(p.first, more[k]);
    }
  }
  std::sort(kept.begin(), kept.end());

  CutGraph g;
  std::map<TriangleMeshEdgeKey, int> nodes;
  const auto node = [&](const TriangleMeshEdgeKey &k) {
    const auto [it, added] = nodes.emplace(k, int(nodes.size()));
    if (added) {
      g.leaving.emplace_back();
      g.entering.emplace_back();
    }
    return it->second;
  };
  for (const auto &[first, i] : kept) {
    (void)first;
    const TriangleMeshCut &c = cuts[size_t(i)];
    const int k = int(g.from.size());
    g.from.push_back(node(c.in));
    g.to.push_back(node(c.out));
    g.a.push_back(Point{c.inX, c.inY});
    g.b.push_back(Point{c.outX, c.outY});
    g.leaving[size_t(g.from.back())].push_back(k);
    g.entering[size_t(g.to.back())].push_back(k);
  }
  g.used.assign(g.from.size(), 0);

  std::vector<Loop> loops;
  std::vector<Loop> open;
  for (size_t c0 = 0; c0 < g.from.size(); ++c0) {
    if (g.used[c0]) {
      continue;
    }
    g.used[c0] = 1;
    const int start = g.from[c0];
    int end = g.to[c0];
    size_t along = 1;
    size_t against = 0;
    Loop chain = {g.a[c0], g.b[c0]};
    bool closed = false;
    // Onwards from the cut's end.
    bool preferLeaving = true;
    for (;;) {
      if (end == start) {
        closed = true;
        break;
      }
      const auto [c, leaving] = nextCut(g, end, preferLeaving);
      if (c < 0) {
        break;
      }
      g.used[size_t(c)] = 1;
      chain.push_back(leaving ? g.b[size_t(c)] : g.a[size_t(c)]);
      end = leaving ? g.to[size_t(c)] : g.from[size_t(c)];
      (leaving ? along : against) += 1;
      preferLeaving = leaving;
    }
    if (!closed) {
      // Back from the cut's start: cuts that enter it go along the chain.
      Loop front;
      int at = start;
      preferLeaving = false;
      for (;;) {
        if (at == end) {
          closed = true;
          break;
        }
        const auto [c, leaving] = nextCut(g, at, preferLeaving);
        if (c < 0) {
          break;
        }
        g.used[size_t(c)] = 1;
        front.push_back(leaving ? g.b[size_t(c)] : g.a[size_t(c)]);
        at = leaving ? g.to[size_t(c)] : g.from[size_t(c)];
        (leaving ? against : along) += 1;
        preferLeaving = leaving;
      }
      std::reverse(front.begin(), front.end());
      front.insert(front.end(), chain.begin(), chain.end());
      chain = std::move(front);
    }
    if (against > along) {
      std::reverse(chain.begin(), chain.end());
    }
    stats.turned += std::min(along, against);
    if (closed) {
      emit(std::move(chain), loops);
    } else {
      open.push_back(std::move(chain));
    }
  }

  // Open chains: each end joined to the nearest start still free, the
  // chain's own start ending it.
  std::vector<char> taken(open.size(), 0);
  for (size_t i = 0; i < open.size(); ++i) {
    if (taken[i]) {
      continue;
    }
    taken[i] = 1;
    Loop loop = std::move(open[i]);
    for (;;) {
      double best = distance2(loop.back(), loop.front());
      size_t next = open.size();
      for (size_t j = 0; j < open.size(); ++j) {
        if (!taken[j]) {
          const double d = distance2(loop.back(), open[j].front());
          if (d < best) {
            best = d;
            next = j;
          }
        }
      }
      if (next == open.size()) {
        break;
      }
      taken[next] = 1;
      for (const Point &p : open[next]) {
        appendPoint(loop, p);
      }
    }
    ++stats.closed;
    emit(std::move(loop), loops);
  }
  return loops;
}

#include "TriangleMeshMending.h"

#include "TriangleMeshFlatIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

using Point = std::array<float, 2>;
using Loop = std::vector<Point>;

// The most chains that end or start off every hole's boundary in one slice
// (edges of three triangles) that are paired nearest first; past it each
// such chain closes on itself.
constexpr size_t k_MostStrayEnds = 64;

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

double distance2(const Point &p, const Point &q)
{
  const double dx = double(p[0]) - double(q[0]);
  const double dy = double(p[1]) - double(q[1]);
  return dx * dx + dy * dy;
}

// An edge of a piece.
using EdgeOf = std::array<uint64_t, 2>;

struct Chain
{
  Loop points;
  EdgeOf first{}; // the edge it enters through
  EdgeOf last{};  // the edge it leaves through
  bool closed = false;
};

// An end or a start of an open chain on a hole.
struct Ending
{
  int32_t hole; // -1: on no hole's boundary
  int32_t chain;
  bool isEnd;
  Point at;
  double along = 0.0;
};

// Pairs the ends with the starts of one hole's endings: ordered along the
// line where the plane crosses its cap, neighbours of the two kinds joined;
// what is left, nearest first.
void pairOnHole(std::vector<Ending> &group, float dx, float dy, std::vector<int32_t> &next, size_t &joined)
{
  if (dx == 0.0f && dy == 0.0f) {
    // A level cap: along the axis the endings spread over most.
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    for (const Ending &e : group) {
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], double(e.at[size_t(a)]));
        hi[a] = std::max(hi[a], double(e.at[size_t(a)]));
      }
    }
    (hi[0] - lo[0] >= hi[1] - lo[1] ? dx : dy) = 1.0f;
  }
  for (Ending &e : group) {
    e.along = double(e.at[0]) * double(dx) + double(e.at[1]) * double(dy);
  }
  std::sort(group.begin(), group.end(), [](const Ending &a, const Ending &b) {
    if (a.along != b.along) {
      return a.along < b.along;
    }
    return a.chain != b.chain ? a.chain < b.chain : a.isEnd < b.isEnd;
  });
  std::vector<const Ending *> left;
  const Ending *pending = nullptr;
  for (const Ending &e : group) {
    if (pending != nullptr && pending->isEnd != e.isEnd) {
      const Ending &end = pending->isEnd ? *pending : e;
      const Ending &start = pending->isEnd ? e : *pending;
      next[size_t(end.chain)] = start.chain;
      ++joined;
      pending = nullptr;
    } else {
      if (pending != nullptr) {
        left.push_back(pending);
      }
      pending = &e;
    }
  }
  if (pending != nullptr) {
    left.push_back(pending);
  }
  if (left.size() > k_MostStrayEnds) {
    return;
  }
  std::vector<char> taken(left.size(), 0);
  for (size_t i = 0; i < left.size(); ++i) {
    if (!left[i]->isEnd) {
      continue;
    }
    size_t best = left.size();
    double bestD = HUGE_VAL;
    for (size_t j = 0; j < left.size(); ++j) {
      if (!taken[j] && !left[j]->isEnd) {
        const double d = distance2(left[i]->at, left[j]->at);
        if (d < bestD) {
          bestD = d;
          best = j;
        }
      }
    }
    if (best < left.size()) {
      taken[best] = 1;
      next[size_t(left[i]->chain)] = left[best]->chain;
      ++joined;
    }
  }
}

} // namespace

std::vector<std::vector<std::array<float, 2>>> mendSliceCuts(const std::vector<TriangleMeshCut> &cuts,
                                                             const TriangleMeshPieces &pieces,
                                                             TriangleMeshMendStats &stats)
{
  const size_t n = cuts.size();
  // The cuts entering through each edge, in order; the edges cuts leave by.
  TriangleMeshFlatIndex<EdgeOf> entering;
  TriangleMeshFlatIndex<EdgeOf> leaving;
  const auto in = [&](size_t i) { return EdgeOf{cuts[i].in, uint64_t(cuts[i].piece)}; };
  const auto out = [&](size_t i) { return EdgeOf{cuts[i].out, uint64_t(cuts[i].piece)}; };
  entering.reserve(n);
  leaving.reserve(n);
  std::vector<int32_t> head;
  std::vector<int32_t> tail;
  std::vector<int32_t> after(n, -1);
  for (size_t i = 0; i < n; ++i) {
    int32_t id = entering.insert(in(i));
    if (id < 0) {
      id = int32_t(head.size());
      head.push_back(int32_t(i));
      tail.push_back(int32_t(i));
    } else {
      after[size_t(tail[size_t(id)])] = int32_t(i);
      tail[size_t(id)] = int32_t(i);
    }
    leaving.insert(out(i));
  }
  std::vector<char> used(n, 0);
  // The first unused cut entering through 'edge', or -1.
  const auto take = [&](const EdgeOf &edge) -> int32_t {
    const int32_t id = entering.find(edge);
    if (id < 0) {
      return -1;
    }
    int32_t &h = head[size_t(id)];
    while (h >= 0 && used[size_t(h)]) {
      h = after[size_t(h)];
    }
    return h;
  };

  std::vector<Chain> chains;
  const auto follow = [&](size_t i) {
    Chain c;
    c.first = in(i);
    size_t cur = i;
    for (;;) {
      used[cur] = 1;
      appendPoint(c.points, Point{cuts[cur].inX, cuts[cur].inY});
      if (out(cur) == c.first) {
        c.closed = true;
        break;
      }
      const int32_t nx = take(out(cur));
      if (nx < 0) {
        c.last = out(cur);
        appendPoint(c.points, Point{cuts[cur].outX, cuts[cur].outY});
        break;
      }
      cur = size_t(nx);
    }
    chains.push_back(std::move(c));
  };
  // Chains that start on an open edge first (no cut leaves through it),
  // then the rest.
  for (size_t i = 0; i < n; ++i) {
    if (!used[i] && leaving.find(in(i)) < 0) {
      follow(i);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (!used[i]) {
      follow(i);
    }
  }

  if (pieces.cappedHoles > 0) {
    // A hole capped by triangles of its own is crossed along its cap: the
    // plane enters the cap through its rim and leaves it through its rim.
    size_t entries = 0;
    for (const TriangleMeshCut &c : cuts) {
      const int32_t h = pieces.holeOf(c.in, c.piece);
      entries += h >= 0 && pieces.holes[size_t(h)].capped ? 1 : 0;
    }
    stats.closed += (entries + 1) / 2;
  }

  std::vector<Loop> loops;
  std::vector<Ending> endings;
  std::vector<int32_t> openChains;
  for (size_t k = 0; k < chains.size(); ++k) {
    Chain &c = chains[k];
    if (c.closed) {
      emit(std::move(c.points), loops);
      continue;
    }
    openChains.push_back(int32_t(k));
    endings.push_back(Ending{pieces.holeOf(c.first[0], int32_t(c.first[1])), int32_t(k), false, c.points.front()});
    endings.push_back(Ending{pieces.holeOf(c.last[0], int32_t(c.last[1])), int32_t(k), true, c.points.back()});
  }
  if (openChains.empty()) {
    return loops;
  }
  // The endings by hole (those on none together), each hole paired alone.
  std::sort(endings.begin(), endings.end(), [](const Ending &a, const Ending &b) {
    if (a.hole != b.hole) {
      return a.hole < b.hole;
    }
    return a.chain != b.chain ? a.chain < b.chain : a.isEnd < b.isEnd;
  });
  std::vector<int32_t> next(chains.size(), -1);
  std::vector<Ending> group;
  for (size_t i = 0; i < endings.size();) {
    size_t j = i;
    while (j < endings.size() && endings[j].hole == endings[i].hole) {
      ++j;
    }
    group.assign(endings.begin() + std::ptrdiff_t(i), endings.begin() + std::ptrdiff_t(j));
    const int32_t h = endings[i].hole;
    const float dx = h >= 0 ? pieces.holes[size_t(h)].dx : 0.0f;
    const float dy = h >= 0 ? pieces.holes[size_t(h)].dy : 0.0f;
    pairOnHole(group, dx, dy, next, stats.closed);
    i = j;
  }
  // The loops: from the chains no other joins, then around the rings left.
  std::vector<char> joinedTo(chains.size(), 0);
  for (int32_t k : openChains) {
    if (next[size_t(k)] >= 0) {
      joinedTo[size_t(next[size_t(k)])] = 1;
    }
  }
  std::vector<char> done(chains.size(), 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t k : openChains) {
      if (done[size_t(k)] || (pass == 0 && joinedTo[size_t(k)])) {
        continue;
      }
      Loop loop;
      int32_t cur = k;
      for (;;) {
        done[size_t(cur)] = 1;
        for (const Point &p : chains[size_t(cur)].points) {
          appendPoint(loop, p);
        }
        const int32_t nx = next[size_t(cur)];
        if (nx < 0) {
          ++stats.unpaired;
          break;
        }
        if (nx == k || done[size_t(nx)]) {
          break;
        }
        cur = nx;
      }
      emit(std::move(loop), loops);
    }
  }
  return loops;
}

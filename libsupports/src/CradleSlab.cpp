#include "CradleSlab.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Geometry/Distance.h"
#include "SlicerThreads.h"

namespace {

// Bands searched by one task, and the least bands worth a thread of their own.
constexpr size_t k_BandsPerTask = 64;
constexpr size_t k_BandsPerThread = 256;
// A task moves its band on to a start at most this many positions further
// (dropping the points passed, adding those come within reach) rather than
// gathering and ordering the band anew.
constexpr uint32_t k_MostMoved = 32;

v2i truncated(const v3f &p) { return v2i(int(std::trunc(p.x())), int(std::trunc(p.y()))); }

// Orders the points i and j by coordinate c, then by (x, y, slice).
bool before(const std::vector<float> &c, const std::vector<OverhangPoint> &points, uint32_t i, uint32_t j)
{
  if (c[i] != c[j]) {
    return c[i] < c[j];
  }
  const OverhangPoint &p = points[i];
  const OverhangPoint &q = points[j];
  if (p.x != q.x) {
    return p.x < q.x;
  }
  if (p.y != q.y) {
    return p.y < q.y;
  }
  return p.slice < q.slice;
}

} // namespace

struct CradleSlab::Scratch
{
  // The band last searched: its orientation (-1: none yet), start and end,
  // its alive points keyed by (rank along the bar, index), in order.
  int orientation = -1;
  uint32_t start = 0;
  uint32_t end = 0;
  std::vector<uint64_t> window;
  std::vector<uint32_t> members;
  std::vector<uint32_t> ends;
  std::vector<OverhangPoint> run;
};

CradleSlab::CradleSlab(const CradleParameters &parameters, float mmPerUnit, const SegmentTree &tree, float z,
                       std::vector<OverhangPoint> points)
    : m_Parameters(parameters), m_MmPerUnit(mmPerUnit), m_Tree(tree), m_Z(z),
      m_BandWidth(2.0f * parameters.minConnectorHeight / mmPerUnit), m_MaxLength(parameters.maxLength / mmPerUnit),
      m_MaxGap(parameters.maxGap / mmPerUnit), m_Points(std::move(points))
{
  const size_t m = m_Points.size();
  m_Alive.assign(m, 1);
  m_Remaining = m;
  const int count = std::max(m_Parameters.orientationCount, 1);
  m_Orientations.resize(size_t(count));
  for (int o = 0; o < count; ++o) {
    Orientation &r = m_Orientations[size_t(o)];
    const v2f d = cradleDirection(o, count);
    const v2f n = cradleNormal(o, count);
    r.across.resize(m);
    r.along.resize(m);
    for (size_t i = 0; i < m; ++i) {
      r.across[i] = cradleCoordinate(m_Points[i], n);
      r.along[i] = cradleCoordinate(m_Points[i], d);
    }
    std::vector<uint32_t> byAlong(m);
    std::iota(byAlong.begin(), byAlong.end(), 0u);
    std::sort(byAlong.begin(), byAlong.end(),
              [&](uint32_t i, uint32_t j) { return before(r.along, m_Points, i, j); });
    r.alongRank.resize(m);
    for (size_t k = 0; k < m; ++k) {
      r.alongRank[byAlong[k]] = uint32_t(k);
    }
    r.order.resize(m);
    std::iota(r.order.begin(), r.order.end(), 0u);
    std::sort(r.order.begin(), r.order.end(),
              [&](uint32_t i, uint32_t j) { return before(r.across, m_Points, i, j); });
    r.position.resize(m);
    for (size_t k = 0; k < m; ++k) {
      r.position[r.order[k]] = uint32_t(k);
    }
    // A band holds its first point and those after it less than a band's
    // width further across; the ends only move on as the start does.
    r.bandEnd.resize(m);
    size_t end = 0;
    for (size_t k = 0; k < m; ++k) {
      end = std::max(end, k + 1);
      const float start = r.across[r.order[k]];
      while (end < m && r.across[r.order[end]] - start < m_BandWidth) {
        ++end;
      }
      r.bandEnd[k] = uint32_t(end);
    }
    r.scores.assign(m, Score());
  }
}

bool CradleSlab::holdsExactly(const std::vector<OverhangPoint> &points) const
{
  if (points.size() != m_Remaining) {
    return false;
  }
  size_t k = 0;
  for (size_t i = 0; i < m_Points.size(); ++i) {
    if (m_Alive[i] == 0) {
      continue;
    }
    const OverhangPoint &p = m_Points[i];
    const OverhangPoint &q = points[k++];
    if (p.x != q.x || p.y != q.y || p.slice != q.slice) {
      return false;
    }
  }
  return true;
}

void CradleSlab::moveBand(int o, uint32_t start, Scratch &s) const
{
  const Orientation &r = m_Orientations[size_t(o)];
  const uint32_t end = r.bandEnd[start];
  const auto key = [&r](uint32_t i) { return (uint64_t(r.alongRank[i]) << 32) | i; };
  if (s.orientation == o && start >= s.start && start <= s.end && start - s.start <= k_MostMoved) {
    // Both ends only move on: drop the points passed, add those come within
    // reach.
    for (uint32_t k = s.start; k < start; ++k) {
      const uint32_t i = r.order[k];
      if (m_Alive[i] != 0) {
        const auto at = std::lower_bound(s.window.begin(), s.window.end(), key(i));
        CADMO_ASSERT(at != s.window.end() && *at == key(i));
        s.window.erase(at);
      }
    }
    for (uint32_t k = std::max(s.end, start); k < end; ++k) {
      const uint32_t i = r.order[k];
      if (m_Alive[i] != 0) {
        s.window.insert(std::upper_bound(s.window.begin(), s.window.end(), key(i)), key(i));
      }
    }
  } else {
    s.window.clear();
    for (uint32_t k = start; k < end; ++k) {
      const uint32_t i = r.order[k];
      if (m_Alive[i] != 0) {
        s.window.push_back(key(i));
      }
    }
    std::sort(s.window.begin(), s.window.end());
  }
  s.orientation = o;
  s.start = start;
  s.end = end;
  s.members.resize(s.window.size());
  for (size_t k = 0; k < s.window.size(); ++k) {
    s.members[k] = uint32_t(s.window[k]);
  }
}

CradleSlab::Score CradleSlab::evaluate(int o, uint32_t start, Scratch &s) const
{
  const Orientation &r = m_Orientations[size_t(o)];
  const int count = std::max(m_Parameters.orientationCount, 1);
  moveBand(o, start, s);
  const std::vector<uint32_t> &b = s.members;
  const size_t n = b.size();
  CADMO_ASSERT(n > 0);

  // The run from each point along the bar ends at the first point too far
  // from its first one or after too wide a gap; both ends only move on.
  s.ends.assign(n, uint32_t(n));
  for (size_t g = n - 1; g > 0; --g) {
    const bool gap = !(r.along[b[g]] - r.along[b[g - 1]] <= m_MaxGap);
    s.ends[g - 1] = gap ? uint32_t(g) : s.ends[g];
  }
  uint32_t largest = 0;
  size_t end = 0;
  for (size_t g = 0; g < n; ++g) {
    end = std::max(end, g + 1);
    const float first = r.along[b[g]];
    while (end < n && r.along[b[end]] - first < m_MaxLength) {
      ++end;
    }
    s.ends[g] = std::min(s.ends[g], uint32_t(end));
    largest = std::max(largest, uint32_t(s.ends[g] - g));
  }

  // The largest runs first: a smaller one cannot win while a larger bar is
  // clear of the model. Runs of one point are never tested.
  Score best;
  for (uint32_t size = largest; size > 0; --size) {
    bool found = false;
    for (size_t g = 0; g < n; ++g) {
      if (s.ends[g] - g != size) {
        continue;
      }
      s.run.clear();
      for (size_t j = g; j < s.ends[g]; ++j) {
        s.run.push_back(m_Points[b[j]]);
      }
      const Cradle bar = cradleEnds(o, count, m_MmPerUnit, m_Parameters.nozzleDiameter, s.run, m_Z);
      if (size >= 2) {
        v2d hit;
        if (m_Tree.hasClosest(truncated(bar.first), truncated(bar.second), hit)) {
          continue; // the bar would pass through the model
        }
      }
      float sum = 0.0f;
      if (!(bar.first == bar.second)) {
        for (const OverhangPoint &p : s.run) {
          sum += Cadmo::Geometry::pointSegmentDistance(v3f(float(p.x), float(p.y), float(p.slice)), bar.first,
                                                       bar.second);
        }
      }
      if (!found || sum < best.sum) {
        best.size = size;
        best.sum = sum;
        best.first = b[g];
        found = true;
      }
    }
    if (found) {
      break;
    }
  }
  best.stale = false;
  return best;
}

void CradleSlab::refresh()
{
  std::vector<std::pair<int, uint32_t>> stale;
  for (size_t o = 0; o < m_Orientations.size(); ++o) {
    const Orientation &r = m_Orientations[o];
    for (uint32_t k = 0; k < r.order.size(); ++k) {
      if (m_Alive[r.order[k]] != 0 && r.scores[k].stale) {
        stale.emplace_back(int(o), k);
      }
    }
  }
  const size_t tasks = (stale.size() + k_BandsPerTask - 1) / k_BandsPerTask;
  SlicerThreads::parallelFor(tasks, SlicerThreads::forWork(0, stale.size(), k_BandsPerThread), [&](size_t t) {
    Scratch scratch;
    const size_t last = std::min(stale.size(), (t + 1) * k_BandsPerTask);
    for (size_t i = t * k_BandsPerTask; i < last; ++i) {
      const auto [o, k] = stale[i];
      m_Orientations[size_t(o)].scores[k] = evaluate(o, k, scratch);
    }
  });
}

std::vector<uint32_t> CradleSlab::best(int &orientation)
{
  orientation = -1;
  std::vector<uint32_t> group;
  if (m_Remaining == 0) {
    return group;
  }
  refresh();
  const Score *best = nullptr;
  uint32_t bestStart = 0;
  for (size_t o = 0; o < m_Orientations.size(); ++o) {
    const Orientation &r = m_Orientations[o];
    for (uint32_t k = 0; k < r.order.size(); ++k) {
      if (m_Alive[r.order[k]] == 0) {
        continue;
      }
      const Score &s = r.scores[k];
      if (best == nullptr || s.size > best->size || (s.size == best->size && s.sum < best->sum)) {
        best = &s;
        bestStart = k;
        orientation = int(o);
      }
    }
  }
  CADMO_ASSERT(best != nullptr && best->size > 0);
  Scratch scratch;
  moveBand(orientation, bestStart, scratch);
  group.swap(scratch.members);
  const auto first = std::find(group.begin(), group.end(), best->first);
  CADMO_ASSERT(group.end() - first >= std::ptrdiff_t(best->size));
  group.erase(first + best->size, group.end());
  group.erase(group.begin(), first);
  return group;
}

void CradleSlab::remove(const std::vector<uint32_t> &indices)
{
  for (uint32_t i : indices) {
    CADMO_ASSERT(i < m_Points.size() && m_Alive[i] != 0);
    m_Alive[i] = 0;
    --m_Remaining;
  }
  // The bands that held a point leaving: those from the first whose end lies
  // past it up to the point itself.
  for (Orientation &r : m_Orientations) {
    for (uint32_t i : indices) {
      const uint32_t k = r.position[i];
      const uint32_t from = uint32_t(std::upper_bound(r.bandEnd.begin(), r.bandEnd.end(), k) - r.bandEnd.begin());
      for (uint32_t j = from; j <= k; ++j) {
        r.scores[j].stale = true;
      }
    }
  }
}

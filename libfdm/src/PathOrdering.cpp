#include "PathOrdering.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "Cadmo/Errors/Assert.h"

#include "EntryBox.h"
#include "MetricsFDM.h"

uint64_t nearDistanceLimit(float maxNozzleWidth)
{
  const float w = maxNozzleWidth;
  const float g = (w * 32.0f) * w;
  return g > 0.0f ? uint64_t(g) : 0;
}

namespace {

// Whether entering a path of this type near the nozzle costs its alignment.
bool alignsOnEntry(int32_t type)
{
  return (type & PathType::e_Shell) != 0 || (type & PathType::e_Brim) != 0 ||
         ((type & PathType::e_Perimeter) != 0 && (type & PathType::e_Visible) == 0);
}

// The squared distance from 'from' to 'to', as the costs count it.
uint64_t squaredDistance(const v2i &from, const v2i &to)
{
  const int64_t dx = int64_t(to[0]) - int64_t(from[0]);
  const int64_t dy = int64_t(to[1]) - int64_t(from[1]);
  return uint64_t(dx * dx) + uint64_t(dy * dy);
}

} // namespace

double transitionCost(const CurrentPos &from, const CurrentPos &to, uint64_t nearLimit)
{
  const int64_t dx = int64_t(to.pos[0]) - int64_t(from.pos[0]);
  const int64_t dy = int64_t(to.pos[1]) - int64_t(from.pos[1]);
  const uint64_t d2 = squaredDistance(from.pos, to.pos);
  if (d2 < nearLimit && alignsOnEntry(to.type) && !to.hasRatios) {
    const v2f m = CurrentPos::normalised(v2f(float(dx), float(dy)));
    auto misalignment = [&m](const v2f &dir) {
      if (dir[0] * dir[0] + dir[1] * dir[1] < 1e-9f) {
        return 1.0f;
      }
      return 0.5f - 0.5f * (dir[0] * m[0] + dir[1] * m[1]);
    };
    return double(std::max(misalignment(from.dir), misalignment(to.dir)));
  }
  return double(d2) + 1.0;
}

PathEntry closestEntry(bool allowReverse, int layer, const Path &path, const CurrentPos &from, uint64_t nearLimit)
{
  const int n = static_cast<int>(path.outline().size());
  CADMO_ASSERT(!path.outline().empty());
  const bool F = !path.m_Reversed;
  const bool B = path.m_Reversed;
  // transitionCost of the state at vertex k; that state (its direction) is
  // built only where the alignment cost applies: any other entry costs its
  // squared distance plus 1.
  const std::vector<v2i> &v = path.outline();
  const bool mayAlign = alignsOnEntry(path.m_Type) && !CurrentPos::ratiosSet(path);
  auto cost = [&](int k, bool forward) {
    const uint64_t d2 = squaredDistance(from.pos, v[size_t(k % n)]);
    if (mayAlign && d2 < nearLimit) {
      return transitionCost(from, CurrentPos::atVertex(layer, path, k, forward), nearLimit);
    }
    return double(d2) + 1.0;
  };
  PathEntry best;
  if (path.isPerimeter() && !path.hasFreeZipper()) {
    best = PathEntry{0, false, cost(0, F)};
    if (!allowReverse && path.isCyclic()) {
      return best;
    }
    const double back = cost(0, B);
    if (back < best.closest_dist) {
      best = PathEntry{n - 1, true, back};
    }
  } else if (!path.isCyclic()) {
    best = PathEntry{0, false, cost(0, F)};
    const double back = cost(n - 1, B);
    if (back < best.closest_dist) {
      best = PathEntry{n - 1, true, back};
    }
  } else {
    best = PathEntry{-1, false, std::numeric_limits<double>::max()};
    for (int i = 0; i < n; ++i) {
      const double c = cost(i, F);
      if (c < best.closest_dist) {
        best = PathEntry{i, false, c};
      }
    }
    if (allowReverse) {
      for (int j = 0; j < n; ++j) {
        const double c = cost(j, B);
        if (c < best.closest_dist) {
          best = PathEntry{j, true, c};
        }
      }
    }
  }
  CADMO_ASSERT(best.closest_rot < n);
  CADMO_ASSERT(best.closest_dist < std::numeric_limits<double>::max());
  return best;
}

void applyEntry(Path &path, const PathEntry &entry)
{
  const int n = static_cast<int>(path.outline().size());
  if (entry.closest_rot > 0 && entry.closest_rot < n - 1) {
    path.rotateStart(entry.closest_rot);
  }
  if (entry.reverse) {
    std::reverse(path.m_Outline.begin(), path.m_Outline.end());
    path.forEachPerVertexArray([](auto &array) { std::reverse(array.begin(), array.end()); });
    path.m_Reversed = !path.m_Reversed;
  }
}

int32_t pathPriority(const MetricsFDM &metrics, int32_t type)
{
  const bool byDefault = metrics.path_priority_use_default;
  const int32_t low = type & 0xff;
  if ((low & PathType::e_Shell) != 0) {
    return byDefault ? 4 : metrics.path_priority_shell;
  }
  if ((low & PathType::e_Perimeter) != 0) {
    return byDefault ? 3 : metrics.path_priority_perimeter;
  }
  if ((low & PathType::e_Bridge) != 0) {
    return byDefault ? -1 : metrics.path_priority_bridge;
  }
  return byDefault ? 0 : metrics.path_priority_infill;
}

std::tuple<int32_t, int32_t, int32_t> pathSortKey(const MetricsFDM &metrics, const Path &path)
{
  return {path.m_RegionId, pathPriority(metrics, path.m_Type), 0};
}

std::vector<std::vector<Path::Ptr>> groupPaths(const MetricsFDM &metrics, const std::vector<Path::Ptr> &paths)
{
  std::vector<std::pair<std::tuple<int32_t, int32_t, int32_t>, Path::Ptr>> keyed;
  keyed.reserve(paths.size());
  for (const Path::Ptr &path : paths) {
    keyed.emplace_back(pathSortKey(metrics, *path), path);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::vector<Path::Ptr>> groups;
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].first != keyed[i - 1].first) {
      groups.emplace_back();
    }
    groups.back().push_back(keyed[i].second);
  }
  return groups;
}

namespace {

// The state at the end of a path as stored.
CurrentPos endState(int layer, const Path &path)
{
  return CurrentPos::atVertex(layer, path, static_cast<int>(path.outline().size()) - 1, true);
}

// The cheapest entry from 'from' among 'count' candidates, the r-th of them
// pathAt(r) with its EntryBox boxAt(r): their position and the entry, the
// first of equal ones as a plain scan in candidate order finds it. The
// candidate of lowest bound is costed first, then only those whose bound
// does not exceed the cheapest so far; 'bound' is scratch.
template <class PathAt, class BoxAt>
std::pair<size_t, PathEntry> cheapestEntry(bool allowReverse, int layer, size_t count, const PathAt &pathAt,
                                           const BoxAt &boxAt, const CurrentPos &from, uint64_t nearLimit,
                                           std::vector<double> &bound)
{
  CADMO_ASSERT(count > 0);
  bound.resize(count);
  size_t lowest = 0;
  for (size_t r = 0; r < count; ++r) {
    bound[r] = boxAt(r).lowerCost(from.pos, nearLimit);
    if (bound[r] < bound[lowest]) {
      lowest = r;
    }
  }
  size_t best = lowest;
  PathEntry bestEntry = closestEntry(allowReverse, layer, pathAt(lowest), from, nearLimit);
  for (size_t r = 0; r < count; ++r) {
    if (r == lowest || bound[r] > bestEntry.closest_dist) {
      continue;
    }
    const PathEntry entry = closestEntry(allowReverse, layer, pathAt(r), from, nearLimit);
    if (entry.closest_dist < bestEntry.closest_dist || (entry.closest_dist == bestEntry.closest_dist && r < best)) {
      best = r;
      bestEntry = entry;
    }
  }
  return {best, bestEntry};
}

// Groups of this many paths or more are ordered with a grid of their starts.
constexpr size_t k_GridFrom = 32;

// The greedy nearest-first order of one group, the candidate starts of its
// paths kept in a grid of cells: each step looks at the paths with a start in
// the cells about the nozzle, ring by ring, until no path farther out can
// cost less (or as much, from an earlier slot). Every path looked at is
// costed as the plain scan costs it, and the cheapest of the earliest slot
// wins: the order is the plain scan's.
void orderGroup(bool allowReverse, int layer, std::vector<Path::Ptr> &group, CurrentPos &current, uint64_t nearLimit)
{
  const size_t n = group.size();
  // Where each path may start: a fixed seam at vertex 0, an open path at
  // either end, a free closed one anywhere.
  std::vector<std::pair<v2i, uint32_t>> starts;
  for (size_t i = 0; i < n; ++i) {
    const Path &path = *group[i];
    const std::vector<v2i> &v = path.outline();
    if (path.isPerimeter() && !path.hasFreeZipper()) {
      starts.emplace_back(v.front(), uint32_t(i));
    } else if (!path.isCyclic()) {
      starts.emplace_back(v.front(), uint32_t(i));
      starts.emplace_back(v.back(), uint32_t(i));
    } else {
      for (const v2i &p : v) {
        starts.emplace_back(p, uint32_t(i));
      }
    }
  }
  int64_t x0 = std::numeric_limits<int64_t>::max(), y0 = x0, x1 = std::numeric_limits<int64_t>::min(), y1 = x1;
  for (const auto &[p, i] : starts) {
    x0 = std::min<int64_t>(x0, p[0]);
    y0 = std::min<int64_t>(y0, p[1]);
    x1 = std::max<int64_t>(x1, p[0]);
    y1 = std::max<int64_t>(y1, p[1]);
  }
  // About two starts a cell, at most 256 cells a side.
  const double area = double(x1 - x0 + 1) * double(y1 - y0 + 1);
  int64_t cell = std::max<int64_t>(1, int64_t(std::ceil(std::sqrt(2.0 * area / double(starts.size())))));
  cell = std::max<int64_t>({cell, (x1 - x0) / 256 + 1, (y1 - y0) / 256 + 1});
  const int64_t nx = (x1 - x0) / cell + 1, ny = (y1 - y0) / cell + 1;
  std::vector<uint32_t> first(size_t(nx * ny + 1), 0), members(starts.size());
  auto cellOf = [&](const v2i &p) { return size_t(((p[1] - y0) / cell) * nx + (p[0] - x0) / cell); };
  for (const auto &[p, i] : starts) {
    ++first[cellOf(p) + 1];
  }
  for (size_t c = 1; c < first.size(); ++c) {
    first[c] += first[c - 1];
  }
  std::vector<uint32_t> fill(first.begin(), first.end() - 1);
  for (const auto &[p, i] : starts) {
    members[fill[cellOf(p)]++] = i;
  }

  const std::vector<Path::Ptr> byId = group;
  std::vector<size_t> slotOf(n), idAt(n);
  for (size_t i = 0; i < n; ++i) {
    slotOf[i] = idAt[i] = i;
  }
  std::vector<char> placed(n, 0);
  std::vector<size_t> seen(n, 0);
  for (size_t s = 0; s < n; ++s) {
    const int64_t px = current.pos[0], py = current.pos[1];
    // The nozzle's cell, possibly outside the grid: floor division.
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int64_t cx = floorDiv(px - x0, cell), cy = floorDiv(py - y0, cell);
    size_t best = n;
    PathEntry bestEntry;
    auto consider = [&](size_t id) {
      if (placed[id] != 0 || seen[id] == s + 1) {
        return;
      }
      seen[id] = s + 1;
      const PathEntry entry = closestEntry(allowReverse, layer, *byId[id], current, nearLimit);
      if (best == n || entry.closest_dist < bestEntry.closest_dist ||
          (entry.closest_dist == bestEntry.closest_dist && slotOf[id] < slotOf[best])) {
        best = id;
        bestEntry = entry;
      }
    };
    auto visit = [&](int64_t gx, int64_t gy) {
      if (gx < 0 || gy < 0 || gx >= nx || gy >= ny) {
        return;
      }
      const size_t c = size_t(gy * nx + gx);
      for (uint32_t k = first[c]; k < first[c + 1]; ++k) {
        consider(members[k]);
      }
    };
    // The first ring that reaches the grid.
    int64_t r = std::max<int64_t>({0, -cx, cx - (nx - 1), -cy, cy - (ny - 1)});
    for (;; ++r) {
      if (r == 0) {
        visit(cx, cy);
      } else {
        for (int64_t gx = std::max<int64_t>(cx - r, 0); gx <= std::min<int64_t>(cx + r, nx - 1); ++gx) {
          visit(gx, cy - r);
          visit(gx, cy + r);
        }
        for (int64_t gy = std::max<int64_t>(cy - r + 1, 0); gy <= std::min<int64_t>(cy + r - 1, ny - 1); ++gy) {
          visit(cx - r, gy);
          visit(cx + r, gy);
        }
      }
      if (cx - r <= 0 && cy - r <= 0 && cx + r >= nx - 1 && cy + r >= ny - 1) {
        break; // the whole grid looked at
      }
      // Every start beyond ring r lies at least r cells away: it costs its
      // squared distance plus 1, no alignment cost that near.
      const uint64_t reach = uint64_t(r * cell) * uint64_t(r * cell);
      if (best != n && reach >= nearLimit && double(reach) + 1.0 > bestEntry.closest_dist) {
        break;
      }
    }
    CADMO_ASSERT(best != n);
    applyEntry(*byId[best], bestEntry);
    placed[best] = 1;
    // The plain scan's swap of slot s with the chosen path's slot.
    const size_t from = slotOf[best], other = idAt[s];
    std::swap(group[s], group[from]);
    idAt[from] = other;
    slotOf[other] = from;
    idAt[s] = best;
    slotOf[best] = s;
    current = endState(layer, *group[s]);
  }
}

} // namespace

CurrentPos orderPathList(const MetricsFDM &metrics, bool allowReverse, int layer, std::vector<Path::Ptr> &paths,
                         const CurrentPos &from, uint64_t nearLimit)
{
  CurrentPos current = from;
  std::vector<std::vector<Path::Ptr>> groups = groupPaths(metrics, paths);
  paths.clear();
  for (std::vector<Path::Ptr> &group : groups) {
    if (group.size() >= k_GridFrom) {
      orderGroup(allowReverse, layer, group, current, nearLimit);
    } else {
      // The plain scan: slot s takes the cheapest of the slots from s on,
      // swapped with it.
      std::vector<EntryBox> boxes(group.size());
      for (size_t i = 0; i < group.size(); ++i) {
        boxes[i].add(*group[i]);
      }
      std::vector<double> bound;
      for (size_t s = 0; s < group.size(); ++s) {
        const auto [r, entry] = cheapestEntry(
            allowReverse, layer, group.size() - s, [&](size_t k) -> const Path & { return *group[s + k]; },
            [&](size_t k) -> const EntryBox & { return boxes[s + k]; }, current, nearLimit, bound);
        applyEntry(*group[s + r], entry);
        std::swap(group[s], group[s + r]);
        std::swap(boxes[s], boxes[s + r]);
        current = endState(layer, *group[s]);
      }
    }
    paths.insert(paths.end(), group.begin(), group.end());
  }
  return current;
}

void sort_dependent_paths(bool allowReverse, int layer, std::vector<Path::Ptr> &paths,
                          std::vector<DependencyRecord> &deps, const CurrentPos &from, uint64_t nearLimit)
{
  CADMO_ASSERT(deps.size() == paths.size());
  std::vector<int64_t> ready;
  for (size_t i = 0; i < deps.size(); ++i) {
    if (deps[i].pending == 0) {
      ready.push_back(int64_t(i));
    }
  }
  std::vector<bool> placed(paths.size(), false);
  std::vector<Path::Ptr> result;
  result.reserve(paths.size());
  CurrentPos current = from;
  std::vector<EntryBox> boxes(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    boxes[i].add(*paths[i]);
  }
  std::vector<double> bound;
  // Takes the cheapest of 'candidates' (the first of equal ones) to result;
  // returns its position there.
  auto placeCheapest = [&](const std::vector<int64_t> &candidates) {
    const auto [best, bestEntry] = cheapestEntry(
        allowReverse, layer, candidates.size(), [&](size_t r) -> const Path & { return *paths[size_t(candidates[r])]; },
        [&](size_t r) -> const EntryBox & { return boxes[size_t(candidates[r])]; }, current, nearLimit, bound);
    Path &path = *paths[size_t(candidates[best])];
    applyEntry(path, bestEntry);
    current = endState(layer, path);
    result.push_back(paths[size_t(candidates[best])]);
    placed[size_t(candidates[best])] = true;
    return best;
  };
  while (!ready.empty()) {
    const size_t r = placeCheapest(ready);
    const int64_t chosen = ready[r];
    for (int64_t dependent : deps[size_t(chosen)].dependents) {
      if (dependent < 0 || size_t(dependent) >= deps.size()) {
        continue;
      }
      if (--deps[size_t(dependent)].pending == 0) {
        ready.push_back(dependent);
      }
    }
    ready.erase(ready.begin() + std::ptrdiff_t(r));
  }
  if (result.size() < paths.size()) {
    std::cerr << "\n paths/deps = " << paths.size() << "/" << deps.size() << "  -->  result = " << result.size();
    // The paths of the cycle, and those waiting for them, still print.
    std::vector<int64_t> rest;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!placed[i]) {
        rest.push_back(int64_t(i));
      }
    }
    while (!rest.empty()) {
      rest.erase(rest.begin() + std::ptrdiff_t(placeCheapest(rest)));
    }
  }
  paths = std::move(result);
  deps.clear();
}

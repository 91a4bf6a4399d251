#include "PathOrdering.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "Cadmo/Errors/Assert.h"

#include "MetricsFDM.h"

uint64_t nearDistanceLimit(float maxNozzleWidth)
{
  const float w = maxNozzleWidth;
  const float g = (w * 32.0f) * w;
  return g > 0.0f ? uint64_t(g) : 0;
}

double transitionCost(const CurrentPos &from, const CurrentPos &to, uint64_t nearLimit)
{
  const int64_t dx = int64_t(to.pos[0]) - int64_t(from.pos[0]);
  const int64_t dy = int64_t(to.pos[1]) - int64_t(from.pos[1]);
  const uint64_t d2 = uint64_t(dx * dx) + uint64_t(dy * dy);
  const bool aligned = (to.type & PathType::e_Shell) != 0 || (to.type & PathType::e_Brim) != 0 ||
                       ((to.type & PathType::e_Perimeter) != 0 && (to.type & PathType::e_Visible) == 0);
  if (d2 < nearLimit && aligned && !to.hasRatios) {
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
  auto cost = [&](int k, bool forward) {
    return transitionCost(from, CurrentPos::atVertex(layer, path, k, forward), nearLimit);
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

} // namespace

CurrentPos orderPathList(const MetricsFDM &metrics, bool allowReverse, int layer, std::vector<Path::Ptr> &paths,
                         const CurrentPos &from, uint64_t nearLimit)
{
  CurrentPos current = from;
  std::vector<std::vector<Path::Ptr>> groups = groupPaths(metrics, paths);
  paths.clear();
  for (std::vector<Path::Ptr> &group : groups) {
    for (size_t s = 0; s < group.size(); ++s) {
      size_t best = s;
      PathEntry bestEntry = closestEntry(allowReverse, layer, *group[s], current, nearLimit);
      for (size_t i = s + 1; i < group.size(); ++i) {
        const PathEntry entry = closestEntry(allowReverse, layer, *group[i], current, nearLimit);
        if (entry.closest_dist < bestEntry.closest_dist) {
          best = i;
          bestEntry = entry;
        }
      }
      applyEntry(*group[best], bestEntry);
      std::swap(group[s], group[best]);
      current = endState(layer, *group[s]);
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
  // Takes the cheapest of 'candidates' to result; returns its position there.
  auto placeCheapest = [&](const std::vector<int64_t> &candidates) {
    size_t best = 0;
    PathEntry bestEntry = closestEntry(allowReverse, layer, *paths[size_t(candidates[0])], current, nearLimit);
    for (size_t r = 1; r < candidates.size(); ++r) {
      const PathEntry entry = closestEntry(allowReverse, layer, *paths[size_t(candidates[r])], current, nearLimit);
      if (entry.closest_dist < bestEntry.closest_dist) {
        best = r;
        bestEntry = entry;
      }
    }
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

#include "TriangleMeshHoleCap.h"

#include "TriangleMeshFlatIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using D3 = std::array<double, 3>;

D3 minus(const D3 &a, const D3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 cross(const D3 &a, const D3 &b)
{
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const D3 &a, const D3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

bool holeLoopIsFlat(const std::vector<std::array<double, 3>> &corners)
{
  const size_t n = corners.size();
  if (n < 4) {
    return true;
  }
  D3 mean{0, 0, 0};
  for (const D3 &p : corners) {
    for (size_t a = 0; a < 3; ++a) {
      mean[a] += p[a] / double(n);
    }
  }
  // The loop's vector area (twice), about the mean.
  D3 area{0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const D3 c = cross(minus(corners[i], mean), minus(corners[(i + 1) % n], mean));
    for (size_t a = 0; a < 3; ++a) {
      area[a] += c[a];
    }
  }
  const double len = std::sqrt(dot(area, area));
  if (!(len > 0.0)) {
    return true;
  }
  for (const D3 &p : corners) {
    if (std::fabs(dot(minus(p, mean), area)) > k_FlatCapMm * len) {
      return false;
    }
  }
  return true;
}

std::vector<std::array<uint32_t, 3>> leastFoldCap(const std::vector<std::array<double, 3>> &corners,
                                                  const std::vector<std::array<double, 3>> &thirds,
                                                  const std::function<bool(size_t, size_t)> &forbidden)
{
  const size_t n = corners.size();
  if (n < 3 || n > k_MostCapCorners) {
    return {};
  }
  // Corners relative to the first, for a little less rounding.
  std::vector<D3> p(n);
  for (size_t i = 0; i < n; ++i) {
    p[i] = minus(corners[i], corners[0]);
  }
  const auto unit = [](const D3 &v) {
    const double len = std::sqrt(dot(v, v));
    return len > 0.0 ? D3{v[0] / len, v[1] / len, v[2] / len} : D3{0, 0, 0};
  };
  // The fold between a triangle of normal c (of length 1 / inv) and one of
  // unit normal b (none where b is no normal: a triangle of no width, or
  // no triangle along the rim).
  const auto fold = [](const D3 &c, double inv, const D3 &b) {
    const double d = dot(c, b) * inv;
    return d == 0.0 && dot(b, b) == 0.0 ? 0.0 : 1.0 - d;
  };
  // Whether the cap (fold f, area a) is better than (g, b).
  const auto better = [](double f, double a, double g, double b) {
    return f < g - k_CapFoldTie || (f <= g + k_CapFoldTie && a < b);
  };
  // A triangle of no width (its normal is its longest edge's rounding)
  // folds most.
  constexpr double k_Worst = 2.0;
  // area[i][j], bend[i][j]: the least area and fold of triangles across
  // the corners i .. j closed by the diagonal i-j (infinite where none
  // avoids a forbidden diagonal); split[i][j]: the corner of the triangle
  // on i-j; normal[i][j]: its unit normal (on a rim edge i, i + 1, the
  // mesh's triangle's).
  const double none = std::numeric_limits<double>::infinity();
  const auto at = [n](size_t i, size_t j) { return i * n + j; };
  std::vector<double> area(n * n, none), bend(n * n, none);
  std::vector<uint16_t> split(n * n, 0);
  std::vector<D3> normal(n * n, D3{0, 0, 0});
  const bool rims = thirds.size() == n;
  // The unit normal of the mesh's triangle on the edge from corner i.
  const auto rimNormal = [&](size_t i) {
    const size_t j = (i + 1) % n;
    return rims ? unit(cross(minus(p[j], p[i]), minus(minus(thirds[i], corners[0]), p[i]))) : D3{0, 0, 0};
  };
  for (size_t i = 0; i + 1 < n; ++i) {
    area[at(i, i + 1)] = 0.0;
    bend[at(i, i + 1)] = 0.0;
    normal[at(i, i + 1)] = rimNormal(i);
  }
  const D3 closing = rimNormal(n - 1);
  for (size_t span = 2; span < n; ++span) {
    for (size_t i = 0; i + span < n; ++i) {
      const size_t j = i + span;
      // i-j is the loop's own edge from the last corner to the first.
      const bool last = i == 0 && j == n - 1;
      if (!last && forbidden(i, j)) {
        continue;
      }
      const D3 ij = minus(p[j], p[i]);
      const double lij = dot(ij, ij);
      double least = none, sharpest = none;
      size_t arg = 0;
      D3 argNormal{0, 0, 0};
      for (size_t k = i + 1; k < j; ++k) {
        const double sides = area[at(i, k)] + area[at(k, j)];
        const double inner = std::max(bend[at(i, k)], bend[at(k, j)]);
        if (!better(inner, sides, sharpest, least)) {
          continue;
        }
        const D3 ik = minus(p[k], p[i]), kj = minus(p[j], p[k]);
        const D3 c = cross(ij, ik);
        const double cc = dot(c, c);
        const double twice = std::sqrt(cc);
        const double total = sides + 0.5 * twice;
        // Its folds make it no better.
        if (!better(inner, total, sharpest, least)) {
          continue;
        }
        double worst = k_Worst;
        if (cc > 1e-12 * lij * std::max(dot(ik, ik), dot(kj, kj))) {
          const double inv = 1.0 / twice;
          worst = std::max(inner, std::max(fold(c, inv, normal[at(i, k)]), fold(c, inv, normal[at(k, j)])));
          if (last) {
            worst = std::max(worst, fold(c, inv, closing));
          }
        }
        if (better(worst, total, sharpest, least)) {
          least = total;
          sharpest = worst;
          arg = k;
          argNormal = worst < k_Worst ? D3{c[0] / twice, c[1] / twice, c[2] / twice} : D3{0, 0, 0};
        }
      }
      area[at(i, j)] = least;
      bend[at(i, j)] = sharpest;
      split[at(i, j)] = uint16_t(arg);
      normal[at(i, j)] = argNormal;
    }
  }
  if (!(area[at(0, n - 1)] < none)) {
    return {};
  }
  std::vector<std::array<uint32_t, 3>> cap;
  cap.reserve(n - 2);
  std::vector<std::pair<size_t, size_t>> todo{{0, n - 1}};
  while (!todo.empty()) {
    const auto [i, j] = todo.back();
    todo.pop_back();
    if (j < i + 2) {
      continue;
    }
    const size_t k = split[at(i, j)];
    // Against the loop, which runs i, k, j.
    cap.push_back({uint32_t(i), uint32_t(j), uint32_t(k)});
    todo.emplace_back(i, k);
    todo.emplace_back(k, j);
  }
  return cap;
}

bool holeLoopCorner(const std::vector<std::array<double, 3>> &corners,
                    const std::vector<std::array<double, 3>> &thirds, std::array<double, 3> &corner)
{
  const size_t n = corners.size();
  if (n < 6 || n > k_MostCornerLoopCorners || thirds.size() != n) {
    return false;
  }
  D3 lo = corners[0], hi = corners[0];
  for (const D3 &p : corners) {
    for (size_t a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  const double size = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  const double tol = std::max(k_FlatCapMm, 1e-6 * size);
  const auto at = [&](size_t i) -> const D3 & { return corners[i % n]; };
  struct Run
  {
    size_t first, end; // edges first .. end - 1 (from the start)
    D3 normal;         // unit
    double offset;
  };
  std::vector<Run> runs;
  // From each edge in turn: runs of edges in one plane, each as long as it goes.
  for (size_t start = 0; start < n; ++start) {
    runs.clear();
    size_t i = 0;
    bool fits = true;
    while (i < n && fits && runs.size() < 4) {
      Run run{i, i + 1, {0, 0, 0}, 0.0};
      const D3 a = at(start + i);
      bool planar = false;
      while (run.end < n) {
        const D3 &b = at(start + run.end);
        const D3 &c = at(start + run.end + 1);
        if (!planar) {
          const D3 nrm = cross(minus(b, a), minus(c, b));
          const double len = std::sqrt(dot(nrm, nrm));
          if (len > tol * std::sqrt(dot(minus(c, a), minus(c, a)))) {
            run.normal = {nrm[0] / len, nrm[1] / len, nrm[2] / len};
            run.offset = dot(run.normal, a);
            planar = true;
          }
          run.end += 1;
          continue;
        }
        if (std::fabs(dot(run.normal, c) - run.offset) > tol) {
          break;
        }
        run.end += 1;
      }
      // A run of edges in one line has no plane of its own.
      fits = planar;
      for (size_t e = run.first; e < run.end && fits; ++e) {
        fits = std::fabs(dot(run.normal, thirds[(start + e) % n]) - run.offset) > tol;
      }
      runs.push_back(run);
      i = run.end;
    }
    if (!fits || runs.size() != 3) {
      continue;
    }
    const D3 &n1 = runs[0].normal, &n2 = runs[1].normal, &n3 = runs[2].normal;
    const D3 c23 = cross(n2, n3), c31 = cross(n3, n1), c12 = cross(n1, n2);
    const double det = dot(n1, c23);
    if (!(std::fabs(det) >= 0.25)) {
      continue;
    }
    D3 s;
    for (size_t a = 0; a < 3; ++a) {
      s[a] = (runs[0].offset * c23[a] + runs[1].offset * c31[a] + runs[2].offset * c12[a]) / det;
    }
    bool inside = true;
    for (size_t a = 0; a < 3; ++a) {
      inside = inside && s[a] >= lo[a] - tol && s[a] <= hi[a] + tol;
    }
    for (const D3 &p : corners) {
      inside = inside && std::sqrt(dot(minus(p, s), minus(p, s))) > 1e-3 * size + tol;
    }
    if (inside) {
      corner = s;
      return true;
    }
  }
  return false;
}

void capBentHoles(TriangleMeshPieces &out, const std::vector<std::array<uint32_t, 3>> &tris,
                  const TriangleMeshBentHoles &holes)
{
  const std::vector<std::vector<uint32_t>> &loopOfHole = holes.loopOfHole;
  const std::vector<int32_t> &holeId = holes.holeId;
  const auto sub = [&](const std::array<float, 3> &p) {
    return D3{double(p[0]) - holes.origin[0], double(p[1]) - holes.origin[1], double(p[2]) - holes.origin[2]};
  };
  const auto cornersOf = [&](const std::vector<uint32_t> &loop) {
    std::vector<std::array<double, 3>> corners(loop.size());
    for (size_t k = 0; k < loop.size(); ++k) {
      const std::array<float, 3> &p = out.positions[loop[k]];
      corners[k] = {double(p[0]), double(p[1]), double(p[2])};
    }
    return corners;
  };
  std::vector<size_t> bent;
  std::vector<uint32_t> sorted;
  for (size_t h = 0; h < loopOfHole.size(); ++h) {
    const std::vector<uint32_t> &loop = loopOfHole[h];
    if (holeId[h] < 0 || !holes.loopCloses[h] || loop.size() < 4 || loop.size() > k_MostCapCorners) {
      continue;
    }
    sorted = loop;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || holeLoopIsFlat(cornersOf(loop))) {
      continue;
    }
    bent.push_back(h);
  }
  if (bent.empty()) {
    return;
  }
  // The edges the mesh has between corners of those loops, and the third
  // corner of the first triangle along each (by the edge's id; none for a
  // cap's).
  std::vector<char> onLoop(out.positions.size(), 0);
  for (size_t h : bent) {
    for (uint32_t v : loopOfHole[h]) {
      onLoop[v] = 1;
    }
  }
  TriangleMeshFlatIndex<uint64_t> taken;
  std::vector<uint32_t> thirdOf;
  constexpr uint32_t k_NoThird = std::numeric_limits<uint32_t>::max();
  const auto take = [&](uint32_t a, uint32_t b, uint32_t third) {
    if (taken.insert(weldedEdgeKey(a, b)) < 0) {
      thirdOf.push_back(third);
    }
  };
  for (const std::array<uint32_t, 3> &t : tris) {
    for (size_t e = 0; e < 3; ++e) {
      if (onLoop[t[e]] && onLoop[t[(e + 1) % 3]]) {
        take(t[e], t[(e + 1) % 3], t[(e + 2) % 3]);
      }
    }
  }
  // The work of the caps (about a sixth of the cube of each loop's corners).
  size_t budget = (size_t(1) << 25) + 64 * tris.size();
  for (size_t h : bent) {
    const std::vector<uint32_t> &loop = loopOfHole[h];
    const size_t n = loop.size();
    std::vector<uint32_t> fan = loop;
    std::vector<std::array<uint32_t, 3>> cap;
    if (holes.loopHasCorner[h]) {
      // The missing faces round their corner, a new position.
      fan.push_back(uint32_t(out.positions.size()));
      const D3 &at = holes.loopCorner[h];
      out.positions.push_back({float(at[0]), float(at[1]), float(at[2])});
      for (size_t k = 0; k < n; ++k) {
        cap.push_back({uint32_t(n), uint32_t((k + 1) % n), uint32_t(k)});
      }
    } else {
      const size_t work = n * n * n / 6;
      if (work > budget) {
        continue;
      }
      budget -= work;
      // The rim's triangles, to fold the cap against.
      std::vector<std::array<double, 3>> thirds(n);
      bool rimFound = true;
      for (size_t k = 0; k < n && rimFound; ++k) {
        const int32_t id = taken.find(weldedEdgeKey(loop[k], loop[(k + 1) % n]));
        rimFound = id >= 0 && thirdOf[size_t(id)] != k_NoThird;
        if (rimFound) {
          const std::array<float, 3> &q = out.positions[thirdOf[size_t(id)]];
          thirds[k] = {double(q[0]), double(q[1]), double(q[2])};
        }
      }
      if (!rimFound) {
        thirds.clear();
      }
      cap = leastFoldCap(cornersOf(loop), thirds, [&](size_t i, size_t j) {
        return taken.find(weldedEdgeKey(loop[i], loop[j])) >= 0;
      });
    }
    TriangleMeshPieces::Hole &hole = out.holes[size_t(holeId[h])];
    // A cap that runs back along the piece's own surface (so that the piece
    // would enclose less than half of what it does with the cap fanned) is
    // not taken.
    double volume = holes.pieceVolume[size_t(hole.piece)] - holes.loopCapVolume[h];
    for (const std::array<uint32_t, 3> &c : cap) {
      const std::array<float, 3> &a = out.positions[fan[c[0]]], &b = out.positions[fan[c[1]]],
                                 &d = out.positions[fan[c[2]]];
      volume += dot(sub(a), cross(sub(b), sub(d))) / 6.0;
    }
    const double fanned = holes.pieceVolume[size_t(hole.piece)];
    if (cap.empty() || !(volume * fanned > 0.0 && std::fabs(volume) >= 0.5 * std::fabs(fanned))) {
      if (holes.loopHasCorner[h]) {
        out.positions.pop_back();
      }
      continue;
    }
    for (const std::array<uint32_t, 3> &c : cap) {
      std::array<uint32_t, 3> w{fan[c[0]], fan[c[1]], fan[c[2]]};
      if (holes.turnedWhole[size_t(hole.piece)]) {
        std::swap(w[1], w[2]);
      }
      out.triangles.push_back(w);
      out.trianglePiece.push_back(hole.piece);
      out.capTriangles += 1;
      for (size_t e = 0; e < 3; ++e) {
        take(w[e], w[(e + 1) % 3], k_NoThird);
      }
    }
    hole.capped = true;
    out.cappedHoles += 1;
  }
}


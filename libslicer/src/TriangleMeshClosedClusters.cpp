#include "TriangleMeshClosedClusters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>

namespace {

// A position's bits, -0 read as +0 (the cuts compare positions as floats).
std::array<uint32_t, 3> positionBits(const float *p)
{
  return {std::bit_cast<uint32_t>(p[0] + 0.0f), std::bit_cast<uint32_t>(p[1] + 0.0f),
          std::bit_cast<uint32_t>(p[2] + 0.0f)};
}

int32_t root(std::vector<int32_t> &parent, int32_t a)
{
  while (parent[size_t(a)] != a) {
    parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
    a = parent[size_t(a)];
  }
  return a;
}

// Six times the signed volume of the tetrahedron from 'from' to triangle t.
double sixfoldVolume(const Cadmo::Mesh::TriangleMesh &mesh, uint32_t t, const std::array<double, 3> &from)
{
  const Cadmo::Mesh::uint *tri = mesh.triangleAt(t);
  std::array<std::array<double, 3>, 3> q;
  for (size_t k = 0; k < 3; ++k) {
    for (size_t a = 0; a < 3; ++a) {
      q[k][a] = double(mesh.posAt(tri[k])[a]) - from[a];
    }
  }
  return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) + q[0][1] * (q[1][2] * q[2][0] - q[1][0] * q[2][2]) +
         q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
}

std::array<double, 3> cornerOf(const Cadmo::Mesh::TriangleMesh &mesh, uint32_t t)
{
  const float *o = mesh.posAt(mesh.triangleAt(t)[0]);
  return {double(o[0]), double(o[1]), double(o[2])};
}

} // namespace

bool meshFacesIn(const Cadmo::Mesh::TriangleMesh &mesh)
{
  const uint32_t nt = mesh.numTriangles();
  if (nt == 0) {
    return false;
  }
  const std::array<double, 3> from = cornerOf(mesh, 0);
  double volume = 0.0;
  for (uint32_t t = 0; t < nt; ++t) {
    volume += sixfoldVolume(mesh, t, from);
  }
  return volume < 0.0;
}

std::vector<char> closedClusterTriangles(const Cadmo::Mesh::TriangleMesh &mesh, size_t &clusters)
{
  clusters = 0;
  const uint32_t nv = mesh.numVertices();
  const uint32_t nt = mesh.numTriangles();
  // One id per position.
  std::vector<uint32_t> id(nv, 0);
  {
    std::vector<std::array<uint32_t, 4>> at(nv);
    for (uint32_t v = 0; v < nv; ++v) {
      const std::array<uint32_t, 3> b = positionBits(mesh.posAt(v));
      at[v] = {b[0], b[1], b[2], v};
    }
    std::sort(at.begin(), at.end());
    uint32_t next = 0;
    for (uint32_t k = 0; k < nv; ++k) {
      next += k > 0 && (at[k][0] != at[k - 1][0] || at[k][1] != at[k - 1][1] || at[k][2] != at[k - 1][2]) ? 1u : 0u;
      id[at[k][3]] = next;
    }
  }

  // The triangles' edges, by their ends' ids (smaller first), with the
  // triangle and the way it runs along the edge.
  struct Side
  {
    uint64_t key;
    uint32_t t;
    int32_t way;
  };
  std::vector<Side> sides;
  sides.reserve(size_t(nt) * 3);
  for (uint32_t t = 0; t < nt; ++t) {
    const Cadmo::Mesh::uint *tri = mesh.triangleAt(t);
    const uint32_t w[3] = {id[tri[0]], id[tri[1]], id[tri[2]]};
    if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) {
      continue; // two corners at one position: no edge of a surface
    }
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = w[e], b = w[(e + 1) % 3];
      sides.push_back(Side{a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a, t, a < b ? 1 : -1});
    }
  }
  id = {};
  std::sort(sides.begin(), sides.end(), [](const Side &x, const Side &y) {
    return x.key != y.key ? x.key < y.key : x.t < y.t;
  });
  const size_t ns = sides.size();
  // No edge met by more than two triangles: no solids share a face.
  bool shared = false;
  for (size_t k = 2; k < ns && !shared; ++k) {
    shared = sides[k].key == sides[k - 2].key;
  }
  if (!shared) {
    return {};
  }
  // Each edge a run of sides: its start, per side.
  std::vector<uint32_t> runStart(ns);
  for (size_t k = 0; k < ns; ++k) {
    runStart[k] = uint32_t(k > 0 && sides[k].key == sides[k - 1].key ? runStart[k - 1] : k);
  }
  std::vector<uint32_t> runEnd(ns);
  for (size_t k = ns; k-- > 0;) {
    runEnd[k] = uint32_t(k + 1 < ns && sides[k + 1].key == sides[k].key ? runEnd[k + 1] : k + 1);
  }
  // The sides of every triangle.
  std::vector<std::array<uint32_t, 3>> sidesOf(nt, {UINT32_MAX, UINT32_MAX, UINT32_MAX});
  for (size_t k = 0; k < ns; ++k) {
    std::array<uint32_t, 3> &s = sidesOf[sides[k].t];
    *std::find(s.begin(), s.end(), UINT32_MAX) = uint32_t(k);
  }

  // Peel triangles hanging by at most one edge, until none is left.
  std::vector<char> gone(nt, 0);
  for (uint32_t t = 0; t < nt; ++t) {
    gone[t] = sidesOf[t][0] == UINT32_MAX ? 1 : 0;
  }
  std::vector<uint32_t> met(ns); // triangles still at each side's edge
  for (size_t k = 0; k < ns; ++k) {
    met[k] = runEnd[k] - runStart[k];
  }
  const auto hangs = [&](uint32_t t) {
    int open = 0;
    for (uint32_t k : sidesOf[t]) {
      open += met[runStart[k]] <= 1 ? 1 : 0;
    }
    return open >= 2;
  };
  std::vector<uint32_t> queue;
  for (uint32_t t = 0; t < nt; ++t) {
    if (!gone[t] && hangs(t)) {
      gone[t] = 1;
      queue.push_back(t);
    }
  }
  while (!queue.empty()) {
    const uint32_t t = queue.back();
    queue.pop_back();
    for (uint32_t k : sidesOf[t]) {
      const uint32_t r = runStart[k];
      met[r] -= 1;
      for (uint32_t j = r; j < runEnd[k]; ++j) {
        const uint32_t u = sides[j].t;
        if (!gone[u] && hangs(u)) {
          gone[u] = 1;
          queue.push_back(u);
        }
      }
    }
  }

  // Clusters of the triangles left, joined through every edge they share.
  std::vector<int32_t> parent(nt);
  std::iota(parent.begin(), parent.end(), 0);
  for (size_t k = 0; k < ns;) {
    const size_t end = runEnd[k];
    int32_t first = -1;
    for (size_t j = k; j < end; ++j) {
      if (gone[sides[j].t]) {
        continue;
      }
      if (first < 0) {
        first = int32_t(sides[j].t);
        continue;
      }
      const int32_t a = root(parent, first), b = root(parent, int32_t(sides[j].t));
      if (a != b) {
        parent[size_t(std::max(a, b))] = std::min(a, b);
      }
    }
    k = end;
  }
  // A cluster is open where an edge is met more one way than the other, and
  // torn apart into pieces where one is met by more than two triangles.
  std::vector<char> open(nt, 0), torn(nt, 0);
  for (size_t k = 0; k < ns;) {
    const size_t end = runEnd[k];
    int32_t balance = 0, count = 0, cluster = -1;
    for (size_t j = k; j < end; ++j) {
      if (!gone[sides[j].t]) {
        balance += sides[j].way;
        count += 1;
        cluster = root(parent, int32_t(sides[j].t));
      }
    }
    if (cluster >= 0) {
      open[size_t(cluster)] |= balance != 0 ? 1 : 0;
      torn[size_t(cluster)] |= count > 2 ? 1 : 0;
    }
    k = end;
  }
  // Each closed cluster's volume, six times over (its sign: the way its
  // triangles face), taken from a corner of its first triangle (its root), so
  // that a cluster far from 0 is measured as finely as one near it.
  std::vector<double> volume(nt, 0.0);
  std::vector<std::array<double, 3>> from(nt);
  std::vector<char> closed(nt, 0);
  size_t marked = 0;
  for (uint32_t t = 0; t < nt; ++t) {
    if (gone[t]) {
      continue;
    }
    const int32_t c = root(parent, int32_t(t));
    if (!open[size_t(c)] && torn[size_t(c)]) {
      if (c == int32_t(t)) {
        from[t] = cornerOf(mesh, t);
      }
      volume[size_t(c)] += sixfoldVolume(mesh, t, from[size_t(c)]);
      closed[t] = 1;
      marked += 1;
      clusters += c == int32_t(t) ? 1 : 0;
    }
  }
  if (marked == 0 || marked == nt) {
    clusters = 0;
    return {};
  }
  for (uint32_t t = 0; t < nt; ++t) {
    if (closed[t] && volume[size_t(root(parent, int32_t(t)))] < 0.0) {
      closed[t] = 2;
    }
  }
  return closed;
}

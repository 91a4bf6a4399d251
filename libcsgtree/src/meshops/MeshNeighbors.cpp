#include "meshops/MeshNeighbors.h"

#include "Cadmo/Errors/Fatal.h"

#include <algorithm>

using Cadmo::Math::cross;
using Cadmo::Math::dot;
using Cadmo::Math::v3f;

namespace CSGTreeMeshOps {

namespace {

// A directed edge (from, to) packed for ordering, and the triangle using it.
struct DirectedEdge
{
  uint64_t key;
  int32_t triangle;
  bool operator<(const DirectedEdge &o) const { return key < o.key; }
};

uint64_t edgeKey(uint32_t from, uint32_t to) { return ((uint64_t)from << 32) | to; }

// The entry of triangle x that names triangle y.
int entryNaming(const Neighbors &x, int32_t y)
{
  for (int k = 0; k < 3; ++k) {
    if (x[k] == y) {
      return k;
    }
  }
  throw Cadmo::Errors::Fatal("[linearOffset] inconsistent neighbour table (the mesh is not a closed manifold)");
}

// A negative length shrinks: the free vertices (those of the part facing along
// n) move back by |s|, into the solid, and the part facing against n stays.
// Nothing is added: the triangles between the two parts (the sides) become
// shorter. A triangle that would turn over means the shape is thinner than
// |s| somewhere along n, which a shrink cannot show without overlapping
// itself: refused. One that only collapses (a band of an earlier growth
// shrunk back by the same length, up to rounding) is kept.
void shrinkFreeVertices(const v3f &n, const v3f &offset, const std::vector<uint8_t> &pinned,
                        std::vector<v3f> &positions, const std::vector<Triangle> &triangles)
{
  std::vector<v3f> moved(positions);
  for (size_t v = 0; v < pinned.size(); ++v) {
    if (!pinned[v]) {
      moved[v] += offset;
    }
  }
  for (const Triangle &tri : triangles) {
    const bool a = pinned[tri[0]] != 0, b = pinned[tri[1]] != 0, c = pinned[tri[2]] != 0;
    if (a == b && b == c) {
      continue; // moved or kept whole
    }
    const v3f before = cross(positions[tri[1]] - positions[tri[0]], positions[tri[2]] - positions[tri[0]]);
    const v3f after = cross(moved[tri[1]] - moved[tri[0]], moved[tri[2]] - moved[tri[0]]);
    const float turned = dot(before, after);
    if (turned < 0.0f && dot(after, after) > 1e-8f * dot(before, before)) {
      const float length = -dot(offset, n);
      throw Cadmo::Errors::Fatal("[linearOffset] the shape is thinner than %g along (%g, %g, %g): it cannot shrink "
                                 "that much",
                                 length, n[0], n[1], n[2]);
    }
  }
  positions.swap(moved);
}

} // namespace

void computeNeighbors(const std::vector<Triangle> &triangles, std::vector<Neighbors> &table)
{
  // The directed edges in order: a sorted list serves as the ordered map.
  const size_t nt = triangles.size();
  std::vector<DirectedEdge> edges;
  edges.reserve(3 * nt);
  for (size_t t = 0; t < nt; ++t) {
    for (int j = 0; j < 3; ++j) {
      edges.push_back({edgeKey(triangles[t][j], triangles[t][(j + 1) % 3]), (int32_t)t});
    }
  }
  std::sort(edges.begin(), edges.end());
  for (size_t i = 1; i < edges.size(); ++i) {
    if (edges[i].key == edges[i - 1].key) {
      throw Cadmo::Errors::Fatal("[computeNeighbors] non-manifold mesh");
    }
  }

  table.assign(nt, Neighbors{-1, -1, -1});
  for (size_t t = 0; t < nt; ++t) {
    const Triangle &tri = triangles[t];
    for (int k = 0; k < 3; ++k) {
      const uint32_t p = tri[(k + 1) % 3];
      const uint32_t q = tri[(k + 2) % 3];
      if (q < p) {
        continue; // handled from the triangle running it the other way
      }
      const DirectedEdge probe{edgeKey(q, p), 0};
      auto found = std::lower_bound(edges.begin(), edges.end(), probe);
      if (found == edges.end() || found->key != probe.key) {
        throw Cadmo::Errors::Fatal("[computeNeighbors] E != edge_to_triangle.end()");
      }
      const int32_t u = found->triangle;
      const Triangle &o = triangles[(size_t)u];
      int opp;
      if (o[2] != p && o[2] != q) {
        opp = 2;
      } else if (o[1] != p && o[1] != q) {
        opp = 1;
      } else if (o[0] != p && o[0] != q) {
        opp = 0;
      } else {
        throw Cadmo::Errors::Fatal("[computeNeighbors] degenerate triangle");
      }
      table[t][k] = u;
      table[(size_t)u][opp] = (int32_t)t;
    }
  }
}

void computeNeighbors(const Cadmo::Mesh::TriangleMesh &mesh, std::vector<Neighbors> &table)
{
  std::vector<Triangle> triangles(mesh.numTriangles());
  for (uint32_t t = 0; t < mesh.numTriangles(); ++t) {
    const unsigned *tri = mesh.triangleAt(t);
    triangles[t] = Triangle{tri[0], tri[1], tri[2]};
  }
  computeNeighbors(triangles, table);
}

void sweepAlongDirection(const v3f &n, float s, std::vector<v3f> &positions, std::vector<Triangle> &triangles,
                         std::vector<Neighbors> &table)
{
  const int32_t T = (int32_t)triangles.size();
  const v3f offset = n * s;

  // Fixed triangles face against n; the others move.
  std::vector<uint8_t> fixed((size_t)T, 0);
  std::vector<uint8_t> pinned(positions.size(), 0);
  for (int32_t t = 0; t < T; ++t) {
    const Triangle &tri = triangles[(size_t)t];
    const v3f &p0 = positions[tri[0]];
    const v3f normal = cross(positions[tri[1]] - p0, positions[tri[2]] - p0);
    if (dot(normal, n) < 0.0f) {
      fixed[(size_t)t] = 1;
      pinned[tri[0]] = pinned[tri[1]] = pinned[tri[2]] = 1;
    }
  }
  if (s < 0.0f) {
    shrinkFreeVertices(n, offset, pinned, positions, triangles);
    return;
  }
  for (size_t v = 0; v < pinned.size(); ++v) {
    if (!pinned[v]) {
      positions[v] += offset;
    }
  }
  auto isFixed = [&](int32_t t) { return t >= 0 && t < T && fixed[(size_t)t]; };
  auto isMovingOld = [&](int32_t t) { return t >= 0 && t < T && !fixed[(size_t)t]; };

  // Walls along every boundary loop between moving and fixed triangles.
  std::vector<uint8_t> visited((size_t)T, 0);
  const size_t maxSteps = 3 * (size_t)T + 3;
  for (int32_t start = 0; start < T; ++start) {
    if (fixed[(size_t)start] || visited[(size_t)start]) {
      continue;
    }
    int k = -1;
    for (int e = 0; e < 3; ++e) {
      if (isFixed(table[(size_t)start][e])) {
        k = e;
        break;
      }
    }
    if (k < 0) {
      continue;
    }

    int32_t u = start;
    int A = (k + 2) % 3;
    const int32_t firstWall = (int32_t)triangles.size();
    uint32_t vPrev = 0; // set for the first pair when the loop closes
    size_t steps = 0;
    do {
      if (++steps > maxSteps) {
        throw Cadmo::Errors::Fatal("[linearOffset] boundary walk does not close (the mesh is not a closed manifold)");
      }
      visited[(size_t)u] = 1;
      Triangle &tu = triangles[(size_t)u];
      const uint32_t vNew = (uint32_t)positions.size();
      positions.push_back(positions[tu[(size_t)A]] + offset);

      const int32_t w = table[(size_t)u][(A + 1) % 3];
      if (!isFixed(w)) {
        throw Cadmo::Errors::Fatal("[linearOffset] boundary walk left the boundary (the mesh is not a closed manifold)");
      }
      const int j = entryNaming(table[(size_t)w], u);
      const Triangle &tw = triangles[(size_t)w];
      const uint32_t e0 = tw[(j + 2) % 3];
      const uint32_t e1 = tw[(j + 1) % 3];

      const int32_t t = (int32_t)triangles.size();
      triangles.push_back(Triangle{vPrev, e0, e1});
      triangles.push_back(Triangle{vPrev, e1, vNew});
      triangles[(size_t)u][(size_t)A] = vNew;

      table[(size_t)u][(A + 1) % 3] = t + 1;
      table[(size_t)w][j] = t;
      table.push_back(Neighbors{w, t + 1, t - 1});
      table.push_back(Neighbors{t + 2, u, t});

      // Turn around e1 through the moving triangles, renaming it vNew.
      int32_t prev = u;
      int32_t x = table[(size_t)u][(A + 2) % 3];
      int32_t last = u;
      int lastCorner = A;
      size_t turns = 0;
      while (isMovingOld(x)) {
        if (++turns > (size_t)T) {
          throw Cadmo::Errors::Fatal("[linearOffset] boundary walk does not close (the mesh is not a closed manifold)");
        }
        const int i = entryNaming(table[(size_t)x], prev);
        const int c = (i + 2) % 3;
        triangles[(size_t)x][(size_t)c] = vNew;
        last = x;
        lastCorner = c;
        prev = x;
        x = table[(size_t)x][(c + 2) % 3];
      }
      u = last;
      A = (lastCorner + 1) % 3;
      vPrev = vNew;
    } while (!(u == start && A == (k + 2) % 3));

    // Close the band: the first pair starts at the last copy.
    const int32_t lastWall = (int32_t)triangles.size() - 1;
    table[(size_t)lastWall][0] = firstWall;
    table[(size_t)firstWall][2] = lastWall;
    triangles[(size_t)firstWall][0] = vPrev;
    triangles[(size_t)firstWall + 1][0] = vPrev;
  }
}

} // namespace CSGTreeMeshOps

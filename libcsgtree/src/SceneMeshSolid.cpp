#include "SceneMeshSolid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SceneMeshSolid {

namespace {

constexpr uint32_t s_None = ~uint32_t(0);

// The bits of a coordinate, -0 as +0: equal positions give equal bits.
uint32_t bitsOf(float f)
{
  if (f == 0.0f) {
    f = 0.0f;
  }
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

uint64_t mix(uint64_t h)
{
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

uint64_t positionHash(const float *p)
{
  return mix(uint64_t(bitsOf(p[0])) * 0x9E3779B97F4A7C15ull + uint64_t(bitsOf(p[1])) * 0xC2B2AE3D27D4EB4Full +
             uint64_t(bitsOf(p[2])) * 0x165667B19E3779F9ull);
}

// A second coordinate for a hashed position, not a multiple of the first.
uint64_t second(uint64_t h) { return (h ^ (h >> 27)) * 0x94D049BB133111EBull; }

bool samePosition(const float *a, const float *b)
{
  return bitsOf(a[0]) == bitsOf(b[0]) && bitsOf(a[1]) == bitsOf(b[1]) && bitsOf(a[2]) == bitsOf(b[2]);
}

size_t powerOfTwoAtLeast(size_t n)
{
  size_t p = 16;
  while (p < n) {
    p *= 2;
  }
  return p;
}

uint32_t root(std::vector<uint32_t> &parent, uint32_t t)
{
  while (parent[t] != t) {
    parent[t] = parent[parent[t]];
    t = parent[t];
  }
  return t;
}

} // namespace

bool zeroArea(const float *p0, const float *p1, const float *p2)
{
  double e[3][3];
  double scale = 1.0;
  for (int a = 0; a < 3; ++a) {
    e[0][a] = double(p1[a]) - double(p0[a]);
    e[1][a] = double(p2[a]) - double(p0[a]);
    e[2][a] = double(p2[a]) - double(p1[a]);
    scale = std::max({scale, std::fabs(double(p0[a])), std::fabs(double(p1[a])), std::fabs(double(p2[a]))});
  }
  const double c[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                       e[0][0] * e[1][1] - e[0][1] * e[1][0]};
  double longest = 0.0;
  for (const double *side : e) {
    longest = std::max(longest, side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
  }
  // Twice the area is the longest side times the height over it.
  return c[0] * c[0] + c[1] * c[1] + c[2] * c[2] <= 1e-12 * longest * scale * scale;
}

void addToBalance(const float *p0, const float *p1, const float *p2, uint64_t &sum)
{
  // Each corner a point (h, k) of the plane; each edge (a, b) adds
  // h(a) k(b) - h(b) k(a), which its reverse takes away again.
  const uint64_t h0 = positionHash(p0), h1 = positionHash(p1), h2 = positionHash(p2);
  const uint64_t k0 = second(h0), k1 = second(h1), k2 = second(h2);
  sum += h0 * k1 - h1 * k0 + h1 * k2 - h2 * k1 + h2 * k0 - h0 * k2;
}

std::vector<uint8_t> boundingTriangles(const t_SceneMesh &mesh)
{
  const uint32_t nv = mesh.vertices().size();
  const uint32_t nt = mesh.triangles().size();
  const t_VertexData *vertices = mesh.vertices().raw();
  const auto *triangles = mesh.triangles().raw();
  const auto pos = [&](uint32_t v) { return vertices[v].pos.data(); };

  // One vertex for each position: the first with it.
  std::vector<uint32_t> same(nv, s_None);
  {
    std::vector<uint32_t> slots(powerOfTwoAtLeast(2 * size_t(nv)), s_None);
    const size_t mask = slots.size() - 1;
    for (uint32_t v = 0; v < nv; ++v) {
      for (size_t i = positionHash(pos(v)) & mask;; i = (i + 1) & mask) {
        if (slots[i] == s_None) {
          slots[i] = v;
          same[v] = v;
          break;
        }
        if (samePosition(pos(slots[i]), pos(v))) {
          same[v] = slots[i];
          break;
        }
      }
    }
  }

  // The edges between two positions: how often met from the lower vertex to
  // the higher minus the other way, and a triangle with it. Triangles
  // sharing an edge are one piece.
  std::vector<uint32_t> parent(nt);
  for (uint32_t t = 0; t < nt; ++t) {
    parent[t] = t;
  }
  struct Edge
  {
    uint64_t key;
    int32_t net;
    uint32_t triangle;
  };
  std::vector<Edge> edges(powerOfTwoAtLeast(4 * size_t(nt)), Edge{~uint64_t(0), 0, s_None});
  const size_t mask = edges.size() - 1;
  for (uint32_t t = 0; t < nt; ++t) {
    const uint32_t *corner = triangles[t].data();
    for (int c = 0; c < 3; ++c) {
      const uint32_t a = same[corner[c]], b = same[corner[(c + 1) % 3]];
      if (a == b) {
        // An edge of no length turns back on itself.
        continue;
      }
      const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
      for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
        Edge &edge = edges[i];
        if (edge.triangle == s_None) {
          edge = Edge{key, a < b ? 1 : -1, t};
          break;
        }
        if (edge.key == key) {
          edge.net += a < b ? 1 : -1;
          const uint32_t r = root(parent, t), s = root(parent, edge.triangle);
          if (r != s) {
            parent[std::max(r, s)] = std::min(r, s);
          }
          break;
        }
      }
    }
  }
  std::vector<uint8_t> open(nt, 0);
  for (const Edge &edge : edges) {
    if (edge.triangle != s_None && edge.net != 0) {
      open[root(parent, edge.triangle)] = 1;
    }
  }
  std::vector<uint8_t> counts(nt, 0);
  for (uint32_t t = 0; t < nt; ++t) {
    const uint32_t *corner = triangles[t].data();
    counts[t] = open[root(parent, t)] == 0 && !zeroArea(pos(corner[0]), pos(corner[1]), pos(corner[2])) ? 1 : 0;
  }
  return counts;
}

} // namespace SceneMeshSolid

#include "SceneMeshSolid.h"

#include "MeshChunks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SceneMeshSolid {

namespace {

constexpr uint32_t s_None = ~uint32_t(0);

using detail::bitsOf;
using detail::mix;
using detail::positionHash;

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

uint64_t balance(const t_SceneMesh &mesh)
{
  const auto *triangles = mesh.triangles().raw();
  const t_VertexData *vertices = mesh.vertices().raw();
  // The sum wraps, so its order does not matter.
  uint64_t total = 0;
  for (uint64_t part : MeshChunks::inChunks<uint64_t>(mesh.triangles().size(), [&](uint64_t from, uint64_t to) {
         uint64_t s = 0;
         for (uint64_t t = from; t < to; ++t) {
           const uint32_t *c = triangles[t].data();
           addToBalance(vertices[c[0]].pos.data(), vertices[c[1]].pos.data(), vertices[c[2]].pos.data(), s);
         }
         return s;
       })) {
    total += part;
  }
  return total;
}

} // namespace SceneMeshSolid

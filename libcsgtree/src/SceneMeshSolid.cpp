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
  // A triangle written again the other way round (a sheet with two sides,
  // alone or on a piece) bounds nothing: each such pair cancels its own edges.
  std::vector<uint8_t> twinned(nt, 0);
  {
    struct Corners
    {
      uint32_t sorted[3];
      bool even; // wound as its sorted corners, turned
      uint32_t triangle;
    };
    std::vector<Corners> all;
    all.reserve(nt);
    for (uint32_t t = 0; t < nt; ++t) {
      const uint32_t *corner = triangles[t].data();
      const uint32_t a = same[corner[0]], b = same[corner[1]], c = same[corner[2]];
      if (a == b || b == c || c == a) {
        continue;
      }
      Corners k{{a, b, c}, true, t};
      std::sort(k.sorted, k.sorted + 3);
      // (a, b, c) is a turn of the sorted order when it is after its smallest.
      const uint32_t m = std::min({a, b, c});
      const uint32_t next = m == a ? b : (m == b ? c : a);
      k.even = next == k.sorted[1];
      all.push_back(k);
    }
    std::sort(all.begin(), all.end(), [](const Corners &p, const Corners &q) {
      return std::lexicographical_compare(p.sorted, p.sorted + 3, q.sorted, q.sorted + 3);
    });
    for (size_t i = 0; i < all.size();) {
      size_t j = i;
      bool even = false, odd = false;
      for (; j < all.size() && std::equal(all[i].sorted, all[i].sorted + 3, all[j].sorted); ++j) {
        (all[j].even ? even : odd) = true;
      }
      if (even && odd) {
        for (size_t k = i; k < j; ++k) {
          twinned[all[k].triangle] = 1;
        }
      }
      i = j;
    }
  }
  // Each closed piece's signed volume (six times it, about the mesh's first
  // position, for precision) and its box: a piece whose volume is nothing
  // against its size, such as a sheet with two sides, encloses none.
  std::vector<uint32_t> piece(nt, s_None);
  std::vector<double> volume6;
  std::vector<float> box;
  const float *o = pos(0);
  for (uint32_t t = 0; t < nt; ++t) {
    const uint32_t r = root(parent, t);
    if (open[r] != 0 || twinned[t] != 0) {
      continue;
    }
    const uint32_t *corner = triangles[t].data();
    const float *x[3] = {pos(corner[0]), pos(corner[1]), pos(corner[2])};
    if (piece[r] == s_None) {
      piece[r] = uint32_t(volume6.size());
      volume6.push_back(0.0);
      for (int a = 0; a < 6; ++a) {
        box.push_back(x[0][a % 3]);
      }
    }
    float *b = &box[6 * size_t(piece[r])];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) {
        b[a] = std::min(b[a], x[k][a]);
        b[3 + a] = std::max(b[3 + a], x[k][a]);
      }
    }
    double d[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) {
        d[k][a] = double(x[k][a]) - double(o[a]);
      }
    }
    volume6[piece[r]] += d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) +
                  d[0][1] * (d[1][2] * d[2][0] - d[1][0] * d[2][2]) +
                  d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
  }
  std::vector<uint8_t> counts(nt, 0);
  for (uint32_t t = 0; t < nt; ++t) {
    const uint32_t r = root(parent, t);
    if (open[r] != 0 || twinned[t] != 0) {
      continue;
    }
    const float *b = &box[6 * size_t(piece[r])];
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) {
      extent = std::max(extent, double(b[3 + a]) - double(b[a]));
    }
    // As for the whole mesh: a millionth of the cube of its extent.
    if (!(std::fabs(volume6[piece[r]]) > 6e-6 * extent * extent * extent)) {
      continue;
    }
    const uint32_t *corner = triangles[t].data();
    counts[t] = zeroArea(pos(corner[0]), pos(corner[1]), pos(corner[2])) ? 0 : 1;
  }
  return counts;
}

Balance balance(const t_SceneMesh &mesh, const std::vector<uint32_t> &watched)
{
  const auto *triangles = mesh.triangles().raw();
  const t_VertexData *vertices = mesh.vertices().raw();
  const auto pos = [&](uint32_t v) { return vertices[v].pos.data(); };
  // The watched triangles' corners, reversed: (p0, p2, p1).
  struct Watch
  {
    uint32_t triangle;
    const float *reversed[3];
    uint64_t hashSum;
  };
  std::vector<Watch> watches;
  for (uint32_t w : watched) {
    const uint32_t *c = triangles[w].data();
    watches.push_back(Watch{w,
                            {pos(c[0]), pos(c[2]), pos(c[1])},
                            positionHash(pos(c[0])) + positionHash(pos(c[1])) + positionHash(pos(c[2]))});
  }
  // Whether triangle t's corners are watch w's reversed, in some turn.
  const auto reversedTwin = [&](const Watch &w, uint64_t t, const float *const x[3]) {
    if (t == w.triangle) {
      return false;
    }
    for (int turn = 0; turn < 3; ++turn) {
      if (samePosition(x[0], w.reversed[turn]) && samePosition(x[1], w.reversed[(turn + 1) % 3]) &&
          samePosition(x[2], w.reversed[(turn + 2) % 3])) {
        return true;
      }
    }
    return false;
  };
  // The sum wraps, so its order does not matter.
  Balance total;
  for (const Balance &part : MeshChunks::inChunks<Balance>(mesh.triangles().size(), [&](uint64_t from, uint64_t to) {
         Balance b;
         for (uint64_t t = from; t < to; ++t) {
           const uint32_t *c = triangles[t].data();
           const float *x[3] = {pos(c[0]), pos(c[1]), pos(c[2])};
           const uint64_t h0 = positionHash(x[0]), h1 = positionHash(x[1]), h2 = positionHash(x[2]);
           addToBalance(h0, h1, h2, b.sum);
           for (const Watch &w : watches) {
             if (h0 + h1 + h2 == w.hashSum && reversedTwin(w, t, x)) {
               b.twinned = true;
             }
           }
         }
         return b;
       })) {
    total.sum += part.sum;
    total.twinned = total.twinned || part.twinned;
  }
  return total;
}

} // namespace SceneMeshSolid

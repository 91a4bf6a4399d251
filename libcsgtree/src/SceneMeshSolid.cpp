#include "SceneMeshSolid.h"

#include "MeshChunks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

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

// Six times the signed volume of the cone from o over the triangle x (its
// corners' offsets from o, in double precision), and the cross product c of
// its sides, twice its area along its normal.
double cone(const float *const x[3], const std::array<double, 3> &o, double c[3])
{
  double d[3][3];
  for (int k = 0; k < 3; ++k) {
    for (int a = 0; a < 3; ++a) {
      d[k][a] = double(x[k][a]) - o[a];
    }
  }
  c[0] = (d[1][1] - d[0][1]) * (d[2][2] - d[0][2]) - (d[1][2] - d[0][2]) * (d[2][1] - d[0][1]);
  c[1] = (d[1][2] - d[0][2]) * (d[2][0] - d[0][0]) - (d[1][0] - d[0][0]) * (d[2][2] - d[0][2]);
  c[2] = (d[1][0] - d[0][0]) * (d[2][1] - d[0][1]) - (d[1][1] - d[0][1]) * (d[2][0] - d[0][0]);
  return d[0][0] * c[0] + d[0][1] * c[1] + d[0][2] * c[2];
}

// The numbers 0 to count - 1 in groups by corner(i), a vertex below nv, in
// their order within each: the first nv + 1 entries are where each vertex's
// group starts among the entries after them (a counting sort).
template <class Corner> std::vector<uint32_t> byCorner(uint32_t nv, size_t count, const Corner &corner)
{
  std::vector<uint32_t> out(size_t(nv) + 1 + count, 0);
  for (size_t i = 0; i < count; ++i) {
    ++out[size_t(corner(i)) + 1];
  }
  out[0] = nv + 1;
  for (size_t v = 0; v < nv; ++v) {
    out[v + 1] += out[v];
  }
  std::vector<uint32_t> next(out.begin(), out.begin() + nv);
  for (size_t i = 0; i < count; ++i) {
    out[next[corner(i)]++] = uint32_t(i);
  }
  return out;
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

Pieces pieces(const t_SceneMesh &mesh, bool keepNoArea)
{
  const uint32_t nv = mesh.vertices().size();
  const uint32_t nt = mesh.triangles().size();
  const t_VertexData *vertices = mesh.vertices().raw();
  const auto *triangles = mesh.triangles().raw();
  const auto pos = [&](uint32_t v) { return vertices[v].pos.data(); };
  Pieces result;
  result.counts.assign(nt, 0);
  result.drawn.assign(nt, 0);
  if (nt == 0) {
    return result;
  }

  // One vertex for each position: the first with it. A large mesh's
  // positions are hashed on several threads, and each files the vertices of
  // its share of the hashes, in order, in a table of its own.
  std::vector<uint32_t> same(nv, s_None);
  {
    std::vector<uint64_t> hash(nv);
    MeshChunks::inChunks<int>(nv, [&](uint64_t from, uint64_t to) {
      for (uint64_t v = from; v < to; ++v) {
        hash[v] = positionHash(pos(uint32_t(v)));
      }
      return 0;
    });
    const unsigned parts = MeshChunks::partsFor(nv);
    MeshChunks::inParts<int>(parts, [&](unsigned part) {
      std::vector<uint32_t> slots(powerOfTwoAtLeast(2 * size_t(nv) / parts + 1), s_None);
      const size_t mask = slots.size() - 1;
      for (uint32_t v = 0; v < nv; ++v) {
        if ((hash[v] >> 32) % parts != part) {
          continue;
        }
        for (size_t i = hash[v] & mask;; i = (i + 1) & mask) {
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
      return 0;
    });
  }

  // Triangles left out before the pieces are looked at: those of no area
  // (unless kept; those with two corners at one position always), and each
  // pair of a triangle and one written again the other way round (a sheet
  // with two sides, alone or on a piece), which cancel each other's edges.
  std::vector<uint8_t> skipped(nt, 0);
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
      if (a == b || b == c || c == a || (!keepNoArea && zeroArea(pos(a), pos(b), pos(c)))) {
        skipped[t] = 1;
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
    // The triangles of the same corners lie under the same lowest one.
    const std::vector<uint32_t> under = byCorner(nv, all.size(), [&](size_t i) { return all[i].sorted[0]; });
    std::vector<uint32_t> group;
    for (uint32_t v = 0; v < nv; ++v) {
      group.assign(under.data() + under[v], under.data() + under[v + 1]);
      std::sort(group.begin(), group.end(), [&](uint32_t i, uint32_t j) {
        return std::make_tuple(all[i].sorted[1], all[i].sorted[2], i) <
               std::make_tuple(all[j].sorted[1], all[j].sorted[2], j);
      });
      for (size_t i = 0; i < group.size();) {
        size_t j = i;
        size_t even = 0, odd = 0;
        for (; j < group.size() && all[group[j]].sorted[1] == all[group[i]].sorted[1] &&
               all[group[j]].sorted[2] == all[group[i]].sorted[2];
             ++j) {
          ++(all[group[j]].even ? even : odd);
        }
        // As many of each way round as make pairs, the first of each: a
        // face written twice one way and once the other keeps one.
        size_t evenLeft = std::min(even, odd), oddLeft = evenLeft;
        for (size_t k = i; k < j && evenLeft + oddLeft > 0; ++k) {
          size_t &left = all[group[k]].even ? evenLeft : oddLeft;
          if (left > 0) {
            --left;
            skipped[all[group[k]].triangle] = 1;
          }
        }
        i = j;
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
  // Each side of a kept triangle, under its lower corner, in triangle order.
  struct Side
  {
    uint32_t high;
    uint32_t triangle;
    int32_t way; // 1 from the lower corner to the higher, -1 back
  };
  std::vector<Side> sides;
  sides.reserve(3 * size_t(nt));
  std::vector<uint32_t> low;
  low.reserve(3 * size_t(nt));
  for (uint32_t t = 0; t < nt; ++t) {
    if (skipped[t] != 0) {
      continue;
    }
    const uint32_t *corner = triangles[t].data();
    for (int c = 0; c < 3; ++c) {
      const uint32_t a = same[corner[c]], b = same[corner[(c + 1) % 3]];
      sides.push_back(Side{std::max(a, b), t, a < b ? 1 : -1});
      low.push_back(std::min(a, b));
    }
  }
  const std::vector<uint32_t> under = byCorner(nv, sides.size(), [&](size_t i) { return low[i]; });
  // An edge's sides are joined to its first triangle's piece; an edge met
  // more often one way than the other opens it.
  std::vector<uint32_t> unbalanced;
  std::vector<uint32_t> edge;
  for (uint32_t v = 0; v < nv; ++v) {
    edge.assign(under.data() + under[v], under.data() + under[v + 1]);
    std::sort(edge.begin(), edge.end(), [&](uint32_t i, uint32_t j) {
      return sides[i].high != sides[j].high ? sides[i].high < sides[j].high : i < j;
    });
    for (size_t i = 0; i < edge.size();) {
      const Side &first = sides[edge[i]];
      int32_t net = 0;
      size_t j = i;
      for (; j < edge.size() && sides[edge[j]].high == first.high; ++j) {
        net += sides[edge[j]].way;
        const uint32_t r = root(parent, sides[edge[j]].triangle), s = root(parent, first.triangle);
        if (r != s) {
          parent[std::max(r, s)] = std::min(r, s);
        }
      }
      if (net != 0) {
        unbalanced.push_back(first.triangle);
      }
      i = j;
    }
  }
  std::vector<uint8_t> open(nt, 0);
  for (const uint32_t t : unbalanced) {
    open[root(parent, t)] = 1;
  }
  // Each piece's box, and for the closed ones their signed volume (six times
  // it, about the mesh's first position, for precision) and area (twice it).
  struct Piece
  {
    float box[6];
    double volume6 = 0.0;
    double area2 = 0.0;
  };
  std::vector<uint32_t> piece(nt, s_None);
  std::vector<Piece> all;
  const float *o = pos(0);
  for (uint32_t t = 0; t < nt; ++t) {
    if (skipped[t] != 0) {
      continue;
    }
    const uint32_t r = root(parent, t);
    const uint32_t *corner = triangles[t].data();
    const float *x[3] = {pos(corner[0]), pos(corner[1]), pos(corner[2])};
    if (piece[r] == s_None) {
      piece[r] = uint32_t(all.size());
      Piece p;
      for (int a = 0; a < 6; ++a) {
        p.box[a] = x[0][a % 3];
      }
      all.push_back(p);
    }
    Piece &p = all[piece[r]];
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) {
        p.box[a] = std::min(p.box[a], x[k][a]);
        p.box[3 + a] = std::max(p.box[3 + a], x[k][a]);
      }
    }
    if (open[r] != 0) {
      continue;
    }
    double c[3];
    p.volume6 += cone(x, {double(o[0]), double(o[1]), double(o[2])}, c);
    p.area2 += std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  }
  // Whether six times the volume 'volume6' is enclosing for the piece p:
  // beyond the rounding of its corners, and on average at least
  // k_ThinnestPieceMm thick (twice the volume over the area,
  // 2 (volume6 / 6) / (area2 / 2)).
  const auto encloses = [](double volume6, const Piece &p) {
    return beyondRounding(volume6, p.box, p.box + 3) && volume6 >= 1.5 * k_ThinnestPieceMm * p.area2;
  };
  // Whether each piece counts (1), is left out (0) or is open (2).
  std::vector<uint8_t> kind(all.size(), 0);
  // The closed pieces that enclose no volume at print resolution.
  std::vector<uint32_t> thin;
  for (uint32_t t = 0; t < nt; ++t) {
    if (skipped[t] != 0 || piece[t] == s_None) {
      continue;
    }
    // (piece[] is set at each piece's root.)
    const uint32_t r = t;
    const Piece &p = all[piece[r]];
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) {
      extent = std::max(extent, double(p.box[3 + a]) - double(p.box[a]));
    }
    if (extent < k_SmallestPieceMm) {
      continue;
    }
    if (open[r] != 0) {
      kind[piece[r]] = 2;
      result.open = true;
      continue;
    }
    if (encloses(std::fabs(p.volume6), p)) {
      kind[piece[r]] = 1;
    } else {
      thin.push_back(piece[r]);
    }
  }
  // A closed piece whose volume sums to nothing may be solids sharing faces
  // that face opposite ways (one box written inside out beside another of
  // the same volume): at an edge of theirs more than two triangles meet.
  // Only slicing, which cuts each solid the way it faces, tells what such a
  // piece lays. A flat or thin one (two flat tetrahedra sharing an edge,
  // one inside out) is told apart by the volumes of its triangles' cones
  // from its middle, none cancelling: they are small as well.
  if (!thin.empty()) {
    std::vector<uint8_t> looked(all.size(), 0);
    for (const uint32_t at : thin) {
      looked[at] = 1;
    }
    // Each edge of their triangles (corners compared by position), with its
    // piece: an edge's triangles all lie on one piece.
    std::vector<std::pair<uint64_t, uint32_t>> met;
    for (uint32_t t = 0; t < nt; ++t) {
      const uint32_t at = skipped[t] != 0 ? s_None : piece[root(parent, t)];
      if (at == s_None || looked[at] == 0) {
        continue;
      }
      const uint32_t *corner = triangles[t].data();
      for (int c = 0; c < 3; ++c) {
        const uint32_t a = same[corner[c]], b = same[corner[(c + 1) % 3]];
        met.emplace_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b), at);
      }
    }
    std::sort(met.begin(), met.end());
    for (size_t i = 0; i + 2 < met.size(); ++i) {
      if (met[i].first == met[i + 2].first && looked[met[i].second] == 1) {
        looked[met[i].second] = 2;
      }
    }
    // Six times the cones' volumes, each from the middle of its piece's box.
    std::vector<double> cones(all.size(), 0.0);
    for (uint32_t t = 0; t < nt; ++t) {
      const uint32_t at = skipped[t] != 0 ? s_None : piece[root(parent, t)];
      if (at == s_None || looked[at] != 2) {
        continue;
      }
      const float *box = all[at].box;
      const uint32_t *corner = triangles[t].data();
      const float *x[3] = {pos(corner[0]), pos(corner[1]), pos(corner[2])};
      double c[3];
      cones[at] += std::fabs(cone(x, {0.5 * (double(box[0]) + double(box[3])), 0.5 * (double(box[1]) + double(box[4])),
                                      0.5 * (double(box[2]) + double(box[5]))}, c));
    }
    for (const uint32_t at : thin) {
      if (looked[at] == 2 && encloses(cones[at], all[at])) {
        kind[at] = 2;
        result.open = true;
        result.cancels = result.cancels || !beyondRounding(std::fabs(all[at].volume6), all[at].box, all[at].box + 3);
      }
    }
  }
  // The pieces that count facing the other way from their sum, each held by
  // the box of one facing that way or not.
  double sum6 = 0.0;
  for (size_t at = 0; at < all.size(); ++at) {
    sum6 += kind[at] == 1 ? all[at].volume6 : 0.0;
  }
  const auto within = [](const float *inner, const float *outer) {
    return outer[0] <= inner[0] && outer[1] <= inner[1] && outer[2] <= inner[2] && inner[3] <= outer[3] &&
           inner[4] <= outer[4] && inner[5] <= outer[5];
  };
  for (size_t at = 0; at < all.size() && !result.turned; ++at) {
    if (kind[at] != 1 || (all[at].volume6 < 0.0) == (sum6 < 0.0)) {
      continue;
    }
    bool held = false;
    for (size_t by = 0; by < all.size() && !held; ++by) {
      held = kind[by] == 1 && (all[by].volume6 < 0.0) == (sum6 < 0.0) && within(all[at].box, all[by].box);
    }
    result.turned = !held;
  }
  for (uint32_t t = 0; t < nt; ++t) {
    if (skipped[t] != 0) {
      continue;
    }
    const uint8_t k = kind[piece[root(parent, t)]];
    result.counts[t] = k == 1 ? 1 : 0;
    result.drawn[t] = k != 0 ? 1 : 0;
  }
  return result;
}

namespace {

// Whether the triangles of 'mesh' enclose volume the other way round
// (summed about its first vertex, for precision), beyond the rounding of its
// corners. False for a mesh without triangles, one whose triangles name
// vertices it does not have, or a number that is not finite.
bool enclosesTurned(const t_SceneMesh &mesh)
{
  if (mesh.vertices().size() == 0 || mesh.triangles().size() == 0) {
    return false;
  }
  const float *first = mesh.vertices().raw()[0].pos.data();
  const std::array<double, 3> o = {double(first[0]), double(first[1]), double(first[2])};
  // Large meshes on several threads, each range's share summed in order.
  struct Share
  {
    double volume6 = 0.0;
    float lo[3] = {}, hi[3] = {};
    bool named = true;
  };
  const std::vector<Share> shares =
      MeshChunks::inChunks<Share>(mesh.triangles().size(), [&](uint64_t from, uint64_t to) {
        Share share;
        std::copy(first, first + 3, share.lo);
        std::copy(first, first + 3, share.hi);
        share.named = forEachTriangleIn(mesh, uint32_t(from), uint32_t(to),
                                        [&](uint32_t, const uint32_t *, const float *const x[3]) {
                                          double c[3];
                                          share.volume6 += cone(x, o, c);
                                          for (int k = 0; k < 3; ++k) {
                                            for (int a = 0; a < 3; ++a) {
                                              share.lo[a] = std::min(share.lo[a], x[k][a]);
                                              share.hi[a] = std::max(share.hi[a], x[k][a]);
                                            }
                                          }
                                        });
        return share;
      });
  double volume6 = 0.0;
  float lo[3] = {first[0], first[1], first[2]}, hi[3] = {first[0], first[1], first[2]};
  bool named = true;
  for (const Share &share : shares) {
    volume6 += share.volume6;
    named = named && share.named;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], share.lo[a]);
      hi[a] = std::max(hi[a], share.hi[a]);
    }
  }
  return named && std::isfinite(volume6) && beyondRounding(-volume6, lo, hi);
}

} // namespace

bool facesIn(const t_SceneMesh &mesh)
{
  if (!enclosesTurned(mesh)) {
    return false;
  }
  // (Triangles of no area, which do not balance, are left out by its pieces.)
  return balance(mesh).sum == 0 || !pieces(mesh).open;
}

Balance balance(const t_SceneMesh &mesh, const std::vector<uint32_t> &watched)
{
  const auto *triangles = mesh.triangles().raw();
  const t_VertexData *vertices = mesh.vertices().raw();
  const auto pos = [&](uint32_t v) { return vertices[v].pos.data(); };
  const auto normal = [](const float *const x[3], float n[3]) {
    const float e1[3] = {x[1][0] - x[0][0], x[1][1] - x[0][1], x[1][2] - x[0][2]};
    const float e2[3] = {x[2][0] - x[0][0], x[2][1] - x[0][1], x[2][2] - x[0][2]};
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const float l = std::sqrt(detail::dot(n, n));
    for (int a = 0; a < 3; ++a) {
      n[a] = l > 0.0f ? n[a] / l : 0.0f;
    }
  };
  // The watched triangles' corners, reversed: (p0, p2, p1).
  struct Watch
  {
    uint32_t triangle;
    const float *reversed[3];
    uint64_t hashSum;
    float normal[3];
  };
  Balance total;
  std::vector<Watch> watches;
  // A bit of 1024 per watched corner's hash: a triangle with fewer than two
  // corners whose bits are set shares no edge with a watched one (of a
  // million triangles, a few hundred pass).
  uint64_t cornerBits[16] = {};
  const auto bitOf = [&](uint64_t h) { return int((cornerBits[h >> 60] >> ((h >> 54) & 63)) & 1); };
  for (uint32_t w : watched) {
    const uint32_t *c = triangles[w].data();
    Watch watch{w, {pos(c[0]), pos(c[2]), pos(c[1])}, 0, {}};
    const float *x[3] = {pos(c[0]), pos(c[1]), pos(c[2])};
    normal(x, watch.normal);
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) {
      const float lo = std::min({x[0][a], x[1][a], x[2][a]}), hi = std::max({x[0][a], x[1][a], x[2][a]});
      extent = std::max(extent, double(hi) - double(lo));
    }
    if (extent < k_SmallestPieceMm) {
      total.folded = true;
    }
    for (int k = 0; k < 3; ++k) {
      const uint64_t h = positionHash(x[k]);
      watch.hashSum += h;
      cornerBits[h >> 60] |= uint64_t(1) << ((h >> 54) & 63);
    }
    watches.push_back(watch);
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
  // Whether triangle t shares an edge with watch w, met the other way round
  // (as on a closed piece), and turns back over it.
  const auto foldsOver = [&](const Watch &w, uint64_t t, const float *const x[3]) {
    if (t == w.triangle) {
      return false;
    }
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // The watch's edges, reversed: (r0, r1), (r1, r2), (r2, r0) of the
        // reversed corners run opposite to its own.
        if (samePosition(x[i], w.reversed[j]) && samePosition(x[(i + 1) % 3], w.reversed[(j + 1) % 3])) {
          float n[3];
          normal(x, n);
          return detail::dot(n, w.normal) < -0.9f;
        }
      }
    }
    return false;
  };
  // The sum wraps, so its order does not matter.
  for (const Balance &part : MeshChunks::inChunks<Balance>(mesh.triangles().size(), [&](uint64_t from, uint64_t to) {
         Balance b;
         for (uint64_t t = from; t < to; ++t) {
           const uint32_t *c = triangles[t].data();
           const float *x[3] = {pos(c[0]), pos(c[1]), pos(c[2])};
           const uint64_t h0 = positionHash(x[0]), h1 = positionHash(x[1]), h2 = positionHash(x[2]);
           addToBalance(h0, h1, h2, b.sum);
           if (bitOf(h0) + bitOf(h1) + bitOf(h2) < 2) {
             continue;
           }
           for (const Watch &w : watches) {
             if (h0 + h1 + h2 == w.hashSum && reversedTwin(w, t, x)) {
               b.twinned = true;
             }
             if (foldsOver(w, t, x)) {
               b.folded = true;
             }
           }
         }
         return b;
       })) {
    total.sum += part.sum;
    total.twinned = total.twinned || part.twinned;
    total.folded = total.folded || part.folded;
  }
  return total;
}

} // namespace SceneMeshSolid

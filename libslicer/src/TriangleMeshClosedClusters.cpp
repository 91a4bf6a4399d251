#include "TriangleMeshClosedClusters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <unordered_map>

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

// Six times the signed volume of the tetrahedron from 'from' to the
// triangle of corners p.
double sixfoldVolume(const float *const p[3], const std::array<double, 3> &from)
{
  std::array<std::array<double, 3>, 3> q;
  for (size_t k = 0; k < 3; ++k) {
    for (size_t a = 0; a < 3; ++a) {
      q[k][a] = double(p[k][a]) - from[a];
    }
  }
  return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) + q[0][1] * (q[1][2] * q[2][0] - q[1][0] * q[2][2]) +
         q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
}

double sixfoldVolume(const Cadmo::Mesh::TriangleMesh &mesh, uint32_t t, const std::array<double, 3> &from)
{
  const Cadmo::Mesh::uint *tri = mesh.triangleAt(t);
  const float *const p[3] = {mesh.posAt(tri[0]), mesh.posAt(tri[1]), mesh.posAt(tri[2])};
  return sixfoldVolume(p, from);
}

using Fan = std::vector<std::array<std::array<float, 3>, 3>>;

// The triangles of the cluster at the edge between two positions (ids): for
// each, the triangle and its corner off the edge (a vertex of the mesh).
using Beside = std::function<std::vector<std::pair<uint32_t, uint32_t>>(uint32_t, uint32_t)>;

using D3 = std::array<double, 3>;

D3 zero3() { return {0.0, 0.0, 0.0}; }

D3 toD3(const float *p) { return {double(p[0]), double(p[1]), double(p[2])}; }

// The normal of the triangle a b c (twice its area long).
D3 normalOf(const D3 &a, const D3 &b, const D3 &c)
{
  const D3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

double norm(const D3 &n) { return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]); }

// How far off a plane or line a point may lie and still count as on it: a
// micrometre, and the floats' rounding at coordinates up to 'most' (mm).
double slackAt(double most) { return 1e-3 + 4.0 * double(std::numeric_limits<float>::epsilon()) * most; }

// Whether the triangle a b c has its corners on one line (within a
// billionth of the angle between its sides).
bool alongOneLine(const D3 &a, const D3 &b, const D3 &c)
{
  const D3 n = normalOf(a, b, c);
  const D3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  return n[0] * n[0] + n[1] * n[1] + n[2] * n[2] <=
         1e-18 * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Whether 'c' lies within 'slack' of the plane through a with the normal n
// (of length 'length'), all relative to one origin.
bool onPlane(const std::array<double, 3> &c, const std::array<double, 3> &a, const std::array<double, 3> &n,
             double length, double slack)
{
  return std::abs((c[0] - a[0]) * n[0] + (c[1] - a[1]) * n[1] + (c[2] - a[2]) * n[2]) <= slack * length;
}

// The fan that closes the simple loop of positions 'loop' (ids, 'vertexOf' a
// vertex at each), where it is flat (within a micrometre and the floats'
// rounding) and encloses some area. A loop that is not flat, of at most
// eight corners, is closed by the fan from the first corner whose every
// triangle continues a face of the cluster: lies in the plane of a cluster
// triangle met across one of the loop's edges ('beside') and on the other
// side of that edge, as where two triangles of faces meeting at an edge are
// missing. False where neither holds. A cluster triangle across an edge of a
// flat loop that lies in its plane, within it, may be a flat sheet's whose
// rim the loop is: it is appended to 'sheet'.
bool capLoop(const Cadmo::Mesh::TriangleMesh &mesh, const std::vector<uint32_t> &vertexOf,
             const std::vector<uint32_t> &loop, const Beside &beside, Fan &fan, std::vector<uint32_t> &sheet)
{
  const size_t m = loop.size();
  if (m < 3) {
    return false;
  }
  const float *o = mesh.posAt(vertexOf[loop[0]]);
  double most = 0.0;
  const auto relative = [&](uint32_t vertex) {
    const float *p = mesh.posAt(vertex);
    std::array<double, 3> r;
    for (size_t a = 0; a < 3; ++a) {
      most = std::max(most, std::abs(double(p[a])));
      r[a] = double(p[a]) - double(o[a]);
    }
    return r;
  };
  std::vector<std::array<double, 3>> q(m);
  for (size_t k = 0; k < m; ++k) {
    q[k] = relative(vertexOf[loop[k]]);
  }
  const double slack = slackAt(most);
  // The loop's normal (Newell's), and how far its corners lie off its plane.
  std::array<double, 3> normal{0.0, 0.0, 0.0};
  for (size_t k = 0; k < m; ++k) {
    const std::array<double, 3> &a = q[k], &b = q[(k + 1) % m];
    normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
    normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
    normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  const double length = norm(normal);
  const auto position = [&](size_t k) {
    const float *p = mesh.posAt(vertexOf[loop[k % m]]);
    return std::array<float, 3>{p[0], p[1], p[2]};
  };
  if (!(length > 1e-12)) {
    // A loop along one line (the edges of a triangle whose corners lie on
    // one line, over the corners of a face): closed by a fan as flat, which
    // bounds nothing.
    size_t far = 0;
    for (size_t k = 1; k < m; ++k) {
      far = norm(q[k]) > norm(q[far]) ? k : far;
    }
    const double reach = norm(q[far]);
    const bool straight = reach > 0.0 && std::all_of(q.begin(), q.end(), [&](const std::array<double, 3> &c) {
      return norm(normalOf(zero3(), q[far], c)) <= slack * reach;
    });
    if (!straight) {
      return false;
    }
    for (size_t k = 1; k + 1 < m; ++k) {
      fan.push_back({position(0), position(k), position(k + 1)});
    }
    return true;
  }
  const std::array<double, 3> zero = zero3();
  const bool flat = std::all_of(q.begin(), q.end(), [&](const std::array<double, 3> &c) {
    return onPlane(c, zero, normal, length, slack);
  });
  size_t root = 0;
  if (flat) {
    // Within the loop: on the side of an edge its normal turns the edge to.
    for (size_t k = 0; k < m; ++k) {
      const std::array<double, 3> &a = q[k], &b = q[(k + 1) % m];
      const std::array<double, 3> d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const std::array<double, 3> in{normal[1] * d[2] - normal[2] * d[1], normal[2] * d[0] - normal[0] * d[2],
                                     normal[0] * d[1] - normal[1] * d[0]};
      const double inLength = norm(in);
      for (const std::pair<uint32_t, uint32_t> &other : beside(loop[k], loop[(k + 1) % m])) {
        const std::array<double, 3> c = relative(other.second);
        if (inLength > 0.0 && onPlane(c, a, normal, length, slack) &&
            (c[0] - a[0]) * in[0] + (c[1] - a[1]) * in[1] + (c[2] - a[2]) * in[2] > slack * inLength) {
          sheet.push_back(other.first);
        }
      }
    }
  } else {
    // Each fan triangle (root, k, k + 1) in the plane of a cluster triangle
    // across one of its edges on the loop.
    // (Across the edge: on the other side of it from the fan triangle's
    // third corner, not folded back over the triangle, as the cap of a
    // sheet's rim would be.)
    const auto continues = [&](size_t a, size_t b, size_t third, const std::array<double, 3> &n, double l) {
      const auto side = [&](const std::array<double, 3> &c) {
        const std::array<double, 3> w = normalOf(q[a], q[b], c);
        return w[0] * n[0] + w[1] * n[1] + w[2] * n[2];
      };
      const double own = side(q[third]);
      for (const std::pair<uint32_t, uint32_t> &other : beside(loop[a], loop[b])) {
        const std::array<double, 3> c = relative(other.second);
        if (onPlane(c, q[a], n, l, slack) && side(c) * own < 0.0) {
          return true;
        }
      }
      return false;
    };
    root = m;
    for (size_t r = 0; r < m && root == m && m <= 8; ++r) {
      bool all = true;
      for (size_t k = 1; k + 1 < m && all; ++k) {
        const size_t a = (r + k) % m, b = (r + k + 1) % m;
        const std::array<double, 3> n = normalOf(q[r], q[a], q[b]);
        const double l = norm(n);
        all = l > 1e-12 && (continues(a, b, r, n, l) || (k == 1 && continues(r, a, b, n, l)) ||
                            (k + 2 == m && continues(b, r, a, n, l)));
      }
      root = all ? r : m;
    }
    if (root == m) {
      return false;
    }
  }
  for (size_t k = 1; k + 1 < m; ++k) {
    fan.push_back({position(root), position(root + k), position(root + k + 1)});
  }
  return true;
}

// The fans (one per hole, appended to 'out') that cap the holes of one
// cluster, given the edges it lacks (cluster, from, to; ids of positions,
// sorted): the edges chained into simple loops (split where a walk comes
// back to a corner it passed), each capped by capLoop; false, and nothing
// appended, where a loop cannot be ('sheet': the triangles of flat sheets
// whose rims were met).
using Lacking = std::vector<std::array<uint32_t, 3>>;
bool capHoles(const Cadmo::Mesh::TriangleMesh &mesh, const std::vector<uint32_t> &vertexOf, Lacking::iterator first,
              Lacking::iterator last, const Beside &beside, std::vector<Fan> &out, std::vector<uint32_t> &sheet)
{
  // The edges by their start (first is sorted by cluster, from, to).
  const size_t n = size_t(last - first);
  std::vector<char> used(n, 0);
  const auto from = [&](size_t e) { return first[std::ptrdiff_t(e)][1]; };
  const auto to = [&](size_t e) { return first[std::ptrdiff_t(e)][2]; };
  const auto leaving = [&](uint32_t v) {
    // The first unused edge from v, or n.
    size_t e = size_t(std::lower_bound(first, last, v, [](const std::array<uint32_t, 3> &x, uint32_t w) {
                        return x[1] < w;
                      }) -
                      first);
    while (e < n && from(e) == v && used[e]) {
      ++e;
    }
    return e < n && from(e) == v ? e : n;
  };
  std::vector<Fan> fans;
  std::unordered_map<uint32_t, size_t> placeOf; // each corner of the walk, its place in it
  for (size_t start = 0; start < n; ++start) {
    if (used[start]) {
      continue;
    }
    std::vector<uint32_t> walk{from(start)};
    placeOf.clear();
    placeOf[walk[0]] = 0;
    used[start] = 1;
    uint32_t at = to(start);
    for (;;) {
      const auto seen = placeOf.find(at);
      if (seen != placeOf.end()) {
        // Back at a corner of the walk: the loop from it closes.
        const size_t from = seen->second;
        const std::vector<uint32_t> loop(walk.begin() + std::ptrdiff_t(from), walk.end());
        fans.emplace_back();
        if (!capLoop(mesh, vertexOf, loop, beside, fans.back(), sheet)) {
          return false;
        }
        for (size_t k = from + 1; k < walk.size(); ++k) {
          placeOf.erase(walk[k]);
        }
        walk.resize(from + 1);
        if (from == 0) {
          break;
        }
      } else {
        placeOf[at] = walk.size();
        walk.push_back(at);
      }
      const size_t e = leaving(walk.back());
      if (e == n) {
        return false;
      }
      used[e] = 1;
      at = to(e);
    }
  }
  out.insert(out.end(), fans.begin(), fans.end());
  return true;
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

std::vector<char> closedClusterTriangles(const Cadmo::Mesh::TriangleMesh &mesh, size_t &clusters,
                                         std::vector<ClusterCap> &caps)
{
  clusters = 0;
  caps.clear();
  const uint32_t nv = mesh.numVertices();
  const uint32_t nt = mesh.numTriangles();
  // One id per position.
  std::vector<uint32_t> id(nv, 0);
  std::vector<uint32_t> vertexOf; // a vertex at each id's position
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
      if (vertexOf.size() == next) {
        vertexOf.push_back(at[k][3]);
      }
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
  std::vector<char> hanging(nt, 0);
  for (uint32_t t = 0; t < nt; ++t) {
    hanging[t] = sidesOf[t][0] == UINT32_MAX ? 1 : 0;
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
    if (!hanging[t] && hangs(t)) {
      hanging[t] = 1;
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
        if (!hanging[u] && hangs(u)) {
          hanging[u] = 1;
          queue.push_back(u);
        }
      }
    }
  }

  // The clusters of the triangles not 'gone', their holes capped.
  struct Outcome
  {
    std::vector<int32_t> parent;
    std::vector<char> open, torn, closed;
    std::vector<Fan> fans;
    std::vector<int32_t> fanCluster;
    std::vector<double> volume;
    size_t marked = 0, clusters = 0, left = 0; // left: torn clusters still open
    std::vector<uint32_t> sheet;               // triangles of flat sheets whose rims were met
    std::vector<uint64_t> lackingKeys;         // the edges the clusters lack (sorted)
  };
  const auto analyse = [&](const std::vector<char> &gone) {
    Outcome out;
    std::vector<int32_t> &parent = out.parent;
    // Clusters of the triangles left, joined through every edge they share.
    parent.resize(nt);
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
    // torn apart into pieces where one is met by more than two triangles. The
    // edges a cluster lacks (each the way round that balances it), by cluster.
    std::vector<char> &open = out.open, &torn = out.torn;
    open.assign(nt, 0);
    torn.assign(nt, 0);
    std::vector<std::array<uint32_t, 3>> lacking; // cluster, from, to (ids)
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
        const uint32_t lo = uint32_t(sides[k].key >> 32), hi = uint32_t(sides[k].key & 0xffffffffu);
        for (int32_t b = balance; b != 0; b += b > 0 ? -1 : 1) {
          // Met from the smaller id to the larger more often: lacks the way back.
          lacking.push_back(b > 0 ? std::array<uint32_t, 3>{uint32_t(cluster), hi, lo}
                                  : std::array<uint32_t, 3>{uint32_t(cluster), lo, hi});
        }
      }
      k = end;
    }
    // An open cluster torn apart is closed where every hole is flat: its
    // lacking edges chained into loops, each capped by a fan.
    std::vector<Fan> &fans = out.fans;
    std::vector<int32_t> &fanCluster = out.fanCluster;
    std::sort(lacking.begin(), lacking.end());
    for (const std::array<uint32_t, 3> &e : lacking) {
      out.lackingKeys.push_back(e[1] < e[2] ? (uint64_t(e[1]) << 32) | e[2] : (uint64_t(e[2]) << 32) | e[1]);
    }
    std::sort(out.lackingKeys.begin(), out.lackingKeys.end());
    for (size_t k = 0; k < lacking.size();) {
      size_t end = k;
      while (end < lacking.size() && lacking[end][0] == lacking[k][0]) {
        ++end;
      }
      const int32_t cluster = int32_t(lacking[k][0]);
      if (torn[size_t(cluster)]) {
        // The cluster's triangles at an edge: their corners off it.
        const Beside beside = [&](uint32_t a, uint32_t b) {
          const uint64_t key = a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
          std::vector<std::pair<uint32_t, uint32_t>> off;
          auto j = std::lower_bound(sides.begin(), sides.end(), key,
                                    [](const Side &x, uint64_t y) { return x.key < y; });
          for (; j != sides.end() && j->key == key; ++j) {
            if (gone[j->t] || root(parent, int32_t(j->t)) != cluster) {
              continue;
            }
            const Cadmo::Mesh::uint *tri = mesh.triangleAt(j->t);
            for (int c = 0; c < 3; ++c) {
              if (id[tri[c]] != a && id[tri[c]] != b) {
                off.emplace_back(j->t, tri[c]);
              }
            }
          }
          return off;
        };
        std::vector<Fan> capped;
        if (capHoles(mesh, vertexOf, lacking.begin() + std::ptrdiff_t(k), lacking.begin() + std::ptrdiff_t(end), beside,
                     capped, out.sheet)) {
          open[size_t(cluster)] = 0;
          fans.insert(fans.end(), capped.begin(), capped.end());
          fanCluster.insert(fanCluster.end(), capped.size(), cluster);
        }
      }
      k = end;
    }
    // Each closed cluster's volume, six times over (its sign: the way its
    // triangles face), taken from a corner of its first triangle (its root), so
    // that a cluster far from 0 is measured as finely as one near it.
    std::vector<double> &volume = out.volume;
    volume.assign(nt, 0.0);
    std::vector<std::array<double, 3>> from(nt);
    std::vector<char> &closed = out.closed;
    closed.assign(nt, 0);
    size_t &marked = out.marked;
    size_t &clusters = out.clusters;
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
    for (size_t f = 0; f < fans.size(); ++f) {
      for (const std::array<std::array<float, 3>, 3> &q : fans[f]) {
        const float *const p[3] = {q[0].data(), q[1].data(), q[2].data()};
        volume[size_t(fanCluster[f])] += sixfoldVolume(p, from[size_t(fanCluster[f])]);
      }
    }
    for (uint32_t t = 0; t < nt; ++t) {
      out.left += !gone[t] && root(parent, int32_t(t)) == int32_t(t) && open[t] && torn[t] ? 1 : 0;
    }
    return out;
  };
  Outcome found = analyse(hanging);
  if (!found.sheet.empty()) {
    // Flat sheets joined to the solids by an edge lay nothing: each is left
    // out whole (its triangles joined through edges of two in its plane)
    // where its rim is made of edges the clusters lack (not a face written
    // twice, whose copy only overlaps a hole) and holds a free edge, and the
    // clusters found again.
    std::vector<char> in(nt, 0);
    bool any = false;
    for (uint32_t seed : found.sheet) {
      if (in[seed] || hanging[seed]) {
        continue;
      }
      std::vector<uint32_t> part{seed}, stack{seed};
      in[seed] = 1;
      while (!stack.empty()) {
        const uint32_t t = stack.back();
        stack.pop_back();
        const Cadmo::Mesh::uint *tri = mesh.triangleAt(t);
        const D3 a = toD3(mesh.posAt(tri[0])), b = toD3(mesh.posAt(tri[1])), c = toD3(mesh.posAt(tri[2]));
        double most = 0.0;
        for (const D3 &corner : {a, b, c}) {
          most = std::max(most, std::max(std::abs(corner[0]), std::max(std::abs(corner[1]), std::abs(corner[2]))));
        }
        const D3 n = normalOf(a, b, c);
        const double length = norm(n);
        const double slack = slackAt(most);
        for (uint32_t k : sidesOf[t]) {
          if (k == UINT32_MAX || runEnd[k] - runStart[k] != 2) {
            continue;
          }
          const uint32_t w = sides[runStart[k]].t == t ? sides[runStart[k] + 1].t : sides[runStart[k]].t;
          if (in[w] || hanging[w]) {
            continue;
          }
          bool inPlane = length > 0.0;
          for (int k2 = 0; k2 < 3 && inPlane; ++k2) {
            inPlane = onPlane(toD3(mesh.posAt(mesh.triangleAt(w)[k2])), a, n, length, slack);
          }
          if (inPlane) {
            in[w] = 1;
            part.push_back(w);
            stack.push_back(w);
          }
        }
      }
      // Its rim: the edges met once in it, each one the clusters lack.
      std::unordered_map<uint64_t, int> met;
      for (uint32_t t : part) {
        for (uint32_t k : sidesOf[t]) {
          if (k != UINT32_MAX) {
            met[sides[k].key] += 1;
          }
        }
      }
      bool rim = true;
      for (const std::pair<const uint64_t, int> &e : met) {
        rim = rim && (e.second != 1 || std::binary_search(found.lackingKeys.begin(), found.lackingKeys.end(), e.first));
      }
      // ... and some edge of it free, met by no other triangle (a solid's
      // face written over another's has none).
      bool free = false;
      for (uint32_t t : part) {
        for (uint32_t k : sidesOf[t]) {
          if (k == UINT32_MAX || free) {
            continue;
          }
          uint32_t others = 0;
          for (uint32_t j = runStart[k]; j < runEnd[k]; ++j) {
            others += sides[j].t != t && !hanging[sides[j].t] ? 1u : 0u;
          }
          free = others == 0;
        }
      }
      if (rim && free) {
        for (uint32_t t : part) {
          hanging[t] = 1;
        }
        any = true;
      }
    }
    if (any) {
      found = analyse(hanging);
    }
  }
  if (found.left > 0) {
    // A triangle left between two holes hangs by the edges they took and
    // was peeled: put back those along a torn cluster left open whose every
    // corner is one of its corners (not a loose triangle or a fin, whose tip
    // lies off it), and keep what comes of it where fewer are left open.
    std::vector<char> onOpen(vertexOf.size(), 0);
    for (uint32_t t = 0; t < nt; ++t) {
      const size_t c = size_t(root(found.parent, int32_t(t)));
      if (!hanging[t] && found.open[c] && found.torn[c]) {
        for (int k = 0; k < 3; ++k) {
          onOpen[id[mesh.triangleAt(t)[k]]] = 1;
        }
      }
    }
    std::vector<char> back = hanging;
    bool any = false;
    for (uint32_t t = 0; t < nt; ++t) {
      const Cadmo::Mesh::uint *tri = mesh.triangleAt(t);
      if (!hanging[t] || sidesOf[t][0] == UINT32_MAX || !onOpen[id[tri[0]]] || !onOpen[id[tri[1]]] ||
          !onOpen[id[tri[2]]]) {
        continue;
      }
      for (uint32_t k : sidesOf[t]) {
        for (uint32_t j = runStart[k]; j < runEnd[k] && back[t]; ++j) {
          const uint32_t u = sides[j].t;
          if (!hanging[u] && found.open[size_t(root(found.parent, int32_t(u)))] &&
              found.torn[size_t(root(found.parent, int32_t(u)))]) {
            back[t] = 0;
            any = true;
          }
        }
      }
    }
    if (any) {
      Outcome again = analyse(back);
      if (again.left < found.left) {
        found = std::move(again);
      }
    }
  }
  std::vector<int32_t> &parent = found.parent;
  std::vector<char> &closed = found.closed;
  std::vector<Fan> &fans = found.fans;
  std::vector<int32_t> &fanCluster = found.fanCluster;
  std::vector<double> &volume = found.volume;
  const size_t marked = found.marked;
  clusters = found.clusters;
  if (marked == 0 || (marked == nt && fans.empty())) {
    clusters = 0;
    return {};
  }
  for (uint32_t t = 0; t < nt; ++t) {
    if (closed[t] && volume[size_t(root(parent, int32_t(t)))] < 0.0) {
      closed[t] = 2;
    }
  }
  for (size_t f = 0; f < fans.size(); ++f) {
    // (A fan along one line closes no hole: its loop only runs along edges.)
    bool hole = false;
    for (const std::array<std::array<float, 3>, 3> &q : fans[f]) {
      hole = hole || !alongOneLine(toD3(q[0].data()), toD3(q[1].data()), toD3(q[2].data()));
    }
    caps.push_back(ClusterCap{std::move(fans[f]), char(volume[size_t(fanCluster[f])] < 0.0 ? 2 : 1), hole});
  }
  return closed;
}

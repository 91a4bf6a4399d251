// Sticky single walls of one cavity level.
#include "StickySingleWalls.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "CavityLevel.h"

namespace StickyWalls {

namespace {

using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Turns the open wall pieces of one cavity level into walls, each paired with the points kept as
// its core. Pieces are joined into chains; a two-point chain is lengthened at both ends, while a
// longer one is matched by its middle vertex to a polygon of the clipped cavity. Outline measures
// it there as an arc, merges or stretches neighbouring arcs and reads the walls off the polygon.
// Walls and cores are filled in step, and pieces closed from the start are appended last without
// cores, so a core's index is also that of its wall.
inline bool same(const IntPoint &a, const IntPoint &b) { return a.X == b.X && a.Y == b.Y; }

void dropRepeats(Path &p)
{
  Path out;
  out.reserve(p.size());
  for (const IntPoint &q : p) {
    if (out.empty() || !same(out.back(), q)) {
      out.push_back(q);
    }
  }
  p.swap(out);
}

// Length of the chain from point i to point j (i <= j).
double chainLength(const Path &p, size_t i, size_t j)
{
  double l = 0.0;
  for (size_t k = i; k < j; ++k) {
    l += distance(p[k], p[k + 1]);
  }
  return l;
}

// Zero when the three points lie on one line, even if the path turns straight back: (0,0), (5,0),
// (3,0) gives 5 * 0 - 0 * 2. Products of 64-bit differences need the 128 bits.
inline __int128 cross(const IntPoint &prev, const IntPoint &p, const IntPoint &next)
{
  const __int128 ax = p.X - prev.X, ay = p.Y - prev.Y, bx = p.X - next.X, by = p.Y - next.Y;
  return ax * by - ay * bx;
}

void removeCollinearOpen(Path &p)
{
  if (p.size() < 3) {
    return;
  }
  Path out;
  out.reserve(p.size());
  out.push_back(p.front());
  // Each inner point is judged by its neighbours in the original path, not by those kept so far.
  for (size_t i = 1; i + 1 < p.size(); ++i) {
    if (cross(p[i - 1], p[i], p[i + 1]) != 0) {
      out.push_back(p[i]);
    }
  }
  out.push_back(p.back());
  p.swap(out);
}

void removeCollinearClosed(Path &p)
{
  const size_t n = p.size();
  if (n < 3) {
    return;
  }
  Path out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Indices wrap so that the first and last points are tested too; adding n before subtracting 1
    // avoids an unsigned underflow at i = 0.
    if (cross(p[(i + n - 1) % n], p[i], p[(i + 1) % n]) != 0) {
      out.push_back(p[i]);
    }
  }
  p.swap(out);
}

// Step 1: open pieces joined into chains; closed pieces set aside.
void joinPieces(const Paths &pieces, std::vector<Path> &chains, Paths &loops)
{
  for (const Path &piece : pieces) {
    if (piece.empty()) {
      continue;
    }
    if (same(piece.back(), piece.front())) {
      loops.push_back(piece);
      continue;
    }
    bool joined = false;
    for (Path &chain : chains) {
      // Each of the four end matches keeps the shared point once. Here chain a, b and piece a, c
      // become b, a, c.
      if (same(chain.front(), piece.front())) {
        std::reverse(chain.begin(), chain.end());
        chain.pop_back();
        chain.insert(chain.end(), piece.begin(), piece.end());
      } else if (same(piece.back(), chain.front())) {
        Path joinedChain(piece.begin(), piece.end() - 1);
        joinedChain.insert(joinedChain.end(), chain.begin(), chain.end());
        chain.swap(joinedChain);
      } else if (same(chain.back(), piece.front())) {
        chain.pop_back();
        chain.insert(chain.end(), piece.begin(), piece.end());
      } else if (same(chain.back(), piece.back())) {
        chain.pop_back();
        chain.insert(chain.end(), piece.rbegin(), piece.rend());
      } else {
        continue;
      }
      joined = true;
      break;
    }
    if (!joined) {
      chains.push_back(piece);
    }
  }
  for (Path &chain : chains) {
    dropRepeats(chain);
  }
}

// Links a chain to an outline: polygon point number vertex equals the chain's point number middle.
struct Attached
{
  size_t chain;
  int vertex;
  int middle;
};

// A stretch of an outline, from an offset on its start edge to an offset on its end edge in
// polygon order. An overshoot is the length by which an outer part of the chain exceeds the edge
// it is laid on.
struct ArcRecord
{
  int startEdge = 0;
  double startOffset = 0.0;
  int endEdge = 0;
  double endOffset = 0.0;
  double startOvershoot = 0.0; // -1: the arc goes all around
  double endOvershoot = 0.0;
  Path core;
};

// One polygon of the clipped cavity with the chains attached to it.
class Outline
{
public:
  // Keeps a reference to the polygon, which must outlive the object. For a square of side 10,
  // m_Cum is 0, 10, 20, 30 and m_Total is 40; the last edge leads back to point 0.
  explicit Outline(const Path &polygon) : m_P(polygon), m_N(int(polygon.size()))
  {
    m_E.resize(size_t(m_N));
    m_Cum.resize(size_t(m_N));
    for (int i = 0; i < m_N; ++i) {
      m_Cum[size_t(i)] = m_Total;
      m_E[size_t(i)] = distance(m_P[size_t(i)], m_P[size_t((i + 1) % m_N)]);
      m_Total += m_E[size_t(i)];
    }
  }

  void walls(const std::vector<Attached> &attached, const std::vector<Path> &chains, int64_t w, int64_t twoW,
             Paths &walls, Paths &cores) const
  {
    std::vector<ArcRecord> arcs;
    for (const Attached &a : attached) {
      arcs.push_back(arc(chains[a.chain], a.vertex, a.middle));
    }
    // merge compares each arc with the next in the list, so the list must follow the outline.
    std::stable_sort(arcs.begin(), arcs.end(), [](const ArcRecord &a, const ArcRecord &b) {
      return a.startEdge != b.startEdge ? a.startEdge < b.startEdge : a.startOffset < b.startOffset;
    });
    merge(arcs, w, twoW);
    for (const ArcRecord &r : arcs) {
      Path wall;
      if (r.startOvershoot == -1.0) {
        wall = m_P;
        wall.push_back(m_P.front());
      } else {
        push(wall, at(r.startEdge, r.startOffset));
        int j = r.startEdge;
        // Ending at or before its start on the same edge means the arc runs round the polygon.
        // With four points, going from offset 30 to offset 10 on edge 2 passes points 3, 0, 1 and
        // 2.
        if (r.startEdge == r.endEdge && r.startOffset >= r.endOffset) {
          for (int t = 0; t < m_N; ++t) {
            j = next(j);
            push(wall, m_P[size_t(j)]);
          }
        } else {
          while (j != r.endEdge) {
            j = next(j);
            push(wall, m_P[size_t(j)]);
          }
        }
        push(wall, at(r.endEdge, r.endOffset));
        // Equal ends are trimmed so that this wall does not read as closed, unlike the full
        // polygon above.
        while (wall.size() > 2 && same(wall.back(), wall.front())) {
          wall.pop_back();
        }
      }
      Path core = r.core;
      // The wall's own ends join the chain ends gathered so far; for a closed wall both are
      // polygon point 0.
      core.push_back(wall.front());
      core.push_back(wall.back());
      walls.push_back(std::move(wall));
      cores.push_back(std::move(core));
    }
  }

private:
  int next(int i) const { return (i + 1) % m_N; }
  int prev(int i) const { return (i + m_N - 1) % m_N; }

  static void push(Path &p, const IntPoint &q)
  {
    if (p.empty() || !same(p.back(), q)) {
      p.push_back(q);
    }
  }

  // The point at the offset along edge i, rounded.
  IntPoint at(int i, double offset) const
  {
    const IntPoint &a = m_P[size_t(i)];
    const IntPoint &b = m_P[size_t(next(i))];
    const double t = m_E[size_t(i)] > 0.0 ? offset / m_E[size_t(i)] : 0.0;
    return IntPoint(ClipperLib::cInt(std::llround(double(a.X) + double(b.X - a.X) * t)),
                    ClipperLib::cInt(std::llround(double(a.Y) + double(b.Y - a.Y) * t)), 0);
  }

  double position(int edge, double offset) const { return m_Cum[size_t(edge)] + offset; }

  void forward(int &edge, double &offset, double x) const
  {
    offset += x;
    // With edges of 50 and 40, going 35 on from offset 30 of the first gives 65, hence offset 15
    // on the second. The test of m_Total prevents an endless loop when no edge has any length.
    while (m_Total > 0.0 && offset > m_E[size_t(edge)]) {
      offset -= m_E[size_t(edge)];
      edge = next(edge);
    }
  }

  void backward(int &edge, double &offset, double x) const
  {
    offset -= x;
    while (m_Total > 0.0 && offset < 0.0) {
      edge = prev(edge);
      offset += m_E[size_t(edge)];
    }
  }

  // Orients the chain along the outline and measures its arc.
  ArcRecord arc(Path chain, int k, int m) const
  {
    const size_t v = chain.size();
    const IntPoint &pNext = m_P[size_t(next(k))];
    const IntPoint &pPrev = m_P[size_t(prev(k))];
    bool keep = false;
    if (same(chain[size_t(m) + 1], pNext)) {
      keep = true;
    } else if (!same(chain[size_t(m) - 1], pPrev) && !same(chain[size_t(m) + 1], pPrev) &&
               !same(chain[size_t(m) - 1], pNext)) {
      keep = distance(pNext, chain[size_t(m) + 1]) <= distance(pNext, chain[size_t(m) - 1]);
    }
    if (!keep) {
      std::reverse(chain.begin(), chain.end());
      // Keeps m on the same vertex: with 4 points, index 2 becomes 4 - 2 - 1 = 1.
      m = int(v) - m - 1;
    }
    ArcRecord r;
    size_t i = size_t(m);
    int pk = k;
    // Goes on while the chain's next point is exactly the next polygon vertex, so pk stays the
    // vertex under chain[i].
    while (i + 1 < v && same(chain[i + 1], m_P[size_t(next(pk))])) {
      ++i;
      pk = next(pk);
    }
    r.endEdge = pk;
    if (i + 1 < v) {
      // The rest of the chain is laid along the edge after that vertex. On an edge of 100, a rest
      // of 30 gives offset 30; a rest of 130 gives offset 100 and an overshoot of 30.
      const double l = chainLength(chain, i, v - 1);
      if (l <= m_E[size_t(pk)]) {
        r.endOffset = l;
      } else {
        r.endOffset = m_E[size_t(pk)];
        r.endOvershoot = l - m_E[size_t(pk)];
      }
    }
    i = size_t(m);
    pk = k;
    while (i >= 1 && same(chain[i - 1], m_P[size_t(prev(pk))])) {
      --i;
      pk = prev(pk);
    }
    if (i == 0) {
      r.startEdge = pk;
    } else {
      const int edge = prev(pk);
      const double l = chainLength(chain, 0, i);
      r.startEdge = edge;
      if (l <= m_E[size_t(edge)]) {
        // This part runs up to the vertex, so it is measured back from the edge's end: 30 on an
        // edge of 100 starts at offset 70.
        r.startOffset = m_E[size_t(edge)] - l;
      } else {
        r.startOvershoot = l - m_E[size_t(edge)];
      }
    }
    r.core = {chain.front(), chain.back()};
    return r;
  }

  // Step 4: arcs close along the outline merge, the others are stretched.
  void merge(std::vector<ArcRecord> &arcs, int64_t w, int64_t twoW) const
  {
    // With w = 100 and twoW = 200 the merging limit is 2 * (500 + 100) = 1200 and the stretch
    // below is 500.
    const double twelveW = 2.0 * (2.5 * double(twoW) + double(w));
    const double fiveW = 2.5 * double(twoW);
    size_t i = 0;
    while (i < arcs.size()) {
      const size_t j = (i + 1) % arcs.size();
      ArcRecord &r = arcs[i];
      ArcRecord &s = arcs[j];
      double gap = position(s.startEdge, s.startOffset) - position(r.endEdge, r.endOffset);
      if (m_Total > 0.0) {
        // On an outline of 1000, going from position 900 to position 50 gives -850, which becomes
        // 150. fmod keeps the sign, hence the extra turn for negative values.
        gap = std::fmod(gap, m_Total);
        if (gap < 0.0) {
          gap += m_Total;
        }
      }
      // A single arc is compared with itself: its gap is the uncovered rest of the outline, and if
      // that is within the limit the arc is marked as going all around.
      if (gap <= twelveW + r.endOvershoot + s.startOvershoot) {
        if (arcs.size() >= 2) {
          r.core.insert(r.core.end(), s.core.begin(), s.core.end());
          r.endEdge = s.endEdge;
          r.endOffset = s.endOffset;
          r.endOvershoot = s.endOvershoot;
          arcs.erase(arcs.begin() + std::ptrdiff_t(j));
          // When the follower was at index 0, erasing it shifts r down by one place, and i moves
          // with it.
          if (j < i) {
            --i;
          }
          continue;
        }
        r.startOvershoot = -1.0;
      } else {
        // Each side also gets the overshoot its edge could not take. A gap of 1300 with a stretch
        // of 500 and no overshoots shrinks to 300 in this step.
        const double re = fiveW + r.endOvershoot;
        const double ss = fiveW + s.startOvershoot;
        forward(r.endEdge, r.endOffset, re);
        backward(s.startEdge, s.startOffset, ss);
      }
      ++i;
    }
  }

  const Path &m_P;
  int m_N;
  std::vector<double> m_E;
  std::vector<double> m_Cum;
  double m_Total = 0.0;
};

} // namespace

// Coordinate differences are cut to 32 bits, so they must fit that range. Differences of 6 and 8
// give q = 0.75 and 8 * 1.25 = 10.
double distance(const IntPoint &a, const IntPoint &b)
{
  const double dx = std::abs(double(int32_t(a.X - b.X)));
  const double dy = std::abs(double(int32_t(a.Y - b.Y)));
  const double mx = std::max(dx, dy);
  const double mn = std::min(dx, dy);
  if (mx <= 0.0) {
    return 0.0;
  }
  const double q = mn / mx;
  return mx * std::sqrt(1.0 + q * q);
}

// Moves both ends outwards along their end segments: (0,0), (100,0) with x = 20 becomes (-20,0),
// (120,0). Repeated points at an end are skipped to find its direction; a path whose points are
// all equal has none and stays unchanged.
void lengthen(Path &path, double x)
{
  const size_t n = path.size();
  if (n < 2) {
    return;
  }
  size_t j = 1;
  while (j < n && same(path[j], path[0])) {
    ++j;
  }
  if (j == n) {
    return;
  }
  size_t k = n - 2;
  while (k > 0 && same(path[k], path[n - 1])) {
    --k;
  }
  // Copied before any write, because in a two-point path moving path[0] would otherwise change the
  // point the other end is directed from.
  const IntPoint first = path[0], after = path[j], last = path[n - 1], before = path[k];
  auto moved = [x](const IntPoint &p, const IntPoint &from) {
    const double dx = double(p.X - from.X), dy = double(p.Y - from.Y);
    const double l = std::hypot(dx, dy);
    return IntPoint(ClipperLib::cInt(double(p.X) + dx / l * x), ClipperLib::cInt(double(p.Y) + dy / l * x), 0);
  };
  path[0] = moved(first, after);
  path[n - 1] = moved(last, before);
}

void computeWalls(const Paths &pieces, const Paths &clippedCavity, int64_t w, int64_t twoW, Paths &walls,
                  Paths &cores)
{
  std::vector<Path> chains;
  Paths loops;
  joinPieces(pieces, chains, loops);

  // Step 2: collinear points out of the chains and the polygons.
  for (Path &chain : chains) {
    // Chains and polygons both lose their collinear points, since the steps below match them
    // vertex by vertex.
    removeCollinearOpen(chain);
  }
  Paths polygons = clippedCavity;
  for (Path &polygon : polygons) {
    removeCollinearClosed(polygon);
  }

  // Step 3.
  cores.clear();
  walls.clear();
  struct Box
  {
    ClipperLib::cInt x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  boxes.reserve(polygons.size());
  for (const Path &polygon : polygons) {
    // An empty polygon keeps this inverted box, which contains no point.
    Box b{0, 0, -1, -1};
    for (size_t i = 0; i < polygon.size(); ++i) {
      const IntPoint &p = polygon[i];
      if (i == 0) {
        b = {p.X, p.Y, p.X, p.Y};
      } else {
        b = {std::min(b.x0, p.X), std::min(b.y0, p.Y), std::max(b.x1, p.X), std::max(b.y1, p.Y)};
      }
    }
    boxes.push_back(b);
  }

  // Step 4: plain chains now, chains along an outline later.
  std::vector<std::vector<Attached>> attached(polygons.size());
  for (size_t c = 0; c < chains.size(); ++c) {
    Path &chain = chains[c];
    const size_t v = chain.size();
    if (v < 2) {
      std::cerr << "\nERROR: Found a wall with only one vertex, incomputeStickySingleWallCavities()!";
      continue;
    }
    if (v == 2) {
      cores.push_back(chain);
      Path wall = chain;
      lengthen(wall, double(w));
      walls.push_back(std::move(wall));
      continue;
    }
    // With at least three points the middle has a neighbour on both sides, which arc reads without
    // checking.
    const size_t m = v / 2;
    const IntPoint &mid = chain[m];
    bool found = false;
    for (size_t p = 0; p < polygons.size() && !found; ++p) {
      const Box &b = boxes[p];
      if (polygons[p].size() < 3 || mid.X < b.x0 || mid.X > b.x1 || mid.Y < b.y0 || mid.Y > b.y1) {
        continue;
      }
      for (size_t k = 0; k < polygons[p].size(); ++k) {
        if (same(polygons[p][k], mid)) {
          attached[p].push_back({c, int(k), int(m)});
          found = true;
          break;
        }
      }
    }
    // No polygon has the middle point as a vertex, so the chain is reported and lengthened like a
    // two-point one, with only its ends as the core.
    if (!found) {
      std::cerr << "\nOOPS! in wall with " << v << " vertices and length " << chainLength(chain, 0, v - 1);
      cores.push_back({chain.front(), chain.back()});
      Path wall = chain;
      lengthen(wall, double(w));
      walls.push_back(std::move(wall));
    }
  }

  // Step 5.
  for (size_t p = 0; p < polygons.size(); ++p) {
    if (!attached[p].empty()) {
      // One Outline takes all chains attached to its polygon, so arcs merge within a polygon but
      // not between polygons.
      Outline(polygons[p]).walls(attached[p], chains, w, twoW, walls, cores);
    }
  }
  // Step 6.
  walls.insert(walls.end(), loops.begin(), loops.end());
}

} // namespace StickyWalls

// Only the open paths of m_WallLineTree serve as pieces. The level's earlier m_Walls and
// m_WallCores are replaced.
void computeStickySingleWallCavities(CavityLevel &level)
{
  ClipperLib::Paths pieces;
  ClipperLib::OpenPathsFromPolyTree(level.m_WallLineTree, pieces);
  StickyWalls::computeWalls(pieces, level.m_ClippedCavity, level.m_Radii.w, level.m_Radii.twoW, level.m_Walls,
                            level.m_WallCores);
}

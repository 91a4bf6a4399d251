// The thin parts of a region: the opening that finds them, the networks that
// print them and the rest for the rings.
#include "ThinWallParts.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "PathTools.h"
#include "ThinWallChains.h"

namespace ThinWallNetwork {

namespace {

// Rings go round a wall nowhere wider than two lines when it is on average
// at least this many lines wide: their two lines then lay at most 4 % more
// plastic than the wall holds.
constexpr double k_RingsFrom = 1.923;

// A share of a line within which a width is taken at its limit: a wall two
// lines wide and a hair more is two lines wide, a peg's loop a line and a
// half wide and a hair more is that wide. A slice of a part drawn at a limit
// comes a micrometre or two wider on one side or at a corner as the part
// lies on the grid, and is laid as the part drawn at it however it is turned
// or moved.
constexpr float k_Hair = 0.006f;

// The widest a small section's one loop is laid, in lines (and a hair): past
// it (a peg whose inset is wider) the loop would be a line the nozzle lays
// badly, and rings go round the peg. A square peg 3 lines a side and a round
// one 3 lines across are at it.
constexpr double k_WidestLoop = 1.5;

// A small section lies within a box this many lines wide: a peg whose loop
// is k_WidestLoop lines wide, whatever its shape and however it is turned
// (a triangle's side is 1.15 of its height, a square's diagonal 1.41 of its
// side).
constexpr double k_SmallBox = 6.0;

// Whether two regions overlap by more than 'area' square units.
bool overlap(const ClipperLib::Paths &a, const ClipperLib::Paths &b, double area)
{
  ClipperLib::Paths common;
  PathTools::intersectContours(a, b, common);
  return std::abs(double(PathTools::totalArea(common))) > area;
}

// Whether regions a and b overlap at all (their boxes first).
bool meet(const ClipperLib::Paths &a, const ClipperLib::Paths &b)
{
  const v4i box = PathTools::boundingBox(a);
  const v4i other = PathTools::boundingBox(b);
  return other[0] <= box[2] && other[2] >= box[0] && other[1] <= box[3] && other[3] >= box[1] && overlap(a, b, 0.0);
}

// The core (the region shrunk by 0.95 W) grown by 'delta' with mitered
// corners. The shrink rounds the points where its offset edges cross to the
// grid; where they cross at a shallow angle (past a round tip's radius) it
// may leave a spur: a short edge that the contour runs back along before it
// goes on the way it came (a tip at (0,0), (4,0), (1,-1)). Mitered, both
// its ends are corners turned by more than a right angle, squared close to
// the core: the growth keeps out of the tip it should reach. The first point
// of a spur on an edge shorter than 0.05 W (as short as the edges
// sharpenCorners takes for the grid's) goes first, so that whether a tip is
// covered does not depend on how the part is turned or moved on the grid. A
// contour that turns back and goes back the way it came (the end of a
// sliver) keeps its points.
void growCore(const ClipperLib::Paths &shrunk, float W, float delta, ClipperLib::Paths &grown)
{
  const double shortest = 0.05 * double(W);
  // Whether the contour a, b, c, d turns back at b over a short edge b-c and
  // turns again at c to go on the way it came.
  auto spur = [&](const ClipperLib::IntPoint &a, const ClipperLib::IntPoint &b, const ClipperLib::IntPoint &c,
                  const ClipperLib::IntPoint &d) {
    const double ux = double(b.X - a.X), uy = double(b.Y - a.Y);
    const double vx = double(c.X - b.X), vy = double(c.Y - b.Y);
    const double wx = double(d.X - c.X), wy = double(d.Y - c.Y);
    return vx * vx + vy * vy < shortest * shortest && ux * vx + uy * vy < 0.0 && vx * wx + vy * wy < 0.0 &&
           ux * wx + uy * wy > 0.0;
  };
  ClipperLib::Paths clean;
  const ClipperLib::Paths *from = &shrunk;
  for (size_t k = 0; k < shrunk.size(); ++k) {
    const ClipperLib::Path &c = shrunk[k];
    const size_t n = c.size();
    if (n < 5) {
      continue;
    }
    std::vector<char> drop(n, 0);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      const size_t b = (i + 1) % n;
      if (drop[i] == 0 && spur(c[i], c[b], c[(i + 2) % n], c[(i + 3) % n])) {
        drop[b] = 1;
        any = true;
      }
    }
    if (!any) {
      continue;
    }
    if (from == &shrunk) {
      clean = shrunk;
      from = &clean;
    }
    ClipperLib::Path kept;
    for (size_t i = 0; i < n; ++i) {
      if (drop[i] == 0) {
        kept.push_back(c[i]);
      }
    }
    if (kept.size() >= 3) {
      // (A speck of spurs alone keeps its points.)
      clean[k].swap(kept);
    }
  }
  PathTools::offsetContours(*from, delta, grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
}

// The region's thick part grown from its core (the region shrunk by 0.95 W)
// by 1.05 W, and the pieces of the region outside it.
void thickAndThin(const ClipperLib::Paths &region, const ClipperLib::Paths &shrunk, float W, ClipperLib::Paths &thick,
                  std::vector<ClipperLib::Paths> &pieces)
{
  growCore(shrunk, W, 1.05f * W, thick);
  ClipperLib::PolyTree tree;
  PathTools::differenceToTree(region, thick, tree, true, true);
  pieces.clear();
  PathTools::groupPolygons(tree, pieces);
}

// Whether the first point of an outer contour of 'inner' lies in 'outer'
// (outer contours with their holes).
bool anyInside(const ClipperLib::Paths &inner, const ClipperLib::Paths &outer)
{
  const v4i box = PathTools::boundingBox(outer);
  return std::any_of(inner.begin(), inner.end(), [&](const ClipperLib::Path &c) {
    const ClipperLib::IntPoint &q = c.front();
    return ClipperLib::Orientation(c) && q.X >= box[0] && q.X <= box[2] && q.Y >= box[1] && q.Y <= box[3] &&
           PathTools::isInside(q, outer, false);
  });
}

// A piece's extents: its width across (the least extent of its outline's
// points over directions a degree apart), the extent along the direction
// across that (its length), both directions and where the extents lie.
struct Extents
{
  double across = HUGE_VAL, longest = 0.0;
  v2d normal = v2d(1.0, 0.0), along = v2d(0.0, 1.0);
  double lowAcross = 0.0, highAcross = 0.0, lowAlong = 0.0, highAlong = 0.0;
};

Extents extents(const ClipperLib::Paths &piece)
{
  constexpr int k_Directions = 180;
  auto extent = [&](double c, double s, double &low, double &high) {
    low = HUGE_VAL;
    high = -HUGE_VAL;
    for (const ClipperLib::Path &contour : piece) {
      for (const ClipperLib::IntPoint &q : contour) {
        const double t = double(q.X) * c + double(q.Y) * s;
        low = std::min(low, t);
        high = std::max(high, t);
      }
    }
  };
  Extents e;
  for (int k = 0; k < k_Directions; ++k) {
    const double a = M_PI * double(k) / double(k_Directions);
    double low = 0.0, high = 0.0;
    extent(std::cos(a), std::sin(a), low, high);
    if (high - low < e.across) {
      e.across = high - low;
      e.normal = v2d(std::cos(a), std::sin(a));
      e.lowAcross = low;
      e.highAcross = high;
    }
  }
  e.along = v2d(-e.normal.y(), e.normal.x());
  extent(e.along.x(), e.along.y(), e.lowAlong, e.highAlong);
  e.longest = e.highAlong - e.lowAlong;
  return e;
}

// Whether a piece is a stub: its middle line (its length less its width) is
// shorter than it is wide, by more than its extents may err: measured over
// directions a degree apart, a piece turned half a degree off them reads up
// to 2 % wider, so a piece drawn twice as long as it is wide is no stub
// however it is turned or moved.
constexpr double k_StubLength = 1.96;

bool isStub(const Extents &e) { return e.longest < k_StubLength * e.across; }

// The length of a region's outline, every contour closed.
double outlineLength(const ClipperLib::Paths &region)
{
  double length = 0.0;
  for (const ClipperLib::Path &c : region) {
    for (size_t i = 0; i < c.size(); ++i) {
      const ClipperLib::IntPoint &a = c[i], &b = c[(i + 1) % c.size()];
      length += std::hypot(double(b.X - a.X), double(b.Y - a.Y));
    }
  }
  return length;
}

// The mean width of a region: twice its area over its outline's length.
double meanWidth(const ClipperLib::Paths &region)
{
  const double length = outlineLength(region);
  return length > 0.0 ? 2.0 * std::abs(double(PathTools::totalArea(region))) / length : 0.0;
}

// The islands of a region (outer contours with their holes), united once,
// when first asked for: the rules that ask for them share them.
class Islands
{
public:
  explicit Islands(const ClipperLib::Paths &region) : m_Region(region) {}

  const ClipperLib::Paths &region() const { return m_Region; }

  const std::vector<ClipperLib::Paths> &all()
  {
    if (!m_United) {
      PathTools::unionContoursEvenOdd(m_Region, m_Islands);
      m_United = true;
    }
    return m_Islands;
  }

private:
  const ClipperLib::Paths &m_Region;
  std::vector<ClipperLib::Paths> m_Islands;
  bool m_United = false;
};

// Whether every island of the region is on average at least k_RingsFrom
// lines wide (its own mean width: a wide block elsewhere on the layer does
// not make a narrow island wide).
bool everyIslandIsWide(Islands &region, double W)
{
  const ClipperLib::Paths &contours = region.region();
  const size_t outer = size_t(std::count_if(contours.begin(), contours.end(),
                                            [](const ClipperLib::Path &c) { return ClipperLib::Orientation(c); }));
  if (outer <= 1) {
    return meanWidth(contours) >= k_RingsFrom * W;
  }
  const std::vector<ClipperLib::Paths> &islands = region.all();
  return std::all_of(islands.begin(), islands.end(),
                     [&](const ClipperLib::Paths &island) { return meanWidth(island) >= k_RingsFrom * W; });
}

// A piece of the thick part nowhere wider than two lines (the region shrunk by
// a whole W and a hair, k_Hair, with round corners, leaves nothing of it: one
// middle line prints it; a bend in a wall two lines wide is wider at its
// corner, as a mitred shrink would not tell) is thin too when it meets a thin
// piece or when its wall is on average narrower than k_RingsFrom lines: a wall
// at the threshold, measured a little wider here and a little narrower there
// (a round wall's facets), is then one middle line, or whole rings, on every
// layer, never rings and lines by turns. The core of such pieces leaves
// 'shrunk'; false when there is none.
bool thinPiecesTakeNarrowThickOnes(Islands &islands, const ClipperLib::Paths &sharp, float W,
                                   const ClipperLib::Paths &thick, const std::vector<ClipperLib::Paths> &pieces,
                                   ClipperLib::Paths &shrunk)
{
  const ClipperLib::Paths &region = islands.region();
  if (pieces.empty() && everyIslandIsWide(islands, double(W))) {
    return false; // no piece of it narrower than that
  }
  ClipperLib::Paths firm;
  PathTools::offsetContours(sharp, -(1.0f + k_Hair) * W, firm, ClipperLib::jtRound, PathTools::e_ArcTolerance);
  ClipperLib::Paths thin;
  for (const ClipperLib::Paths &piece : pieces) {
    thin.insert(thin.end(), piece.begin(), piece.end());
  }
  const v4i thinBox = PathTools::boundingBox(thin);
  const double reach = 0.1 * double(W);
  std::vector<ClipperLib::Paths> thickPieces, blobs;
  PathTools::unionContoursEvenOdd(thick, thickPieces);
  PathTools::unionContoursEvenOdd(shrunk, blobs);
  std::vector<char> taken(blobs.size(), 0);
  bool changed = false;
  for (const ClipperLib::Paths &piece : thickPieces) {
    if (anyInside(firm, piece)) {
      continue;
    }
    const v4i box = PathTools::boundingBox(piece);
    bool meets = false;
    if (!thin.empty() && double(box[0]) - reach <= double(thinBox[2]) &&
        double(box[2]) + reach >= double(thinBox[0]) && double(box[1]) - reach <= double(thinBox[3]) &&
        double(box[3]) + reach >= double(thinBox[1])) {
      ClipperLib::Paths around;
      PathTools::offsetContours(piece, float(reach), around, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
      meets = overlap(around, thin, 0.01 * double(W) * double(W));
    }
    if (!meets) {
      ClipperLib::Paths wall;
      PathTools::intersectContours(region, piece, wall);
      if (meanWidth(wall) >= k_RingsFrom * double(W)) {
        continue;
      }
    }
    for (size_t k = 0; k < blobs.size(); ++k) {
      if (taken[k] == 0 && anyInside(blobs[k], piece)) {
        taken[k] = 1;
        changed = true;
      }
    }
  }
  if (changed) {
    ClipperLib::Paths kept;
    for (size_t k = 0; k < blobs.size(); ++k) {
      if (taken[k] == 0) {
        kept.insert(kept.end(), blobs[k].begin(), blobs[k].end());
      }
    }
    shrunk.swap(kept);
  }
  return changed;
}

// The loop a small section wider than 1.95 W is laid as: its outline half
// its mean width (twice its area over its outline's length, the radius of a
// disc, half the side of a square, a triangle's inradius) inside, as wide as
// its area over the loop's length, a disc's at half its radius and as wide
// as that radius, covering it from the middle to the edge. False when the
// inset is not one loop or would be wider than k_WidestLoop lines: a wider
// peg gets rings of lines near the nozzle's width.
bool sectionLoop(const ClipperLib::Paths &piece, double W, ClipperLib::Path &ring, double &width)
{
  const double area = std::abs(double(PathTools::totalArea(piece)));
  ClipperLib::Paths loop;
  PathTools::offsetContours(piece, float(-0.5 * meanWidth(piece)), loop, ClipperLib::jtRound,
                            PathTools::e_ArcTolerance);
  if (loop.size() != 1 || loop[0].size() < 3 || !ClipperLib::Orientation(loop[0])) {
    return false;
  }
  const double length = outlineLength(loop);
  width = length > 0.0 ? area / length : 0.0;
  if (!(width > 0.0) || width > (k_WidestLoop + k_Hair) * W) {
    return false;
  }
  ring = loop[0];
  return true;
}

// A piece of the region standing alone whose middle line is shorter than it
// is wide (a round or square peg, a stub) and whose wall is on average
// narrower than k_RingsFrom lines (a disc up to 3.85 lines across) is thin,
// a small section, whatever its core: one loop lays its area (rings round a
// peg of 2 to 3.85 lines lay a perimeter and a speck inside it, or one
// loop a spiral would go on from), when its loop can be laid (sectionLoop).
// Its core leaves 'shrunk'; false when there is none.
bool compactPiecesAreThin(const ClipperLib::Paths &region, float W, ClipperLib::Paths &shrunk)
{
  // Outer contours within a box of k_SmallBox lines without a hole in it (a hole's
  // points lie in its box), read as they come: a large region costs a box
  // per contour.
  std::vector<v4i> holes;
  for (const ClipperLib::Path &c : region) {
    if (!c.empty() && !ClipperLib::Orientation(c)) {
      holes.push_back(PathTools::boundingBox(ClipperLib::Paths{c}));
    }
  }
  std::vector<ClipperLib::Paths> pieces, blobs;
  for (const ClipperLib::Path &c : region) {
    if (c.size() < 3 || !ClipperLib::Orientation(c)) {
      continue;
    }
    const ClipperLib::Paths piece = {c};
    const v4i box = PathTools::boundingBox(piece);
    if (double(box[2] - box[0]) > k_SmallBox * double(W) || double(box[3] - box[1]) > k_SmallBox * double(W) ||
        std::any_of(holes.begin(), holes.end(), [&](const v4i &h) {
          return h[0] >= box[0] && h[2] <= box[2] && h[1] >= box[1] && h[3] <= box[3];
        }) ||
        !(meanWidth(piece) < k_RingsFrom * double(W))) {
      continue;
    }
    const Extents e = extents(piece);
    ClipperLib::Path ring;
    double width = 0.0;
    if (isStub(e) && sectionLoop(piece, double(W), ring, width)) {
      pieces.push_back(piece);
    }
  }
  if (pieces.empty()) {
    return false;
  }
  PathTools::unionContoursEvenOdd(shrunk, blobs);
  ClipperLib::Paths kept;
  bool changed = false;
  for (const ClipperLib::Paths &blob : blobs) {
    const bool inSmall = std::any_of(pieces.begin(), pieces.end(),
                                     [&](const ClipperLib::Paths &p) { return anyInside(blob, p); });
    if (inSmall) {
      changed = true;
    } else {
      kept.insert(kept.end(), blob.begin(), blob.end());
    }
  }
  if (changed) {
    shrunk.swap(kept);
  }
  return changed;
}

// A neck: a thin stretch between two blobs of the core too short to be
// printed as a bar of its own (under 2.5 square lines of area), where the
// opening of the region by 0.95 W leaves a gap between them, and no part
// within 2 W of it is deeper than 1.5 W (two walls crossing at a shallow
// angle meet in one; between blocks the rings go through). It is a bar
// between thicker parts: the core is cut back 2 W round it, so that the
// bar's middle line is long enough to print and runs on into both. False
// when there is none.
bool necksBecomeBars(Islands &islands, const ClipperLib::Paths &sharp, float W, ClipperLib::Paths &shrunk)
{
  const ClipperLib::Paths &region = islands.region();
  const double W2 = double(W) * double(W);
  ClipperLib::Paths core;
  growCore(shrunk, W, 0.95f * W, core);
  // The gaps, without the slivers along the outline that the offsets leave
  // (they would join a neck to the walls beyond).
  ClipperLib::Paths open;
  PathTools::differenceContours(region, core, open, ClipperLib::pftPositive);
  PathTools::openingOffset(open, 0.05f * W, 0.05f * W, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  std::vector<ClipperLib::Paths> gaps;
  PathTools::unionContoursEvenOdd(open, gaps);
  std::vector<ClipperLib::Paths> necks;
  ClipperLib::Paths deep;
  bool deepDone = false;
  for (const ClipperLib::Paths &gap : gaps) {
    const double area = std::abs(double(PathTools::totalArea(gap)));
    if (!(area > 0.05 * W2 && area < 2.5 * W2)) {
      continue;
    }
    ClipperLib::Paths around, touching;
    PathTools::offsetContours(gap, 0.1f * W, around, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    PathTools::intersectContours(around, core, touching);
    std::vector<ClipperLib::Paths> contacts;
    PathTools::unionContoursEvenOdd(touching, contacts);
    const auto large = std::count_if(contacts.begin(), contacts.end(), [&](const ClipperLib::Paths &c) {
      return std::abs(double(PathTools::totalArea(c))) > 0.05 * W2;
    });
    if (large < 2) {
      continue;
    }
    // Between blocks (some of them deeper than 1.5 W within reach) the rings
    // go through the neck.
    ClipperLib::Paths reach;
    PathTools::offsetContours(gap, 2.0f * W, reach, ClipperLib::jtRound, PathTools::e_ArcTolerance);
    if (!deepDone) {
      PathTools::offsetContours(sharp, -1.5f * W, deep, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
      deepDone = true;
    }
    if (!overlap(reach, deep, 0.0)) {
      necks.push_back(gap);
    }
  }
  if (necks.empty()) {
    return false;
  }
  ClipperLib::Paths cutBack;
  for (const ClipperLib::Paths &gap : necks) {
    cutBack.insert(cutBack.end(), gap.begin(), gap.end());
  }
  ClipperLib::Paths cut, kept;
  PathTools::offsetContours(cutBack, 2.0f * W, cut, ClipperLib::jtRound, PathTools::e_ArcTolerance);
  // The cut stays in the necks' islands: one reaching an island beside
  // (0.3 mm away) would make a thin part of its core.
  ClipperLib::Paths beside;
  for (const ClipperLib::Paths &island : islands.all()) {
    if (std::none_of(necks.begin(), necks.end(), [&](const ClipperLib::Paths &gap) { return meet(island, gap); }) &&
        meet(island, cut)) {
      beside.insert(beside.end(), island.begin(), island.end());
    }
  }
  if (!beside.empty()) {
    ClipperLib::Paths own;
    PathTools::differenceContours(cut, beside, own, ClipperLib::pftPositive);
    cut.swap(own);
  }
  PathTools::differenceContours(shrunk, cut, kept, ClipperLib::pftPositive);
  shrunk.swap(kept);
  return true;
}

} // namespace

size_t Parts::points() const
{
  size_t count = 0;
  for (const Piece &piece : pieces) {
    for (const ClipperLib::Path &contour : piece.surface) {
      count += contour.size();
    }
    for (const Stroke &stroke : piece.strokes) {
      count += stroke.points.size();
    }
  }
  for (const ClipperLib::Path &contour : rest) {
    count += contour.size();
  }
  return count;
}

namespace {

// Takes out of 'core' (the region shrunk by 0.95 W) its small lumps where
// three or more thin pieces meet: a node of walls a little wider than the
// thin part, which would get a loop of its own under the ends of every wall
// running on into it. Its walls' lines then meet there as they meet in a
// thinner node, the node fed once. A lump: the pieces of 'core' within a
// line of each other (a node's core often comes in two); small: within a
// box of 2.5 W a side and nowhere more than 0.8 W deep (the node no wider
// than 3.5 W across). True when it took any.
bool takeNodes(ClipperLib::Paths &core, const std::vector<ClipperLib::Paths> &pieces, double W)
{
  if (core.empty() || pieces.size() < 3) {
    return false;
  }
  std::vector<ClipperLib::Paths> parts, lumps;
  PathTools::unionContoursEvenOdd(core, parts);
  ClipperLib::Paths grown;
  PathTools::offsetContours(core, float(0.5 * W), grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::unionContoursEvenOdd(grown, lumps);
  // What of the core lies deeper than 0.8 W: a node holding some of it is
  // wider than 3.5 W across, a hub its own loop fills better than a line.
  ClipperLib::Paths deep;
  PathTools::offsetContours(core, float(-0.8 * W), deep, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  const double small = 2.5 * W + W;
  const double speck = 0.25 * W * W;
  std::vector<v4i> boxes;
  for (const ClipperLib::Paths &piece : pieces) {
    boxes.push_back(PathTools::boundingBox(piece));
  }
  std::vector<char> node(lumps.size(), 0);
  bool taken = false;
  for (size_t l = 0; l < lumps.size(); ++l) {
    const ClipperLib::Paths &lump = lumps[l];
    const v4i box = PathTools::boundingBox(lump);
    if (!(double(box[2] - box[0]) < small && double(box[3] - box[1]) < small) ||
        std::any_of(deep.begin(), deep.end(), [&](const ClipperLib::Path &d) {
          return !d.empty() && PathTools::isInside(d.front(), lump, false);
        })) {
      continue;
    }
    // The thin pieces that reach the node's thick part (1.05 W round it).
    ClipperLib::Paths near;
    PathTools::offsetContours(lump, float(0.6 * W), near, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    const v4i reach = PathTools::boundingBox(near);
    int meeting = 0;
    for (size_t k = 0; k < pieces.size() && meeting < 3; ++k) {
      const v4i &b = boxes[k];
      if (b[0] > reach[2] || b[2] < reach[0] || b[1] > reach[3] || b[3] < reach[1] ||
          std::abs(double(PathTools::totalArea(pieces[k]))) < speck) {
        continue;
      }
      const ClipperLib::Path &outline = pieces[k].front();
      if (std::any_of(outline.begin(), outline.end(),
                      [&](const ClipperLib::IntPoint &q) { return PathTools::isInside(q, near, false); })) {
        ++meeting;
      }
    }
    node[l] = meeting >= 3 ? 1 : 0;
    taken = taken || node[l] != 0;
  }
  if (!taken) {
    return false;
  }
  ClipperLib::Paths kept;
  for (const ClipperLib::Paths &part : parts) {
    const ClipperLib::IntPoint &q = part.front().front();
    bool inNode = false;
    for (size_t l = 0; l < lumps.size() && !inNode; ++l) {
      inNode = node[l] != 0 && PathTools::isInside(q, lumps[l], false);
    }
    if (!inNode) {
      kept.insert(kept.end(), part.begin(), part.end());
    }
  }
  core.swap(kept);
  return true;
}

// The pieces that stand on the thick part, their strokes running on into it
// at one end each, on its outer perimeter's middle (half a line inside
// 'rest'), are one piece when they stand on the same contour: their strokes
// are joined into lines that go from one to the next back over a stroke and
// along that middle (teeth, crenellations, a comb's tips, the arms round a
// hub). Every other piece's strokes are joined on their own (a bar between
// thicker parts keeps its own line and the seams its ends give the rings).
void joinAlongPerimeters(std::vector<Parts::Piece> &pieces, const ClipperLib::Paths &rest,
                         const ClipperLib::Paths &thick, const Settings &settings)
{
  const double W = settings.lineWidth;
  ClipperLib::Paths middles;
  if (!rest.empty() && settings.connect > 0.0) {
    PathTools::offsetContours(rest, float(-0.5 * W), middles, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  }
  // Where a stroke's end lies on a middle line (within 0.3 W): the contour,
  // its edge and how far along it.
  struct Joint
  {
    size_t contour, edge;
    double t;
    v2d at;
  };
  std::vector<std::vector<Joint>> joints(pieces.size());
  std::vector<v4i> boxes;
  for (const ClipperLib::Path &contour : middles) {
    boxes.push_back(PathTools::boundingBox(ClipperLib::Paths{contour}));
  }
  const double near = 0.3 * W;
  for (size_t k = 0; k < pieces.size() && !middles.empty(); ++k) {
    bool bar = false;
    for (const Stroke &s : pieces[k].strokes) {
      const size_t before = joints[k].size();
      for (const v2d &end : {s.points.front(), s.points.back()}) {
        if (s.loop || !PathTools::isInside(ClipperLib::IntPoint(ClipperLib::cInt(std::llround(end.x())),
                                                                ClipperLib::cInt(std::llround(end.y()))),
                                           thick, false)) {
          continue;
        }
        double best = near;
        Joint joint{0, 0, 0.0, end};
        bool found = false;
        for (size_t c = 0; c < middles.size(); ++c) {
          const v4i &b = boxes[c];
          if (end.x() < double(b[0]) - near || end.x() > double(b[2]) + near || end.y() < double(b[1]) - near ||
              end.y() > double(b[3]) + near) {
            continue;
          }
          const ClipperLib::Path &m = middles[c];
          for (size_t i = 0; i < m.size(); ++i) {
            const v2d a(double(m[i].X), double(m[i].Y));
            const v2d b2(double(m[(i + 1) % m.size()].X), double(m[(i + 1) % m.size()].Y));
            const v2d d = b2 - a;
            const double l2 = d.x() * d.x() + d.y() * d.y();
            const double t = l2 > 0.0 ? std::clamp(((end - a).x() * d.x() + (end - a).y() * d.y()) / l2, 0.0, 1.0)
                                      : 0.0;
            const v2d q = a + d * t;
            const double off = std::hypot(q.x() - end.x(), q.y() - end.y());
            if (off < best) {
              best = off;
              joint = {c, i, t, end};
              found = true;
            }
          }
        }
        if (found) {
          joints[k].push_back(joint);
        }
      }
      bar = bar || joints[k].size() == before + 2;
    }
    if (bar) {
      joints[k].clear(); // a bar between thicker parts, not a tip
    }
  }
  // Pieces meeting the same middle line are one.
  std::vector<size_t> owner(middles.size(), pieces.size());
  std::vector<size_t> group(pieces.size());
  for (size_t k = 0; k < pieces.size(); ++k) {
    group[k] = k;
  }
  auto find = [&](size_t k) {
    while (group[k] != k) {
      k = group[k] = group[group[k]];
    }
    return k;
  };
  for (size_t k = 0; k < pieces.size(); ++k) {
    for (const Joint &j : joints[k]) {
      if (owner[j.contour] == pieces.size()) {
        owner[j.contour] = k;
      } else {
        const size_t a = find(owner[j.contour]), b = find(k);
        group[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::vector<Parts::Piece> joined;
  std::vector<size_t> slot(pieces.size(), pieces.size());
  std::vector<std::vector<size_t>> members;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const size_t g = find(k);
    if (slot[g] == pieces.size()) {
      slot[g] = members.size();
      members.emplace_back();
    }
    members[slot[g]].push_back(k);
  }
  for (const std::vector<size_t> &m : members) {
    Parts::Piece piece;
    std::vector<Stroke> strokes;
    std::vector<Joint> all;
    for (const size_t k : m) {
      piece.surface.insert(piece.surface.end(), pieces[k].surface.begin(), pieces[k].surface.end());
      strokes.insert(strokes.end(), pieces[k].strokes.begin(), pieces[k].strokes.end());
      all.insert(all.end(), joints[k].begin(), joints[k].end());
    }
    std::vector<std::vector<v2d>> ways;
    if (all.size() >= 2) {
      // Each middle line met, with the strokes' ends put in as its points.
      std::sort(all.begin(), all.end(), [](const Joint &a, const Joint &b) {
        return std::tie(a.contour, a.edge, a.t) < std::tie(b.contour, b.edge, b.t);
      });
      for (size_t i = 0; i < all.size();) {
        const ClipperLib::Path &contour = middles[all[i].contour];
        std::vector<v2d> way;
        size_t j = i;
        for (size_t e = 0; e < contour.size(); ++e) {
          way.emplace_back(double(contour[e].X), double(contour[e].Y));
          for (; j < all.size() && all[j].contour == all[i].contour && all[j].edge == e; ++j) {
            way.push_back(all[j].at);
          }
        }
        ways.push_back(std::move(way));
        i = j;
      }
    }
    piece.strokes = chainStrokes(std::move(strokes), settings.connect, ways);
    joined.push_back(std::move(piece));
  }
  pieces.swap(joined);
}

// A small section: a piece of the region standing alone (the whole of its
// part) whose middle line is shorter than it is wide, a pin, a waist, a tip or
// a short stub. Its width w across is the least extent of its outline's points
// over directions a degree apart, its length L the extent across that
// direction; its middle line is L - w long, and it is small (a stub, isStub)
// when that is under w. Under 1.95 W across, one short line through it along
// its longest extent lays its area: at least a line long (a shorter one would
// be a dab the nozzle passes over), long enough that its flow is at most
// k_SmallSectionFlow and at least twice its middle line, but no longer than
// the piece (a squat one more than 1.5 lines across is laid end to end, its
// flow up to k_WidestFlow). A stub nearly twice as long as it is wide is thus
// laid from end to end, as the line of a wall standing alone reaches its ends,
// and a round peg as before. Wider (the piece is thin: a round peg up to about
// 1.2 mm), one loop lays its area (sectionLoop). Its medial axis would be a
// star of spurs, one to every vertex, whose middle line shrinks to a point.
// Area and lengths are those of the shape, not of its vertices: a peg drawn
// with 24 or 192 sides, or round, gets the same. A piece narrower than
// Settings::narrowest is left out, told as a wall is.
constexpr double k_SmallSectionFlow = 1.5;

enum class Small
{
  No,
  Laid,
  LeftOut
};

// Whether a line of the strokes passes through the piece.
bool anyStrokeCrosses(const ClipperLib::Paths &piece, const std::vector<Stroke> &strokes)
{
  const auto at = [](const v2d &q) {
    return ClipperLib::IntPoint(ClipperLib::cInt(std::llround(q.x())), ClipperLib::cInt(std::llround(q.y())));
  };
  ClipperLib::Paths lines;
  for (const Stroke &s : strokes) {
    if (s.points.size() == 1) {
      if (PathTools::isInside(at(s.points.front()), piece, false)) {
        return true;
      }
      continue;
    }
    ClipperLib::Path line;
    for (const v2d &q : s.points) {
      line.push_back(at(q));
    }
    if (s.loop && s.points.size() > 2) {
      line.push_back(line.front());
    }
    lines.push_back(std::move(line));
  }
  ClipperLib::Paths met;
  PathTools::intersectOpenPaths(lines, piece, met);
  return PathTools::totalPathsLength(met) > 0.0;
}

Small smallSection(const ClipperLib::Paths &piece, const ClipperLib::Paths &part, const Settings &settings,
                   Stroke &line, LeftOut &left)
{
  const double W = settings.lineWidth;
  const v4i box = PathTools::boundingBox(piece);
  if (piece.empty() || double(box[2] - box[0]) > k_SmallBox * W || double(box[3] - box[1]) > k_SmallBox * W) {
    return Small::No;
  }
  const double area = std::abs(double(PathTools::totalArea(piece)));
  if (!(area > 0.0) || std::abs(double(PathTools::totalArea(part))) > 1.05 * area) {
    return Small::No; // part of something larger: its network prints it
  }
  const Extents e = extents(piece);
  const double across = e.across, longest = e.longest;
  const v2d normal = e.normal, along = e.along;
  const double lowAcross = e.lowAcross, highAcross = e.highAcross, lowAlong = e.lowAlong, highAlong = e.highAlong;
  if (!isStub(e)) {
    return Small::No;
  }
  if (!(across < 1.95 * W)) {
    // One loop half its mean width inside its outline, its flow laying the
    // area.
    ClipperLib::Path ring;
    double width = 0.0;
    if (!sectionLoop(piece, W, ring, width)) {
      return Small::No;
    }
    line.points.clear();
    for (const ClipperLib::IntPoint &q : ring) {
      line.points.emplace_back(double(q.X), double(q.Y));
    }
    line.widths.assign(line.points.size(), width);
    line.loop = true;
    line.section = true;
    return Small::Laid;
  }
  if (across < settings.narrowest) {
    left = LeftOut{longest, across, across, false};
    return Small::LeftOut;
  }
  // The middle of its extent along and across.
  const v2d centre = along * ((lowAlong + highAlong) / 2.0) + normal * ((lowAcross + highAcross) / 2.0);
  const double length =
      std::max(std::min(std::max({2.0 * (longest - across), W + 4.0, area / (k_SmallSectionFlow * W)}),
                        std::max(longest, W + 4.0)),
               area / (k_WidestFlow * W));
  line.points = {centre - along * (length / 2.0), centre + along * (length / 2.0)};
  line.widths = {area / length, area / length};
  line.loop = false;
  return Small::Laid;
}

} // namespace

Parts findParts(const ClipperLib::Paths &region, const Settings &settings)
{
  Parts out;
  const float W = float(settings.lineWidth);
  const double speck = 0.25 * double(W) * double(W);
  Islands regionIslands(region);
  ClipperLib::Paths sharp = region;
  sharpenCorners(sharp, 0.05 * double(W));
  ClipperLib::Paths shrunk, thick;
  PathTools::offsetContours(sharp, -0.95f * W, shrunk, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  std::vector<ClipperLib::Paths> pieces;
  compactPiecesAreThin(region, W, shrunk);
  thickAndThin(region, shrunk, W, thick, pieces);
  // Small thick nodes where walls meet join the network first; then rings at
  // the threshold and necks between thicker parts.
  if (takeNodes(shrunk, pieces, double(W))) {
    thickAndThin(region, shrunk, W, thick, pieces);
  }
  if (!shrunk.empty()) {
    const bool thinner = thinPiecesTakeNarrowThickOnes(regionIslands, sharp, W, thick, pieces, shrunk);
    if ((!pieces.empty() && necksBecomeBars(regionIslands, sharp, W, shrunk)) || thinner) {
      thickAndThin(region, shrunk, W, thick, pieces);
    }
  }

  std::vector<ClipperLib::Paths> unprinted;
  std::vector<const ClipperLib::Paths *> big;
  ClipperLib::Paths bigContours;
  for (const ClipperLib::Paths &piece : pieces) {
    if (std::abs(double(PathTools::totalArea(piece))) < speck) {
      unprinted.push_back(piece);
    } else {
      big.push_back(&piece);
      bigContours.insert(bigContours.end(), piece.begin(), piece.end());
    }
  }
  if (big.empty()) {
    return out;
  }
  // What lies around the pieces: their middle lines are those of the whole
  // region there, and where they meet the thick part shows.
  ClipperLib::Paths around, local, reach, thickNear;
  PathTools::offsetContours(bigContours, 1.5f * W, around, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::intersectContours(region, around, local);
  PathTools::offsetContours(bigContours, 2.5f * W, reach, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::intersectContours(thick, reach, thickNear);
  std::vector<ClipperLib::Paths> parts;
  PathTools::unionContoursEvenOdd(local, parts);
  // The region's islands: the thick part near a piece is that of its own.
  const std::vector<ClipperLib::Paths> &islands = regionIslands.all();
  std::vector<Stroke> strokes;
  std::vector<LeftOut> leftOut;
  std::vector<char> taken(big.size(), 0);
  for (const ClipperLib::Paths &part : parts) {
    const v4i box = PathTools::boundingBox(part);
    Parts::Piece piece;
    std::vector<size_t> members;
    for (size_t k = 0; k < big.size(); ++k) {
      const ClipperLib::Paths *p = big[k];
      // A piece's corners where the region's slanting edges meet 'thick' are
      // rounded to the grid and may lie just outside the region; those on
      // 'thick' lie well inside it.
      const auto inPart = [&](const ClipperLib::IntPoint &q) {
        return q.X >= box[0] && q.X <= box[2] && q.Y >= box[1] && q.Y <= box[3] && PathTools::isInside(q, part, false);
      };
      if (taken[k] == 0 && std::any_of(p->front().begin(), p->front().end(), inPart)) {
        taken[k] = 1;
        piece.surface.insert(piece.surface.end(), p->begin(), p->end());
        members.push_back(k);
      }
    }
    if (piece.surface.empty()) {
      continue;
    }
    // The thick part near it: a line that meets it runs on to the centre
    // line of its perimeter, 0.6 W past 'thick', which reaches 0.1 W beyond
    // the contours the rings go round.
    const double margin = 2.5 * double(W);
    size_t home = 0;
    while (islands.size() > 1 && home < islands.size() && !meet(islands[home], part)) {
      ++home;
    }
    // (One island, or none found: every thick contour near is the part's.)
    const bool apart = islands.size() > 1 && home < islands.size();
    // Whether a contour lies outside the part's island (a thick part reaches
    // a hair past its own island's outline; an island beside it or round
    // it, however near, is no thick part of this one, nor a hair of it in
    // the gap between them).
    const auto elsewhere = [&](const ClipperLib::Path &contour) {
      if (!apart) {
        return false;
      }
      ClipperLib::Paths filled{contour};
      if (!ClipperLib::Orientation(filled.front())) {
        ClipperLib::ReversePath(filled.front());
      }
      return !overlap(islands[home], filled, 0.0);
    };
    ClipperLib::Paths thickHere;
    for (const ClipperLib::Path &contour : thickNear) {
      const v4i b = PathTools::boundingBox(ClipperLib::Paths{contour});
      if (double(b[0]) <= double(box[2]) + margin && double(b[2]) >= double(box[0]) - margin &&
          double(b[1]) <= double(box[3]) + margin && double(b[3]) >= double(box[1]) - margin &&
          !elsewhere(contour)) {
        thickHere.push_back(contour);
      }
    }
    Stroke small;
    LeftOut tooNarrow;
    bool walls = false;
    switch (smallSection(piece.surface, part, settings, small, tooNarrow)) {
    case Small::Laid:
      strokes = {small};
      leftOut.clear();
      break;
    case Small::LeftOut:
      out.leftOut.push_back(tooNarrow);
      strokes.clear();
      leftOut.clear();
      break;
    case Small::No: {
      // A wall standing alone (the whole of its part, no thick part near):
      // its lines reach its ends.
      Settings own = settings;
      own.reachEnds = thickHere.empty() && std::abs(double(PathTools::totalArea(part))) <=
                                               1.05 * std::abs(double(PathTools::totalArea(piece.surface)));
      build(part, thickHere, 0.6 * double(W), own, strokes, leftOut);
      walls = true;
      break;
    }
    }
    for (const LeftOut &stretch : leftOut) {
      // Sharp tips are printed down to the narrowest width without a word.
      if (!stretch.tip && stretch.length >= 2.0 * double(W)) {
        out.leftOut.push_back(stretch);
      }
    }
    if (strokes.empty()) {
      unprinted.push_back(piece.surface);
      continue;
    }
    if (walls && members.size() > 1) {
      // A piece of the part that no line crosses (a sharp corner of the
      // thick part, which the opening cut off, beside a thin wall on the
      // same island) is the rings': they go round it as they go round the
      // corner of an island without a thin wall.
      ClipperLib::Paths crossed;
      std::vector<size_t> missed;
      for (const size_t k : members) {
        if (anyStrokeCrosses(*big[k], strokes)) {
          crossed.insert(crossed.end(), big[k]->begin(), big[k]->end());
        } else {
          missed.push_back(k);
        }
      }
      if (!crossed.empty()) {
        piece.surface.swap(crossed);
        for (const size_t k : missed) {
          unprinted.push_back(*big[k]);
        }
      }
    }
    piece.strokes = std::move(strokes);
    strokes.clear();
    out.pieces.push_back(std::move(piece));
  }
  if (out.pieces.empty()) {
    return out;
  }
  // The rings go round the region opened by 0.95 W without the growth that
  // reaches into the thin parts' roots, and round the parts not printed.
  // An island of the region that holds no thin piece printed (a column
  // beside a thin wall, its sharp tips specks left to the rings) is left
  // whole: opened, its sharp corners would be cut, and
  // it would be laid otherwise than where nothing thin lies on its layer.
  ClipperLib::Paths core;
  growCore(shrunk, W, 0.95f * W, core);
  ClipperLib::Paths withThin, whole;
  std::vector<const ClipperLib::Paths *> wholeIslands;
  for (const ClipperLib::Paths &island : islands) {
    const bool thin = std::any_of(out.pieces.begin(), out.pieces.end(),
                                  [&](const Parts::Piece &piece) { return meet(island, piece.surface); });
    ClipperLib::Paths &into = thin ? withThin : whole;
    into.insert(into.end(), island.begin(), island.end());
    if (!thin) {
      wholeIslands.push_back(&island);
    }
  }
  ClipperLib::Paths cut;
  PathTools::intersectContours(withThin, core, cut);
  out.rest = cut;
  out.rest.insert(out.rest.end(), whole.begin(), whole.end());
  joinAlongPerimeters(out.pieces, out.rest, thick, settings);
  // The rings go round the pieces not printed too. Those of an island left
  // whole lie in it already: united with it, the union would round its
  // outline anew (a hair off where it was, as what else lies on the layer
  // decides), and the island would be laid otherwise than alone. A piece
  // not printed is the region's own there, and so is a corner the opening
  // cut off: grown into what the opening left beside it (0.1 W short of
  // them) and kept within the region, they and it are one, not islands a
  // hair apart.
  ClipperLib::Paths toUnite;
  for (const ClipperLib::Paths &piece : unprinted) {
    // Its own island (an island beside, however near, takes nothing of it).
    const auto home = std::find_if(islands.begin(), islands.end(),
                                   [&](const ClipperLib::Paths &island) { return meet(island, piece); });
    if (home == islands.end() ||
        std::find(wholeIslands.begin(), wholeIslands.end(), &*home) != wholeIslands.end()) {
      continue;
    }
    ClipperLib::Paths grown, own;
    PathTools::offsetContours(piece, 0.2f * W, grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    PathTools::intersectContours(*home, grown, own);
    // Not into a thin piece printed beside it (at a wall's root).
    ClipperLib::Paths printed;
    for (const Parts::Piece &thin : out.pieces) {
      if (meet(thin.surface, own)) {
        printed.insert(printed.end(), thin.surface.begin(), thin.surface.end());
      }
    }
    if (!printed.empty()) {
      ClipperLib::Paths apart;
      PathTools::differenceContours(own, printed, apart, ClipperLib::pftNonZero);
      own.swap(apart);
    }
    toUnite.insert(toUnite.end(), own.begin(), own.end());
  }
  if (!toUnite.empty()) {
    ClipperLib::Paths kept;
    PathTools::unionContours(cut, toUnite, kept);
    kept.insert(kept.end(), whole.begin(), whole.end());
    out.rest.swap(kept);
  }
  return out;
}

void sharpenCorners(ClipperLib::Paths &contours, double d)
{
  for (ClipperLib::Path &c : contours) {
    const size_t n = c.size();
    auto length = [&](size_t i) {
      const ClipperLib::IntPoint &a = c[i % n], &b = c[(i + 1) % n];
      return std::hypot(double(b.X - a.X), double(b.Y - a.Y));
    };
    size_t first = n;
    for (size_t i = 0; i < n; ++i) {
      if (length(i) >= d) {
        first = i;
        break;
      }
    }
    if (n < 4 || first == n) {
      continue;
    }
    // Walk from the end of a long edge: runs of short edges start there.
    ClipperLib::Path out;
    size_t i = first + 1;
    const size_t end = first + 1 + n;
    while (i < end) {
      size_t j = i;
      while (j < end && length(j) < d) {
        ++j;
      }
      if (j == i) {
        out.push_back(c[i % n]);
        ++i;
        continue;
      }
      // Edges i .. j - 1 are short; edge i - 1 and edge j are long.
      const ClipperLib::IntPoint &p0 = c[(i - 1) % n], &p1 = c[i % n];
      const ClipperLib::IntPoint &q0 = c[j % n], &q1 = c[(j + 1) % n];
      const double ux = double(p1.X - p0.X), uy = double(p1.Y - p0.Y);
      const double vx = double(q1.X - q0.X), vy = double(q1.Y - q0.Y);
      const double det = ux * vy - uy * vx;
      bool replaced = false;
      if (std::abs(det) > 1e-9 * std::hypot(ux, uy) * std::hypot(vx, vy)) {
        const double t = (double(q0.X - p1.X) * vy - double(q0.Y - p1.Y) * vx) / det;
        const double x = double(p1.X) + t * ux, y = double(p1.Y) + t * uy;
        if (std::hypot(x - double(p1.X), y - double(p1.Y)) <= 2.0 * d &&
            std::hypot(x - double(q0.X), y - double(q0.Y)) <= 2.0 * d) {
          out.emplace_back(ClipperLib::cInt(std::llround(x)), ClipperLib::cInt(std::llround(y)));
          replaced = true;
        }
      }
      if (!replaced) {
        for (size_t k = i; k <= j && k < end; ++k) {
          out.push_back(c[k % n]);
        }
      }
      i = j + 1;
    }
    c.swap(out);
  }
}


} // namespace ThinWallNetwork

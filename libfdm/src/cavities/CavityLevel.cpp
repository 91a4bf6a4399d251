// One nesting level of the cavity computation.
#include "CavityLevel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "CavityDiscs.h"
#include "MedialCutLines.h"
#include "PathToolsBoolean.h"
#include "PathToolsMeasure.h"
#include "StickySingleWalls.h"

using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

namespace {

// Computes the cavity of one slice from the cavity of the slice above, so slices must be handed in
// one after another from the top. The cavity above is grown and joined with freshly cut shapes,
// then limited to the slice's input, smoothed and turned into walls. The region, the contour tree,
// the outer contours and the cross records live on between calls. Several steps read the old value
// of such a member shortly before it is replaced, which makes their order binding. Holes in the
// old tree become local minima candidates and are filtered twice.
constexpr double c_MinIslandArea = 25000000.0; // 25 mm^2 in square micrometres
constexpr double c_MinCrossHalfLength = 163840.0;

// The signed areas are summed first, so holes count against their outlines: 100 and -30 give 70.
double absArea(const Paths &paths)
{
  double a = 0.0;
  for (const Path &p : paths) {
    a += ClipperLib::Area(p);
  }
  return std::abs(a);
}

// The result is built in a local and swapped in at the end, so the output may also be one of the
// operands.
void boolean(ClipperLib::ClipType type, const Paths &subject, const Paths &clip, Paths &out,
             ClipperLib::PolyFillType fill = ClipperLib::pftPositive)
{
  ClipperLib::Clipper clipper;
  clipper.AddPaths(subject, ClipperLib::ptSubject, true);
  clipper.AddPaths(clip, ClipperLib::ptClip, true);
  Paths result;
  clipper.Execute(type, result, fill, fill);
  out.swap(result);
}

// Hole contours run clockwise and would be empty under the positive fill rule; reversing one makes
// its area count.
Path reversed(const Path &p) { return Path(p.rbegin(), p.rend()); }

// Bounding boxes: a closed path winds zero around every point outside its box,
// so a boolean operation restricted to the box of one operand may leave out
// the other operand's paths whose boxes miss it, with the same result.
struct Box
{
  ClipperLib::cInt x0 = 1, y0 = 1, x1 = 0, y1 = 0; // empty while x1 < x0

  void add(const Path &p)
  {
    for (const IntPoint &q : p) {
      if (x1 < x0) {
        x0 = x1 = q.X;
        y0 = y1 = q.Y;
      } else {
        x0 = std::min(x0, q.X);
        y0 = std::min(y0, q.Y);
        x1 = std::max(x1, q.X);
        y1 = std::max(y1, q.Y);
      }
    }
  }
  // Boxes that only touch do meet, while an empty box meets nothing.
  bool meets(const Box &o) const { return x1 >= x0 && o.x1 >= o.x0 && x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }

  static Box of(const Paths &paths)
  {
    Box b;
    for (const Path &p : paths) {
      b.add(p);
    }
    return b;
  }
};

// A path set with the box of each path, to pick the paths near a region.
class BoxedPaths
{
public:
  // Keeps a reference, not a copy: the paths must outlive this object and stay unchanged, or the
  // boxes no longer match them.
  explicit BoxedPaths(const Paths &paths) : m_Paths(paths)
  {
    m_Boxes.reserve(paths.size());
    for (const Path &p : paths) {
      Box b;
      b.add(p);
      m_Boxes.push_back(b);
    }
  }
  // The paths whose boxes meet the box, in order.
  const Paths &near(const Box &box)
  {
    // The same member is refilled on each call, so a returned list is good only until the next
    // one.
    m_Near.clear();
    for (size_t i = 0; i < m_Paths.size(); ++i) {
      if (m_Boxes[i].meets(box)) {
        m_Near.push_back(m_Paths[i]);
      }
    }
    return m_Near;
  }

private:
  const Paths &m_Paths;
  std::vector<Box> m_Boxes;
  Paths m_Near;
};

// Moves the leaf holes that fail 'keep' to the contours.
template <typename Keep> void filterLeafHoles(std::vector<LocalMinima> &candidates, Keep keep)
{
  for (LocalMinima &c : candidates) {
    Paths leaves;
    for (Path &h : c.leafHoles) {
      if (keep(h)) {
        leaves.push_back(std::move(h));
      } else {
        c.contours.push_back(std::move(h));
      }
    }
    c.leafHoles.swap(leaves);
  }
}

// The range starts from the first point, not from zero, as the origin may lie far away from the
// path. An axis that isn't of unit length scales the result, so compare only axes of equal length.
double extentAlong(const Path &path, const v2d &axis)
{
  double lo = 0.0, hi = 0.0;
  for (size_t i = 0; i < path.size(); ++i) {
    const double t = double(path[i].X) * axis.x() + double(path[i].Y) * axis.y();
    lo = i == 0 ? t : std::min(lo, t);
    hi = i == 0 ? t : std::max(hi, t);
  }
  return hi - lo;
}

IntPoint truncated(const v2d &p) { return IntPoint(ClipperLib::cInt(p.x()), ClipperLib::cInt(p.y()), 0); }

} // namespace

CavityRadii CavityRadii::fromNozzle(double w, double g)
{
  CavityRadii r;
  // The nozzle width is cut to a whole number first and the other radii follow from that: 401.7
  // gives w 401, w09 360 and w05 200.
  r.w = int64_t(w);
  r.twoW = 2 * r.w;
  r.w09 = int64_t(0.9 * double(r.w));
  r.w19 = int64_t(1.9 * double(r.w));
  r.g = int64_t(g);
  r.w05 = int64_t(0.5 * double(r.w));
  r.w14 = int64_t(1.4 * double(r.w));
  return r;
}

double crossHalfLength(const Paths &island)
{
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const Path &p : island) {
    for (const IntPoint &q : p) {
      const double x = double(q.X), y = double(q.Y);
      x0 = any ? std::min(x0, x) : x;
      y0 = any ? std::min(y0, y) : y;
      x1 = any ? std::max(x1, x) : x;
      y1 = any ? std::max(y1, y) : y;
      any = true;
    }
  }
  // The whole diagonal of the bounding box serves as half length, so a bar centred anywhere in the
  // box reaches past the island. A box of 300000 by 400000 gives 500000; one of 60000 by 80000
  // gives only 100000 and is raised to the minimum.
  return any ? std::max(c_MinCrossHalfLength, std::hypot(x1 - x0, y1 - y0)) : c_MinCrossHalfLength;
}

void extractCandidateLocalMinima(const ClipperLib::PolyTree &tree, std::vector<LocalMinima> &out)
{
  std::vector<const ClipperLib::PolyNode *> stack{&tree};
  while (!stack.empty()) {
    const ClipperLib::PolyNode *node = stack.back();
    stack.pop_back();
    if (node != &tree && !node->IsHole() && !node->Contour.empty()) {
      LocalMinima record;
      // A hole with islands inside goes to the contours; a hole without children is a leaf and a
      // possible local minimum.
      for (const ClipperLib::PolyNode *child : node->Childs) {
        (child->ChildCount() > 0 ? record.contours : record.leafHoles).push_back(child->Contour);
      }
      if (!record.leafHoles.empty()) {
        record.contours.push_back(node->Contour);
        out.push_back(std::move(record));
      }
    }
    // Pushed in reverse, so the stack yields the children in their own order. Islands inside holes
    // are reached this way and get records of their own.
    for (auto it = node->Childs.rbegin(); it != node->Childs.rend(); ++it) {
      stack.push_back(*it);
    }
  }
}

CavityLevel::CavityLevel(const CavityRadii &radii, double tubularityBound, double erosionBound, bool stickyWalls,
                         bool crossMode)
    : m_CrossMode(crossMode ? 1 : 0), m_Radii(radii), m_TubularityBound(tubularityBound),
      m_ErosionBound(erosionBound), m_StickyWalls(stickyWalls)
{
}

void CavityLevel::computeCrossCutShapes(const Paths &input, bool firstLevel)
{
  m_CutShapes.clear();
  // Returning here leaves the cross records alone, so they are still there for the next slice that
  // has input.
  if (input.empty()) {
    return;
  }
  std::vector<Paths> islands;
  PathTools::unionContoursEvenOdd(input, islands);
  std::vector<CrossRecord> records;
  const double g = double(m_Radii.g);
  Paths scratch;
  BoxedPaths grown(m_GrownCavity);
  std::vector<Box> recordBoxes;
  for (const CrossRecord &r : m_CrossRecords) {
    recordBoxes.push_back(Box::of(r.island));
  }
  for (const Paths &island : islands) {
    if (firstLevel && absArea(island) < c_MinIslandArea) {
      continue;
    }
    const Box islandBox = Box::of(island);
    boolean(ClipperLib::ctIntersection, island, grown.near(islandBox), scratch);
    // An island counts as lying under the cavity only when they share more than 25 mm^2.
    const bool overlaps = !scratch.empty() && absArea(scratch) > c_MinIslandArea;
    const CrossRecord *match = nullptr;
    double bestArea = 0.0;
    for (size_t k = 0; k < m_CrossRecords.size(); ++k) {
      const CrossRecord &r = m_CrossRecords[k];
      if (!recordBoxes[k].meets(islandBox)) {
        continue; // no area in common
      }
      boolean(ClipperLib::ctIntersection, r.island, island, scratch);
      double a = 0.0;
      for (const Path &p : scratch) {
        a += ClipperLib::Area(p);
      }
      // The earlier record sharing the most area with the island wins. Starting from zero, a
      // record without common area can't match.
      if (a > bestArea) {
        bestArea = a;
        match = &r;
      }
    }
    v2d centroid, axis1, axis2;
    PathTools::centroidAndInertia(island, centroid, axis1, axis2);
    const double half = crossHalfLength(island);
    for (const Path &path : island) {
      v2d c = centroid, a1 = axis1, a2 = axis2;
      // Under an existing cavity the cross must continue an earlier one, and without a match none
      // is cut. Elsewhere the island's own centroid and axes start a new cross.
      if (overlaps) {
        if (match == nullptr) {
          continue;
        }
        a1 = match->axis;
        a2 = v2d(-a1.y(), a1.x());
        const v2d m = match->centre;
        const v2d d = c - m;
        const double l = std::hypot(d.x(), d.y());
        if (l > 1e-10) {
          // The centre moves from the old one toward the centroid by at most g: with a distance of
          // 1000 and g 150 it moves 150. This keeps the cross from jumping between slices. The
          // length test avoids dividing by nearly zero.
          c = m + d * (std::min(l, g) / l);
        }
      }
      // a1 becomes the axis along which this path is longer; it is also the axis stored for the
      // next slice.
      if (extentAlong(path, a2) > extentAlong(path, a1)) {
        std::swap(a1, a2);
      }
      const Path bar1 = {truncated(c + a1 * half + a2 * g), truncated(c + a1 * half - a2 * g),
                         truncated(c - a1 * half - a2 * g), truncated(c - a1 * half + a2 * g)};
      const Path bar2 = {truncated(c + a2 * half + a1 * g), truncated(c + a2 * half - a1 * g),
                         truncated(c - a2 * half - a1 * g), truncated(c - a2 * half + a1 * g)};
      boolean(ClipperLib::ctIntersection, island, Paths{bar1, bar2}, scratch, ClipperLib::pftNonZero);
      if (!scratch.empty()) {
        m_CutShapes.insert(m_CutShapes.end(), scratch.begin(), scratch.end());
        // Only a cross that really cut something is remembered. An island with several paths can
        // leave several records.
        records.push_back({c, a1, island});
      }
    }
  }
  // Swapped only after the loop, since the matches point into the old records.
  m_CrossRecords.swap(records);
}

void CavityLevel::processSlice(const Paths &input)
{
  const CavityRadii &r = m_Radii;
  // 1-3. The cavity above grown into this slice, the cut shapes, their union.
  CavityDiscs::dilate(m_CavityRegion, r.g, m_GrownCavity);
  if (m_CrossMode != 0) {
    computeCrossCutShapes(input, m_FirstLevel);
  } else {
    m_CutShapes.clear();
    if (!input.empty()) {
      computeMedialCutLines(input, float(3 * r.twoW), m_ErosionBound, m_TubularityBound, m_CutShapes);
    }
  }
  CavityDiscs::dilate(m_CutShapes, r.w, m_DilatedCutShapes);
  boolean(ClipperLib::ctUnion, m_DilatedCutShapes, m_GrownCavity, m_Union);

  // 4. Cavity and remainder in one clipper.
  {
    // The operands stay loaded between the two calls, so cavity and remainder come from the same
    // input and together cover it. The first call overwrites the cavity region, which is why it
    // had to be grown beforehand.
    ClipperLib::Clipper clipper;
    clipper.AddPaths(input, ClipperLib::ptSubject, true);
    clipper.AddPaths(m_Union, ClipperLib::ptClip, true);
    clipper.Execute(ClipperLib::ctIntersection, m_CavityRegion, ClipperLib::pftPositive, ClipperLib::pftPositive);
    clipper.Execute(ClipperLib::ctDifference, m_Remainder, ClipperLib::pftPositive, ClipperLib::pftPositive);
  }
  for (Path &p : m_Remainder) {
    Path clean;
    clean.reserve(p.size());
    for (const IntPoint &q : p) {
      if (clean.empty() || clean.back().X != q.X || clean.back().Y != q.Y) {
        clean.push_back(q);
      }
    }
    // Also drops the repeated closing point. A path whose points all coincide ends up empty.
    while (!clean.empty() && clean.back().X == clean.front().X && clean.back().Y == clean.front().Y) {
      clean.pop_back();
    }
    p.swap(clean);
  }

  // 5-6. Candidates from the tree of the slice above, first filter.
  m_CandidateLocalMinima.clear();
  // The tree still describes the slice above at this point; step 10 replaces it.
  extractCandidateLocalMinima(m_CavityTree, m_CandidateLocalMinima);
  Paths scratch;
  {
    // These contours were saved during the previous call from the tree it had inherited, so they
    // belong to two slices above. A leaf hole that shares no area with them is moved to the
    // contours.
    BoxedPaths previous(m_PreviousOuterContours);
    filterLeafHoles(m_CandidateLocalMinima, [&](const Path &h) {
      boolean(ClipperLib::ctIntersection, Paths{reversed(h)}, previous.near(Box::of({h})), scratch);
      return !scratch.empty();
    });
  }
  m_CandidateLocalMinima.erase(std::remove_if(m_CandidateLocalMinima.begin(), m_CandidateLocalMinima.end(),
                                              [](const LocalMinima &c) { return c.leafHoles.empty(); }),
                               m_CandidateLocalMinima.end());

  // 7.
  m_PreviousOuterContours.clear();
  // Direct children of the root are the outermost outlines, so holes and the islands inside them
  // are left out.
  for (const ClipperLib::PolyNode *node : m_CavityTree.Childs) {
    if (!node->Contour.empty()) {
      m_PreviousOuterContours.push_back(node->Contour);
    }
  }

  // 8.
  if (m_CavityRegion.empty()) {
    // The emptied tree also means that the next slice finds no candidates.
    m_CavityTree.Clear();
    m_Walls.clear();
    m_WallCores.clear();
    return;
  }

  // 9. Opening by 0.9 w, closing by 0.5 w.
  Paths c, h;
  // The two buffers take turns, and h holds the final shape. Each pair moves a long straight wall
  // out and back by the same radius, so broad parts stay where they were. With w 400 the radii are
  // 360 and then 200.
  CavityDiscs::erode(m_CavityRegion, r.w09, c);
  CavityDiscs::dilate(c, r.w09, h);
  CavityDiscs::dilate(h, r.w05, c);
  CavityDiscs::erode(c, r.w05, h);

  // 10.
  {
    // Limits the smoothed shape to the input again, since growing may carry it outside. The result
    // is kept as a tree because the next slice needs to know which holes are leaves.
    ClipperLib::Clipper clipper;
    clipper.AddPaths(input, ClipperLib::ptSubject, true);
    clipper.AddPaths(h, ClipperLib::ptClip, true);
    clipper.Execute(ClipperLib::ctIntersection, m_CavityTree, ClipperLib::pftPositive, ClipperLib::pftPositive);
  }
  Paths eroded;
  CavityDiscs::erode(input, r.w14, eroded);
  boolean(ClipperLib::ctIntersection, eroded, h, m_ClippedCavity);
  {
    Paths polylines = h;
    for (Path &p : polylines) {
      if (!p.empty()) {
        // Open paths have no implied closing edge, so without the repeated first point the last
        // side of each outline would be missing.
        p.push_back(p.front());
      }
    }
    ClipperLib::Clipper clipper;
    clipper.AddPaths(polylines, ClipperLib::ptSubject, false);
    clipper.AddPaths(eroded, ClipperLib::ptClip, true);
    // Leaves the stretches of the outlines that lie inside the input eroded by 1.4 w; parts
    // running close to the input's edge fall away.
    clipper.Execute(ClipperLib::ctIntersection, m_WallLineTree, ClipperLib::pftPositive, ClipperLib::pftPositive);
  }

  // 11.
  ClipperLib::ClosedPathsFromPolyTree(m_CavityTree, m_Walls);

  // 12. Second filter.
  {
    BoxedPaths walls(m_Walls);
    // A leaf hole stays only when nothing of it remains after subtracting this slice's walls, that
    // is, when the cavity here covers it completely. Candidates left without leaf holes are not
    // erased this time.
    filterLeafHoles(m_CandidateLocalMinima, [&](const Path &hole) {
      boolean(ClipperLib::ctDifference, Paths{reversed(hole)}, walls.near(Box::of({hole})), scratch);
      return scratch.empty();
    });
  }

  // 13. Without sticky walls the walls stay the cavity's closed outlines.
  if (m_StickyWalls) {
    // Receives the whole level, so it has to come after the steps that fill the trees, walls and
    // candidates.
    computeStickySingleWallCavities(*this);
  } else {
    m_WallCores.clear();
  }
}

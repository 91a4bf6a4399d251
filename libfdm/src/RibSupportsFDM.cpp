/*
 * Turns overhang points into ribs, slice by slice from the top down, and clips the stored ribs
 * into open print lines on request. Metrics and settings must be set before setup, which prepares
 * the walls and their search trees; step is then called until it returns true, and
 * generateSlicePaths reads the ribs stored so far. In a slice, processSlice first continues the
 * ribs from above and then seeds new ones, both through temporary trees that let a rib attach to
 * those laid before it. Ribs refer to each other by raw pointers within and across slices, so the
 * deques that own them may only grow at the end while steps run.
 */
#include "RibSupportsFDM.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Time.h"
#include "EnumerableSettings.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "SlicingPlan.h"

namespace {

v2i xy(const ClipperLib::IntPoint &p) { return v2i(int(p.X), int(p.Y)); }

// Coordinates toward zero, z 0.
ClipperLib::IntPoint truncated(double x, double y)
{
  return ClipperLib::IntPoint(ClipperLib::cInt(std::trunc(x)), ClipperLib::cInt(std::trunc(y)), 0);
}

double distance(const v2d &a, const v2d &b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

v2d toDouble(const v2i &p) { return v2d(double(p.x()), double(p.y())); }

// Queries skip the ribs that end in the slice above.
bool isDeletedRib(void *data) { return data != nullptr && static_cast<const RibWall *>(data)->deleted; }

// Clipper paths with z 0 (contour sets may carry region ids in z).
ClipperLib::Paths withoutZ(const ClipperLib::Paths &paths)
{
  ClipperLib::Paths out = paths;
  for (ClipperLib::Path &path : out) {
    for (ClipperLib::IntPoint &p : path) {
      p.Z = 0;
    }
  }
  return out;
}

// Fractions of the rib's length, measured from the attached end, at which continueRib looks for a
// wall. On a rib of 1000 units the first probe lies 250 units in and the last about 15.
constexpr double e_Probes[] = {0.25, 0.125, 0.0625, 0.03125, 0.015625};

} // namespace

double RibWall::length() const
{
  return std::hypot(double(segment[1].X) - double(segment[0].X), double(segment[1].Y) - double(segment[0].Y));
}

// ---------------------------------------------------------------------------

float RibSupportsFDM::nozzleUnits() const
{
  return m_Metrics->extruderWidthInUnits(m_Settings->getIntOr("support_extruder", 0));
}

void RibSupportsFDM::setup(const std::vector<ToolpathNode::Ptr> &slices,
                           const std::vector<ClipperLib::Paths> &surfaces, const std::vector<OverhangPoint> &points,
                           const SlicingPlan &plan)
{
  CADMO_ASSERT(m_Metrics != nullptr && m_Settings != nullptr);
  Cadmo::System::Timer timer("surfaces");
  // The plan's slices are later indexed by slice number, so it needs at least as many as there are
  // contours; extra ones do no harm.
  if (size_t(plan.numSlices()) < slices.size()) {
    throw Cadmo::Errors::Fatal("[RibSupportsFDM] %u slices for a plan of %d slices", unsigned(slices.size()),
                               plan.numSlices());
  }
  // Only the address is kept: the plan must outlive the steps.
  m_Plan = &plan;
  m_CurrentSlice = -1;
  m_Started = false;
  m_NumSlices = int(slices.size());
  const float u = nozzleUnits();
  m_GrownContours.assign(slices.size(), ClipperLib::Paths());
  m_Walls.assign(slices.size(), ClipperLib::Paths());
  m_WallTrees.assign(slices.size(), SegmentTree());
  ClipperLib::Paths contours;
  for (size_t i = 0; i < slices.size(); ++i) {
    contours.clear();
    if (!slices[i].isNull()) {
      PathTools::flattenContourTree(slices[i]->children, contours);
    }
    // The contours grow by a whole nozzle width. continueRib later ends a rib when either of its
    // ends is not inside this outline.
    PathTools::offsetContours(contours, u, m_GrownContours[i], ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    const bool hasSurface = i < surfaces.size() && !surfaces[i].empty();
    m_Walls[i] = hasSurface ? surfaces[i] : m_GrownContours[i];
    // This tree holds walls alone and stays unchanged while the ribs are built, so seeds can
    // measure their distance to a wall without meeting ribs.
    m_WallTrees[i].insertContours(m_Walls[i]);
  }
  for (const OverhangPoint &o : points) {
    CADMO_ASSERT(o.required);
  }
  m_Points = points;
  m_Ribs.clear();
  m_SlicePoints.clear();
}

bool RibSupportsFDM::step()
{
  // The first call only sorts points and returns false, even with no slices. Three slices
  // therefore take four calls: the sorting, then slices 2, 1 and 0.
  if (!m_Started) {
    m_Started = true;
    const size_t n = size_t(m_NumSlices);
    m_Ribs.assign(n, std::deque<RibWall>());
    m_SlicePoints.assign(n, std::vector<SeedPoint>());
    // Points of the first slice get no rib.
    for (const OverhangPoint &p : m_Points) {
      if (p.slice < 0 || p.slice >= m_NumSlices) {
        continue;
      }
      // Compares heights rather than slice numbers, and the negated form also drops a point when
      // the height is not a number.
      if (!(m_Plan->m_Slices[size_t(p.slice)].first - m_Plan->m_Slices[0].first >= double(FLT_EPSILON))) {
        continue;
      }
      m_SlicePoints[size_t(p.slice)].push_back({p.x, p.y, p.slice});
    }
    m_CurrentSlice = m_NumSlices - 1;
    return false;
  }
  if (m_CurrentSlice < 0) {
    return true;
  }
  processSlice(m_CurrentSlice);
  --m_CurrentSlice;
  return m_CurrentSlice < 0;
}

float RibSupportsFDM::progress()
{
  if (!m_Started) {
    return 0.5f;
  }
  if (m_NumSlices <= 0) {
    return 1.0f;
  }
  // Past the last step the share would exceed 1.
  return std::min(1.0f, 0.5f + 0.5f * (1.0f - float(m_CurrentSlice) / float(m_NumSlices)));
}

// ---------------------------------------------------------------------------

uint32_t RibSupportsFDM::drawBelow(std::mt19937 &generator, uint32_t k)
{
  // A plain remainder would favour small results when k does not divide 2^32. For k = 3 the top
  // value 4294967295 starts an incomplete run and is drawn again, leaving 1431655765 values for
  // each remainder. For k = 4, top % k is 3, so every output is accepted.
  const uint32_t top = 0xFFFFFFFFu;
  // Rejects the outputs of the last, incomplete run of k values.
  for (;;) {
    const uint32_t v = uint32_t(generator());
    if (v / k < top / k || top % k == k - 1) {
      return v % k;
    }
  }
}

std::vector<int> RibSupportsFDM::seedingOrder(int m)
{
  std::vector<int> order(size_t(std::max(m, 0)));
  for (int i = 0; i < m; ++i) {
    order[size_t(i)] = i;
  }
  // The standard fixes this generator's output sequence, but not how a library's shuffle or
  // distribution would use it. With drawBelow doing the draws, the order is the same on every
  // platform.
  std::mt19937 generator(42);
  // Position t swaps with a uniform position in 0 ... t, itself included, which makes every order
  // equally likely for uniform draws. Changing the range or the number of draws changes the ribs
  // of existing prints.
  for (int t = 1; t < m; ++t) {
    const int r = int(drawBelow(generator, uint32_t(t) + 1));
    if (r != t) {
      std::swap(order[size_t(t)], order[size_t(r)]);
    }
  }
  return order;
}

void RibSupportsFDM::updateLengths(RibWall &p)
{
  if (p.onModel) {
    p.pathToModel = float(p.length());
    return;
  }
  if (p.snapped_wall == nullptr) {
    return;
  }
  RibWall *q = p.snapped_wall;
  // Relies on the parent's own path being known already, so a rib must have its lengths set before
  // others attach to it.
  p.pathToModel = float(p.length()) + q->pathToModel;
  // Up the chain: each rib holds at least the chain hanging below it. A chain
  // only points at ribs made before, so it ends; the bound keeps it so.
  const RibWall *child = &p;
  for (size_t guard = 0; q != nullptr && guard < (1u << 30); ++guard) {
    // Example: p of length 5 hangs from q of length 10, which hangs from a rib of length 20. q
    // gets 5 and the last rib 10 + 5 = 15; the maximum keeps a longer chain that was there before.
    q->hangingLength = std::max(q->hangingLength, float(child->length()) + child->hangingLength);
    child = q;
    q = q->snapped_wall;
    if (q == &p) {
      break;
    }
  }
}

RibWall &RibSupportsFDM::addRib(int a, SegmentTree &W, SegmentTree &R, RibWall rib)
{
  // Appending to a deque leaves references to its elements valid, so the pointers held by the
  // trees and by other ribs survive. The rib's address goes into the trees as data; a query that
  // returns null data has hit a wall.
  RibWall &added = m_Ribs[size_t(a)].emplace_back(rib);
  updateLengths(added);
  W.insert(xy(added.segment[0]), xy(added.segment[1]), &added);
  R.insert(xy(added.segment[0]), xy(added.segment[1]), &added);
  return added;
}

void RibSupportsFDM::processSlice(int a)
{
  if (a < 0 || a >= m_NumSlices - 1) {
    return; // the top slice's points get no rib
  }
  // The free end's largest step (units), in single precision like the
  // settings it comes from: 0.2 mm slices at 45 degrees step exactly 200
  // units of 0.001 mm.
  const float u = nozzleUnits();
  // The slice's thickness in mm. Dividing by the unit and the slope below gives the sideways step:
  // 0.2 mm at a 60 degree setting is about 346 units of 0.001 mm, since tan 30 is 0.577.
  const float X = float(m_Plan->m_Slices[size_t(a)].second - m_Plan->m_Slices[size_t(a)].first);
  const float alpha = m_Settings->getFloatOr("inner_support_rib_angle", 45.0f);
  const float slope = std::tan((90.0f - alpha) * float(M_PI) / 180.0f);
  float byAngle = X / m_Metrics->xy_mm_per_int / slope;
  if (!(byAngle >= 0.0f)) {
    byAngle = 0.0f; // an angle past the settings' bounds holds the free end
  }
  // Half a nozzle width is the upper limit whatever the angle, so that a line still overlaps the
  // one above it. With a nozzle of 400 units the 346 of the example becomes 200.
  const double maxStep = double(std::min(u / 2.0f, byAngle));

  // W collects the walls and this slice's ribs and serves continueRib; R holds the ribs alone and
  // serves the seeds. Both last for this slice only.
  SegmentTree W;
  W.insertContours(m_Walls[size_t(a)]);
  SegmentTree R;

  // Continuations come before the seeds, so that a new point can join a rib that already reaches
  // down here.
  for (RibWall &C : m_Ribs[size_t(a) + 1]) {
    continueRib(a, C, W, R, maxStep);
  }

  // Seeds, in a shuffled order that is the same on every run.
  const std::vector<SeedPoint> &points = m_SlicePoints[size_t(a)];
  const SegmentTree &wallTree = m_WallTrees[size_t(a)];
  for (const int index : seedingOrder(int(points.size()))) {
    const SeedPoint &sp = points[size_t(index)];
    const v2i P(sp.x, sp.y);
    v2d Lw(0.0, 0.0);
    double dw = DBL_MAX;
    wallTree.findClosest(P, Lw, dw);
    v2d J(0.0, 0.0);
    double dr = DBL_MAX;
    void *found = nullptr;
    R.findClosest(P, J, dr, &found, isDeletedRib);
    RibWall *D = static_cast<RibWall *>(found);
    bool toRib = false;
    if (D != nullptr) {
      v2d hit;
      const v2i Ji(int(std::trunc(J.x())), int(std::trunc(J.y())));
      const bool crossesWall = wallTree.hasClosest(P, Ji, hit);
      const v2d freeEnd = toDouble(xy(D->segment[1 - D->snapped]));
      // A rib is taken if no wall lies between and one of two tests holds. Either it is closer
      // than twice the wall distance and than the rib's reach beyond J plus what hangs from it, or
      // the wall is farther than dr plus a tenth of the rib's path to the part. With dr = 300 and
      // a path of 5000 the second limit is 800: a wall at 1000 loses to the rib. Without a wall dw
      // is DBL_MAX, so the second test holds.
      toRib = !crossesWall && ((dr < distance(J, freeEnd) + double(D->hangingLength) && dr < 2.0 * dw) ||
                               dw > 0.1 * double(D->pathToModel) + dr);
    }
    if (!toRib && dw == DBL_MAX) {
      continue; // neither a wall nor a rib in this slice
    }
    const v2d target = toRib ? J : Lw;
    RibWall rib;
    // The point is the free end and the target the attached one, which is what snapped = 1 states.
    rib.segment[0] = ClipperLib::IntPoint(P.x(), P.y(), 0);
    rib.segment[1] = truncated(target.x(), target.y());
    rib.snapped = 1;
    rib.onModel = !toRib;
    rib.snapped_wall = toRib ? D : nullptr;
    // Added at once, so the following seeds can attach to this rib; this is why the seeding order
    // shapes the result.
    addRib(a, W, R, rib);
  }

  for (const RibWall &w : m_Ribs[size_t(a)]) {
    CADMO_ASSERT(w.snapped > -1);
  }
}

void RibSupportsFDM::continueRib(int a, RibWall &C, SegmentTree &W, SegmentTree &R, double maxStep)
{
  const double unit = double(m_Metrics->xy_mm_per_int);
  const double u = double(nozzleUnits());
  const SegmentTree::Filter skipDeleted = isDeletedRib;
  // Ribs near a query count half their distance.
  const SegmentTree::Weight weigh = [u](void *data, double d) { return data != nullptr && d <= 10.0 * u ? 0.5 : 1.0; };
  const v2i E[2] = {xy(C.segment[0]), xy(C.segment[1])};

  // Ribs that end here: too short, held at both ends, or leaving the part.
  bool ends = C.length() * unit < 0.001;
  if (!ends) {
    ends = true;
    for (const v2i &e : E) {
      v2d q;
      double d = DBL_MAX;
      W.findClosest(e, q, d, nullptr, skipDeleted);
      // One end farther than a nozzle width from every wall and rib laid so far keeps the rib
      // alive. If nothing is found, d stays DBL_MAX and the rib goes on as well.
      if (!(d <= u)) {
        ends = false;
        break;
      }
    }
  }
  if (!ends) {
    for (const ClipperLib::IntPoint &e : C.segment) {
      if (!PathTools::isInside(ClipperLib::IntPoint(e.X, e.Y), m_GrownContours[size_t(a)], false)) {
        ends = true;
        break;
      }
    }
  }
  if (ends) {
    // C keeps a null 'below', which tells the ribs hanging from it that they must look for another
    // hold in this slice.
    C.deleted = true;
    return;
  }

  const RibWall &w = C;
  CADMO_ASSERT(w.snapped > -1);
  // H stays valid although addRib may append a foot to the same deque further down.
  RibWall &H = m_Ribs[size_t(a)].emplace_back();
  C.below = &H;
  H.above = &C;
  H.snapped = C.snapped;
  H.onModel = C.onModel;
  // Null if the holding rib ended, or if it has not been continued yet: a foot is stored after the
  // rib it holds. The search below then finds a new hold.
  H.snapped_wall = C.snapped_wall != nullptr ? C.snapped_wall->below : nullptr;
  H.deleted = false;
  H.segment[0] = ClipperLib::IntPoint(E[0].x(), E[0].y(), 0);
  H.segment[1] = ClipperLib::IntPoint(E[1].x(), E[1].y(), 0);

  // Attachment: past ribs that ended, to a live rib or the part; else the
  // nearest wall or rib.
  while (H.snapped_wall != nullptr && H.snapped_wall->deleted) {
    const RibWall *gone = H.snapped_wall;
    H.onModel = gone->onModel;
    H.snapped_wall = gone->snapped_wall;
  }
  const bool attached = H.snapped_wall != nullptr || H.onModel;
  if (!attached) {
    const RibWall &current = H;
    CADMO_ASSERT(current.snapped != -1);
    v2d q;
    double d = DBL_MAX;
    void *data = nullptr;
    // With ribs at half distance, a wall 300 units away loses to a rib 500 away, which counts as
    // 250.
    W.findClosest(E[H.snapped], q, d, &data, skipDeleted, weigh, 0.5);
    H.snapped_wall = static_cast<RibWall *>(data);
    H.onModel = data == nullptr;
  }

  // Where each end goes.
  v2d offset[2] = {v2d(0.0, 0.0), v2d(0.0, 0.0)};
  for (int j = 0; j < 2; ++j) {
    const int o = 1 - j;
    const v2d Ej = toDouble(E[j]);
    const v2d Eo = toDouble(E[o]);
    if (j != H.snapped) {
      // The free end heads for where the attached end was in the slice above, not for its new
      // position; the step limit is applied later.
      offset[j] = Eo - Ej;
      continue;
    }
    if (H.onModel) {
      // The wall near the attached end, looked for a little way along the rib.
      v2d Q = Ej;
      void *owner = nullptr;
      bool found = false;
      for (const double f : e_Probes) {
        const v2i M(int(std::trunc(Ej.x() + f * (Eo.x() - Ej.x()))), int(std::trunc(Ej.y() + f * (Eo.y() - Ej.y()))));
        v2d q;
        double d = DBL_MAX;
        void *data = nullptr;
        W.findClosest(M, q, d, &data, skipDeleted, weigh, 0.5);
        if (d == DBL_MAX) {
          continue;
        }
        found = true;
        Q = q;
        owner = data;
        // Close enough to the old end, so the probing stops. If no probe gets this close, the last
        // one that found something decides.
        if (distance(Q, Ej) <= u) {
          break;
        }
      }
      if (!found) {
        continue; // nothing to follow: the end stays
      }
      offset[j] = Q - Ej;
      // The nearest thing was a rib, so the end changes from resting on the wall to hanging from
      // that rib.
      if (owner != nullptr) {
        H.snapped_wall = static_cast<RibWall *>(owner);
        H.onModel = false;
      }
      if (distance(Q, Ej) > 3.0 * u) {
        // Drifted off the walls: the end stays and gets a foot to the nearest.
        offset[j] = v2d(0.0, 0.0);
        v2d q;
        double d = DBL_MAX;
        void *data = nullptr;
        W.findClosest(E[j], q, d, &data, skipDeleted);
        RibWall foot;
        foot.segment[0] = ClipperLib::IntPoint(E[j].x(), E[j].y(), 0);
        foot.segment[1] = truncated(q.x(), q.y());
        foot.snapped = 1;
        foot.onModel = data == nullptr;
        foot.snapped_wall = static_cast<RibWall *>(data);
        // The foot must exist, with its lengths set, before updateLengths runs for H, which adds
        // the foot's path to its own.
        RibWall &F = addRib(a, W, R, foot);
        H.snapped_wall = &F;
        H.onModel = false;
      }
    } else {
      const RibWall &current = H;
      CADMO_ASSERT(current.snapped_wall != nullptr);
      CADMO_ASSERT(!current.snapped_wall->deleted);
      const v2i M(int(std::trunc(Ej.x() + 0.1 * (Eo.x() - Ej.x()))), int(std::trunc(Ej.y() + 0.1 * (Eo.y() - Ej.y()))));
      v2d q;
      double d = DBL_MAX;
      void *data = nullptr;
      W.findClosest(M, q, d, &data, skipDeleted);
      v2d target;
      if (data != nullptr) {
        H.snapped_wall = static_cast<RibWall *>(data);
        target = q;
      } else {
        // A nearby wall does not take over from a rib: the end keeps its holder and slides to the
        // point of that rib closest to the probe.
        const RibWall &sw = *H.snapped_wall;
        target = SegmentTree::closestPointOnSegment(M, xy(sw.segment[0]), xy(sw.segment[1]));
      }
      offset[j] = target - Ej;
    }
  }

  // The attached end follows its target; the free end closes in by at most
  // the rib angle's step.
  for (int j = 0; j < 2; ++j) {
    const v2d Ej = toDouble(E[j]);
    const double length = std::hypot(offset[j].x(), offset[j].y());
    v2d moved = Ej;
    if (length >= 1e-9) {
      // For an offset of 1000 and a maxStep of 200 the share is 0.2, so the free end moves 200
      // units; an offset of 150 is covered in full. The length test above avoids dividing by zero.
      const double share = j == H.snapped ? 1.0 : std::min(length, maxStep) / length;
      moved = Ej + offset[j] * share;
    }
    H.segment[j] = truncated(moved.x(), moved.y());
  }
  // Not inherited from C: the value is built anew as ribs of this slice attach to H.
  H.hangingLength = 0.0f;
  updateLengths(H);
  // Inserted last, since H would otherwise find itself as the nearest rib in the queries above.
  W.insert(xy(H.segment[0]), xy(H.segment[1]), &H);
  R.insert(xy(H.segment[0]), xy(H.segment[1]), &H);
}

// ---------------------------------------------------------------------------

void RibSupportsFDM::generateSlicePaths(int slice, float, float, ClipperLib::Paths &, ClipperLib::Paths &lines,
                                        const ClipperLib::Paths &contours, const ClipperLib::Paths &clipRegion)
{
  lines.clear();
  if (slice < 0 || size_t(slice) >= m_Ribs.size()) {
    return;
  }
  // The ribs; z 1 marks an end resting on a wall. A cut point takes the
  // largest z of the two edges that meet there.
  ClipperLib::Paths ribs;
  for (const RibWall &rib : m_Ribs[size_t(slice)]) {
    ClipperLib::Path path = {rib.segment[0], rib.segment[1]};
    path[0].Z = 0;
    // Only segment[1] can carry the flag, as ribs are made with that end attached.
    path[1].Z = rib.onModel ? 1 : 0;
    ribs.push_back(path);
  }
  if (ribs.empty()) {
    return;
  }
  ClipperLib::Paths inside;
  {
    ClipperLib::Clipper clipper;
    clipper.ZFillFunction(zFillMaximum);
    clipper.AddPaths(ribs, ClipperLib::ptSubject, false);
    // A region id left in z could win the maximum at a cut and replace the wall flag.
    clipper.AddPaths(withoutZ(contours), ClipperLib::ptClip, true);
    // Clipper returns open paths only through a PolyTree; executing into plain Paths throws.
    ClipperLib::PolyTree tree;
    clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftPositive, ClipperLib::pftPositive);
    ClipperLib::OpenPathsFromPolyTree(tree, inside);
  }
  if (clipRegion.empty()) {
    lines = inside;
  } else {
    // What lies outside the region: Clipper 6.4.2 loses, in a difference,
    // an open path made of one horizontal edge that no clip edge crosses, so
    // the ribs are intersected with a box around everything minus the region.
    ClipperLib::cInt box[4] = {0, 0, 0, 0};
    bool first = true;
    for (const ClipperLib::Paths *set : {static_cast<const ClipperLib::Paths *>(&inside), &clipRegion}) {
      for (const ClipperLib::Path &path : *set) {
        for (const ClipperLib::IntPoint &p : path) {
          if (first) {
            box[0] = box[2] = p.X;
            box[1] = box[3] = p.Y;
            first = false;
          }
          box[0] = std::min(box[0], p.X);
          box[1] = std::min(box[1], p.Y);
          box[2] = std::max(box[2], p.X);
          box[3] = std::max(box[3], p.Y);
        }
      }
    }
    // The margin of 16 units keeps ribs and region off the frame's edges. The corners run
    // counter-clockwise, giving the positive winding that the fill rule needs.
    const ClipperLib::Path frame = {ClipperLib::IntPoint(box[0] - 16, box[1] - 16, 0),
                                    ClipperLib::IntPoint(box[2] + 16, box[1] - 16, 0),
                                    ClipperLib::IntPoint(box[2] + 16, box[3] + 16, 0),
                                    ClipperLib::IntPoint(box[0] - 16, box[3] + 16, 0)};
    ClipperLib::Paths outside;
    {
      ClipperLib::Clipper clipper;
      clipper.AddPath(frame, ClipperLib::ptSubject, true);
      clipper.AddPaths(withoutZ(clipRegion), ClipperLib::ptClip, true);
      clipper.Execute(ClipperLib::ctDifference, outside, ClipperLib::pftPositive, ClipperLib::pftPositive);
    }
    ClipperLib::Clipper clipper;
    clipper.ZFillFunction(zFillMaximum);
    clipper.AddPaths(inside, ClipperLib::ptSubject, false);
    clipper.AddPaths(outside, ClipperLib::ptClip, true);
    ClipperLib::PolyTree tree;
    // A rib from 0 to 1000 crossing a region from 400 to 600 leaves the pieces 0 to 400 and 600 to
    // 1000.
    clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftPositive, ClipperLib::pftPositive);
    ClipperLib::OpenPathsFromPolyTree(tree, lines);
  }
  // Ends on a wall reach half a nozzle width into it.
  const double half = 0.5 * double(nozzleUnits());
  for (ClipperLib::Path &path : lines) {
    if (path.size() < 2) {
      continue;
    }
    // Both ends are copied first, so that moving one does not change the direction used for the
    // other.
    const ClipperLib::IntPoint first = path.front();
    const ClipperLib::IntPoint last = path.back();
    const double dx = double(last.X) - double(first.X);
    const double dy = double(last.Y) - double(first.Y);
    const double length = std::hypot(dx, dy);
    if (length > 0.0) {
      // An end at (1000, 0) of a line coming from the origin moves to (1200, 0) with a nozzle of
      // 400 units.
      if (last.Z == 1) {
        path.back() = truncated(double(last.X) + dx / length * half, double(last.Y) + dy / length * half);
      }
      // Both ends are tested because the flag, not the position in the path, tells which end rests
      // on a wall.
      if (first.Z == 1) {
        path.front() = truncated(double(first.X) - dx / length * half, double(first.Y) - dy / length * half);
      }
    }
    // The flag has served its purpose; callers get plain lines with z 0.
    for (ClipperLib::IntPoint &p : path) {
      p.Z = 0;
    }
  }
}

/*
 * Builds horizontal bars below overhang points and connects the gathered points to them with
 * pillars. create rejects bad slices, drops duplicate keys and splits the points into a sorted
 * queue and left-overs. Each step asks a CradleSlab for the best group around the lowest queued
 * point and turns it into a bar with pillars, or hands a lone point back. finish writes the
 * left-overs over the caller's points, so finishing before step returns true loses the points
 * still queued. The plan and the caller's lists are held by pointer and must stay alive
 * throughout.
 */
#include "Cradles.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <set>
#include <tuple>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "CradleSlab.h"
#include "SlicingPlan.h"

namespace {

constexpr float e_Pi = 3.1415927f;

using Key = std::tuple<int32_t, int32_t, int32_t>;

Key keyOf(const OverhangPoint &p) { return Key(p.x, p.y, p.slice); }

// The angles cover half a turn, since a bar turned by pi is the same bar: count 4 gives 0, 45, 90
// and 135 degrees.
float angleOf(int o, int count) { return float(o) * e_Pi / float(std::max(count, 1)); }

float dot(const OverhangPoint &p, const v2f &d) { return float(p.x) * d.x() + float(p.y) * d.y(); }

// Slice comes first so that the queue's front is its lowest point, which step relies on; the keys
// are distinct by then, so no two queued points tie.
bool queueOrder(const OverhangPoint &p, const OverhangPoint &q)
{
  return std::make_tuple(p.slice, p.x, p.y) < std::make_tuple(q.slice, q.x, q.y);
}

} // namespace

float cradleCoordinate(const OverhangPoint &p, const v2f &axis) { return dot(p, axis); }

int sliceBelow(const SlicingPlan &plan, int k, double h)
{
  const double c = plan.middle(k);
  if (!(c > c - h)) {
    return k;
  }
  // With middles 0.25, 0.75, 1.25 and so on, k = 6 lies at 3.25; h = 2 asks for 1.25 or lower and
  // gives slice 2.
  for (int n = k - 1; n >= 0; --n) {
    if (plan.middle(n) <= c - h) {
      return n;
    }
  }
  return 0;
}

v2f cradleDirection(int o, int count)
{
  const float a = angleOf(o, count);
  return v2f(std::cos(a), std::sin(a));
}

v2f cradleNormal(int o, int count)
{
  const float a = angleOf(o, count);
  return v2f(-std::sin(a), std::cos(a));
}

Cradle cradleEnds(int o, int count, float mmPerUnit, float nozzle, const std::vector<OverhangPoint> &points, float z)
{
  const v2f d = cradleDirection(o, count);
  const v2f n = cradleNormal(o, count);
  float uMin = FLT_MAX, uMax = -FLT_MAX, vMin = FLT_MAX, vMax = -FLT_MAX;
  for (const OverhangPoint &p : points) {
    const float u = dot(p, d);
    const float v = dot(p, n);
    uMin = std::min(uMin, u);
    uMax = std::max(uMax, u);
    vMin = std::min(vMin, v);
    vMax = std::max(vMax, v);
  }
  // The limits are mm turned into units: at 0.001 mm per unit and a 0.4 mm nozzle, a run of 1000
  // units is under 2000 and grows by 1200 at each end to 3400, or 3.4 mm.
  if (uMax - uMin < 2.0f / mmPerUnit) {
    uMin -= 3.0f * nozzle / mmPerUnit;
    uMax += 3.0f * nozzle / mmPerUnit;
  }
  const float v = (vMin + vMax) / 2.0f;
  return Cradle(v3f(uMin * d.x() + v * n.x(), uMin * d.y() + v * n.y(), z),
                v3f(uMax * d.x() + v * n.x(), uMax * d.y() + v * n.y(), z));
}

v3f closestPointOnSegment(const v3f &A, const v3f &B, const v3f &P)
{
  const v3f D(B.x() - A.x(), B.y() - A.y(), B.z() - A.z());
  const float dd = D.x() * D.x() + D.y() * D.y() + D.z() * D.z();
  // t is not yet divided by dd, so t > dd means past B. For A (0,0,0), B (10,0,0) and P (3,4,0),
  // dd is 100 and t is 30, giving (3,0,0).
  const float t = (P.x() - A.x()) * D.x() + (P.y() - A.y()) * D.y() + (P.z() - A.z()) * D.z();
  if (dd < 1e-9f || t < 0.0f) {
    return A;
  }
  if (t > dd) {
    return B;
  }
  const float f = t / dd;
  return v3f(A.x() + D.x() * f, A.y() + D.y() * f, A.z() + D.z() * f);
}

bool compareSlice(const OverhangPoint &p, const OverhangPoint &q) { return p.slice < q.slice; }

// ---------------------------------------------------------------------------

Cradles::Cradles() = default;

// Defined here, where CradleSlab is complete, because the header only declares it and the
// unique_ptr member must be able to delete it.
Cradles::~Cradles() = default;

double Cradles::relativeMiddle(int slice) const { return m_Plan->middle(slice) - m_Plan->m_Slices[0].first; }

Cradles::Holder Cradles::create(const CradleParameters::Ptr &parameters, float mmPerUnit, const SlicingPlan &plan,
                                const std::vector<ClipperLib::Paths> &surfaces, std::vector<OverhangPoint> &points,
                                std::vector<Cradle> &cradles, std::vector<Pillar::Ptr> &pillars)
{
  Holder search(new Cradles());
  search->m_Points = &points;
  search->m_Cradles = &cradles;
  search->m_Pillars = &pillars;
  search->m_Parameters = parameters;
  search->m_MmPerUnit = mmPerUnit;
  search->m_Plan = &plan;
  const CradleParameters &P = *parameters;

  const int n = plan.numSlices();
  for (const OverhangPoint &p : points) {
    // The points may come from a stored setting: check them before any use.
    if (p.slice < 0 || p.slice >= n) {
      throw Cadmo::Errors::Fatal("The setting 'overhang_points' holds a point in slice %d, outside the %d slices",
                                 int(p.slice), n);
    }
  }
  search->m_SurfaceTrees.assign(size_t(n), SegmentTree());
  for (size_t i = 0; i < surfaces.size() && i < size_t(n); ++i) {
    search->m_SurfaceTrees[i].insertContours(surfaces[i]);
  }

  // Equal keys are one point: the first is kept.
  std::set<Key> seen;
  for (const OverhangPoint &p : points) {
    if (!seen.insert(keyOf(p)).second) {
      continue;
    }
    ++search->m_NumPoints;
    const int k = sliceBelow(plan, p.slice, double(P.minConnectorHeight));
    // The drop from the point to its bar, computed with the same float roundings as in step, so
    // that a point queued here passes step's clearance test when it is the lowest.
    const float room = float(search->relativeMiddle(p.slice)) - float(search->relativeMiddle(k));
    if (p.clearance < room) {
      search->m_LeftOvers.push_back(p);
    } else {
      search->m_Queue.push_back(p);
    }
  }
  std::sort(search->m_Queue.begin(), search->m_Queue.end(), queueOrder);
  return search;
}

float Cradles::progress() const
{
  if (m_NumPoints == 0) {
    return 1.0f;
  }
  return 1.0f - float(m_Queue.size()) / float(m_NumPoints);
}

bool Cradles::step()
{
  if (m_Queue.empty()) {
    return true;
  }
  const CradleParameters &P = *m_Parameters;
  const int b = std::max(P.orientationCount, 1);
  const OverhangPoint p0 = m_Queue.front();
  const int c = sliceBelow(*m_Plan, p0.slice, double(P.minConnectorHeight));
  const float zc = float(relativeMiddle(c));

  // The slab: the points up to the connectors' reach above the lowest one.
  const int n = m_Plan->numSlices();
  // With the default heights this is 6 - 2 = 4 mm above the lowest point; the first slice found at
  // or above V is itself left out.
  const double V = m_Plan->middle(p0.slice) + double(std::max(P.maxConnectorHeight - P.minConnectorHeight, 1.0f));
  int top = n - 1;
  for (int i = p0.slice + 1; i < n; ++i) {
    if (m_Plan->middle(i) >= V) {
      top = i;
      break;
    }
  }
  std::vector<OverhangPoint> slab;
  slab.push_back(p0);
  for (size_t i = 1; i < m_Queue.size(); ++i) {
    if (m_Queue[i].slice < top) {
      slab.push_back(m_Queue[i]);
    }
  }
  // Points that the cradle would pass under their carrier are left out.
  slab.erase(std::remove_if(slab.begin(), slab.end(),
                            [&](const OverhangPoint &q) {
                              // A point dropped here stays queued and gets its turn when it is the
                              // lowest, with a bar placed for its own slice.
                              return float(relativeMiddle(q.slice)) - zc > q.clearance;
                            }),
             slab.end());
  CADMO_ASSERT(!slab.empty());

  // The previous step's slab holds the searches of the bands that kept
  // their points.
  if (m_Slab == nullptr || m_SlabSlice != c || !m_Slab->holdsExactly(slab)) {
    m_Slab = std::make_unique<CradleSlab>(P, m_MmPerUnit, m_SurfaceTrees[size_t(c)], zc, std::move(slab));
    m_SlabSlice = c;
  }
  int bestOrientation = -1;
  const std::vector<uint32_t> group = m_Slab->best(bestOrientation);
  std::vector<OverhangPoint> best;
  std::set<Key> taken;
  for (uint32_t i : group) {
    best.push_back(m_Slab->points()[i]);
    taken.insert(keyOf(best.back()));
  }
  m_Slab->remove(group);
  m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(),
                               [&taken](const OverhangPoint &p) { return taken.count(keyOf(p)) != 0; }),
                m_Queue.end());

  if (best.size() >= 2) {
    const Cradle bar = cradleEnds(bestOrientation, b, m_MmPerUnit, P.nozzleDiameter, best, zc);
    const int32_t q = int32_t(m_Cradles->size());
    m_Cradles->push_back(bar);
    auto scaled = [&P](const v3f &v) {
      return v3f(v.x() * P.scale[0] + P.offset[0], v.y() * P.scale[1] + P.offset[1], v.z() * P.scale[2] + P.offset[2]);
    };
    // The stored bar stays in search units and only the pillars are scaled, so the nearest point
    // is found after scaling, where x, y and z factors may differ.
    const v3f A = scaled(bar.first);
    const v3f B = scaled(bar.second);
    for (const OverhangPoint &p : best) {
      const v3f Pp(float(p.x) * P.scale[0] + P.offset[0], float(p.y) * P.scale[1] + P.offset[1],
                   float(relativeMiddle(p.slice)) * P.scale[2] + P.offset[2]);
      const v3f C = closestPointOnSegment(A, B, Pp);
      // A point level with the bar needs no pillar, as when minConnectorHeight is 0 and the bar
      // lies in the lowest point's own slice.
      if (C.z() != Pp.z()) {
        Pillar::Ptr pillar(new Pillar());
        pillar->supported = Pp;
        pillar->base = C;
        pillar->tangentX = p.tangentX;
        pillar->tangentY = p.tangentY;
        pillar->cradle = q;
        m_Pillars->push_back(pillar);
      }
    }
  } else {
    // A point alone (the slab always gives a group of at least one).
    m_LeftOvers.insert(m_LeftOvers.begin(), best.begin(), best.end());
  }
  // False even when the queue has just run empty: the next call reports the end.
  return false;
}

void Cradles::finish(Holder &holder)
{
  if (!holder) {
    return;
  }
  Cradles &search = *holder;
  if (&search.m_LeftOvers != search.m_Points) {
    *search.m_Points = search.m_LeftOvers;
  }
  std::set<Key> unique;
  for (const OverhangPoint &p : *search.m_Points) {
    unique.insert(keyOf(p));
  }
  CADMO_ASSERT(unique.size() == search.m_Points->size());
  holder.reset();
}

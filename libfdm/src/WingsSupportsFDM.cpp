/*
 * Prepares the wing supports and drives their construction in small steps. setup derives each
 * slice's shield and grown model surfaces, with a search tree per slice, and starts the cradle
 * search; step then advances that search, seeds pillars and wings once it ends, and after that
 * calls descendSlice once per slice from the top down. The stages share member vectors indexed by
 * slice, so setup must come before the first step, and metrics and settings before setup. Lengths
 * in x and y are mostly in slice units and are converted by xy_mm_per_int where they meet
 * millimetres.
 */
#include "WingsSupportsFDM.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Time.h"
#include "EnumerableSettings.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "SlicingPlan.h"

namespace {

constexpr float e_Pi = 3.1415927f;

} // namespace

double Wing::length() const
{
  return std::hypot(double(outline[1].X) - double(outline[0].X), double(outline[1].Y) - double(outline[0].Y));
}

WingsSupportsFDM::~WingsSupportsFDM() = default;

// The line width of the extruder that prints the supports, extruder 0 when the setting is absent.
float WingsSupportsFDM::nozzleUnits() const
{
  return m_Metrics->extruderWidthInUnits(m_Metrics->getIntOr("support_extruder", 0));
}

float WingsSupportsFDM::nozzleMm() const { return nozzleUnits() * m_Metrics->xy_mm_per_int; }

float WingsSupportsFDM::setting(const char *name, float fallback) const { return m_Metrics->getFloatOr(name, fallback); }

// The height as the plan states it, so callers subtract bottom(0) to get heights above the first
// slice; k must index a slice of the plan.
double WingsSupportsFDM::bottom(int k) const { return m_Plan->m_Slices[size_t(k)].first; }

double WingsSupportsFDM::thickness(int k) const
{
  return m_Plan->m_Slices[size_t(k)].second - m_Plan->m_Slices[size_t(k)].first;
}

void WingsSupportsFDM::setup(const std::vector<ToolpathNode::Ptr> &slices, const std::vector<ClipperLib::Paths> &,
                             const std::vector<OverhangPoint> &points, const SlicingPlan &plan)
{
  CADMO_ASSERT(m_Metrics != nullptr && m_Settings != nullptr);
  // The plan may hold more slices than the model but not fewer, because bottom() and thickness()
  // index it by model slice.
  if (size_t(plan.numSlices()) < slices.size()) {
    throw Cadmo::Errors::Fatal("[WingsSupportsFDM] %u slices for a plan of %d slices", unsigned(slices.size()),
                               plan.numSlices());
  }
  const int n = int(slices.size());
  // Checked before any member changes, so a bad point leaves an earlier setup as it was.
  for (const OverhangPoint &o : points) {
    CADMO_ASSERT(o.required);
    if (o.slice < 0 || o.slice >= n) {
      throw Cadmo::Errors::Fatal("The setting 'overhang_points' holds a point in slice %d, outside the %d slices",
                                 int(o.slice), n);
    }
  }
  // Only the address is kept, so the plan must outlive the whole construction; computeShield
  // already reads it.
  m_Plan = &plan;
  m_NumSlices = n;
  m_CurrentSlice = 0;
  m_CradleSearch.reset();
  m_Cradles.clear();
  m_Pillars.clear();
  m_SkippedPillars.clear();
  m_Wings.clear();
  {
    Cadmo::System::Timer timer("shield");
    computeShield(slices);
  }
  const float u = nozzleUnits();
  {
    Cadmo::System::Timer timer("surfaces");
    m_Surfaces.assign(size_t(n), ClipperLib::Paths());
    m_SurfaceTrees.assign(size_t(n), SegmentTree());
    ClipperLib::Paths contours;
    for (int i = 0; i < n; ++i) {
      contours.clear();
      if (!slices[size_t(i)].isNull()) {
        PathTools::flattenContourTree(slices[size_t(i)]->children, contours);
      }
      // Grown by one nozzle width, so a wing that just clears these outlines still keeps that
      // distance from the model itself.
      PathTools::offsetContours(contours, u, m_Surfaces[size_t(i)], ClipperLib::jtMiter, PathTools::e_ArcTolerance);
      m_SurfaceTrees[size_t(i)].insertContours(m_Surfaces[size_t(i)]);
    }
  }
  m_Points = points;

  const float mpu = m_Metrics->xy_mm_per_int;
  CradleParameters::Ptr parameters(new CradleParameters());
  parameters->orientationCount = 4;
  parameters->scale[0] = mpu;
  parameters->scale[1] = mpu;
  parameters->scale[2] = 1.0f;
  parameters->minConnectorHeight = m_Settings->getFloatOr("support_min_connector_height", 2.0f);
  parameters->maxConnectorHeight = m_Settings->getFloatOr("support_max_connector_height", 8.0f);
  parameters->nozzleDiameter = nozzleMm();
  m_CradleSearch = Cradles::create(parameters, mpu, plan, m_Surfaces, m_Points, m_Cradles, m_Pillars);
}

void WingsSupportsFDM::computeShield(const std::vector<ToolpathNode::Ptr> &slices)
{
  const int n = int(slices.size());
  const float u = nozzleUnits();
  const float mpu = m_Metrics->xy_mm_per_int;
  const float angle = setting("support_wing_angle", 45.0f);
  m_Shield.assign(size_t(n), ClipperLib::Paths());
  ClipperLib::Paths acc;
  ClipperLib::Paths contours;
  ClipperLib::Paths A;
  ClipperLib::Paths B;
  for (int i = 0; i < n; ++i) {
    contours.clear();
    if (!slices[size_t(i)].isNull()) {
      PathTools::flattenContourTree(slices[size_t(i)]->children, contours);
    }
    PathTools::offsetContours(contours, 10.0f * u, A, ClipperLib::jtRound, m_CleanDistance);
    ClipperLib::CleanPolygons(A, m_CleanDistance);
    PathTools::offsetTwice(A, 4.0f * u, ClipperLib::jtRound, m_CleanDistance);
    // How far the lower shield shrinks in this slice: the layer height in units over tan(90 -
    // angle), at most half a nozzle width. A 0.1 mm slice with 0.01 mm units at 45 degrees gives
    // 10 units; near 90 degrees the tangent nears zero and the cap takes over.
    float stepI = std::min(float(m_Plan->m_Slices[size_t(i)].second - m_Plan->m_Slices[size_t(i)].first) / mpu /
                               std::tan((90.0f - angle) * e_Pi / 180.0f),
                           u * 0.5f);
    if (!(stepI >= 0.0f)) {
      stepI = 0.0f; // an angle past the settings' bounds keeps the lower footprint
    }
    // acc is the shield one slice lower, empty for the first slice, so the footprint there stands
    // alone.
    PathTools::offsetContours(acc, -stepI, B, ClipperLib::jtRound, m_CleanDistance);
    PathTools::unionContours(B, A, m_Shield[size_t(i)]);
    ClipperLib::CleanPolygons(m_Shield[size_t(i)], m_CleanDistance);
    acc = m_Shield[size_t(i)];
  }
}

bool WingsSupportsFDM::step()
{
  if (m_CradleSearch != nullptr) {
    if (!m_CradleSearch->step()) {
      return false;
    }
    // Seeding reads the cradles and pillars, so the search is finished first; the call still
    // returns false because the descent has yet to run.
    Cradles::finish(m_CradleSearch);
    seedWings();
    m_CurrentSlice = m_NumSlices - 1;
    return false;
  }
  // m_CurrentSlice reaches -1 after slice 0, and at once for a print without slices.
  if (m_CurrentSlice < 0 || m_Wings.size() != size_t(m_NumSlices)) {
    return true;
  }
  descendSlice(m_CurrentSlice);
  --m_CurrentSlice;
  return false;
}

float WingsSupportsFDM::progress()
{
  float p = 0.0f;
  if (m_CradleSearch != nullptr) {
    p = 0.5f * m_CradleSearch->progress();
  } else if (m_NumSlices > 0) {
    // With 100 slices this runs from 0.505 at slice 99 to 1.005 at -1, which the clamp brings to
    // 1.
    p = 0.5f + 0.5f * (1.0f - float(m_CurrentSlice) / float(m_NumSlices));
  } else if (m_Plan != nullptr) {
    p = 1.0f; // set up over no slices: nothing to build
  }
  // Past the last step the share would exceed 1.
  return std::clamp(p, 0.0f, 1.0f);
}

void WingsSupportsFDM::seedWings()
{
  const int n = m_NumSlices;
  // One list per slice, even when no seed follows: step() takes any other size as nothing to
  // descend.
  m_Wings.assign(size_t(n), std::list<Wing>());
  if (n == 0) {
    return;
  }
  const float mpu = m_Metrics->xy_mm_per_int;
  const float minWidth = setting("support_wing_min_width", 5.0f) / mpu;
  const float minH = setting("support_min_connector_height", 2.0f);
  const float maxH = setting("support_max_connector_height", 2.0f);
  // Heights above the print's bottom, taken in double before they are
  // rounded: a part written higher in its file gets the same supports.
  auto relative = [&](int k) { return float(bottom(k) - bottom(0)); };

  for (const OverhangPoint &p : m_Points) {
    const float J = p.clearance;
    if (J < maxH) {
      // A point close over the model (a lid over a box) hangs on a pillar
      // down to it too: without one its layers would start in the air.
      if (J > 0.0f) {
        Pillar::Ptr pillar(new Pillar());
        pillar->supported = v3f(float(p.x) * mpu, float(p.y) * mpu, relative(p.slice));
        pillar->base = v3f(pillar->supported.x(), pillar->supported.y(),
                           relative(sliceBelow(*m_Plan, p.slice, double(J))));
        pillar->tangentX = p.tangentX;
        pillar->tangentY = p.tangentY;
        m_Pillars.push_back(pillar);
      }
      continue;
    }
    // The wing's top goes about minH mm below the point, leaving that height for the pillar.
    const int k = sliceBelow(*m_Plan, p.slice, double(minH));
    if (double(FLT_EPSILON) > bottom(k) - bottom(0)) {
      continue; // the wing would start in the first slice
    }
    const float half = minWidth / 2.0f;
    // Sixteen directions, 22.5 degrees apart, are tried around the point; the first segment that
    // meets no surface edge in slice k is kept. If all meet one, the point gets neither wing nor
    // pillar.
    for (int a = 0; a < 16; ++a) {
      const float theta = float(a) * 6.2831855f * 0.0625f;
      const float cx = std::cos(theta) * half;
      const float cy = std::sin(theta) * half;
      const v2i P0(int(std::trunc(float(p.x) - cx)), int(std::trunc(float(p.y) - cy)));
      const v2i P1(int(std::trunc(float(p.x) + cx)), int(std::trunc(float(p.y) + cy)));
      v2d hit;
      if (m_SurfaceTrees[size_t(k)].hasClosest(P0, P1, hit)) {
        continue;
      }
      Wing &w = m_Wings[size_t(k)].emplace_back();
      w.outline[0] = ClipperLib::IntPoint(P0.x(), P0.y(), 0);
      w.outline[1] = ClipperLib::IntPoint(P1.x(), P1.y(), 0);
      w.minWidth = minWidth;
      w.seed = true;
      Pillar::Ptr pillar(new Pillar());
      pillar->supported = v3f(float(p.x) * mpu, float(p.y) * mpu, relative(p.slice));
      pillar->base = v3f(pillar->supported.x(), pillar->supported.y(), relative(k));
      pillar->tangentX = p.tangentX;
      pillar->tangentY = p.tangentY;
      // The index is taken before the push below, so it names the pillar about to be added.
      w.pillars.push_back(int32_t(m_Pillars.size()));
      m_Pillars.push_back(pillar);
      break;
    }
  }

  for (size_t q = 0; q < m_Cradles.size(); ++q) {
    const Cradle &cradle = m_Cradles[q];
    CADMO_ASSERT(cradle.first[2] == cradle.second[2]);
    // Cradle heights count from the first slice's bottom, while the plan is asked in its own
    // heights.
    const double z = double(cradle.first[2]) + bottom(0);
    // The cradle lies at a slice's middle: the wing goes to the slice above.
    int k = m_Plan->getSliceRange(z, z).first;
    k = std::clamp(k, 0, n - 1);
    if (!(relative(k) > FLT_EPSILON)) {
      continue; // in the first slice: the pillars stay, without a wing
    }
    Wing &w = m_Wings[size_t(k)].emplace_back();
    w.outline[0] = ClipperLib::IntPoint(ClipperLib::cInt(std::trunc(cradle.first.x())),
                                        ClipperLib::cInt(std::trunc(cradle.first.y())), 0);
    w.outline[1] = ClipperLib::IntPoint(ClipperLib::cInt(std::trunc(cradle.second.x())),
                                        ClipperLib::cInt(std::trunc(cradle.second.y())), 0);
    w.minWidth = minWidth;
    w.seed = true;
    for (size_t i = 0; i < m_Pillars.size(); ++i) {
      // Pillars name their cradle by index, so m_Cradles must keep the order the search gave it.
      if (m_Pillars[i]->cradle == int32_t(q)) {
        w.pillars.push_back(int32_t(i));
      }
    }
  }
}

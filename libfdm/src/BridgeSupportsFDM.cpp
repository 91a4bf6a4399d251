/*
 * Builds the support structure in stages and cuts it into slice paths. setup fills the parameters
 * and starts the cradle search; step drives that search to its end, hands its cradles and the
 * overhang points to the bridge optimiser, then advances the optimiser. printStatistics must
 * follow, since it emits the segment, tip and foot lists that generateSlicePaths and the display
 * lists read. Metrics and settings have to be set before setup, and the plan passed to it is kept
 * by address, so it must stay alive while step runs.
 */
#include "BridgeSupportsFDM.h"

#include <cmath>
#include <iostream>

#include "Cadmo/System/Console.h"
#include "Cadmo/System/Time.h"
#include "EnumerableSettings.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "SlicingPlan.h"

using Cadmo::Math::v3f;

namespace {

double length(const StructureSegment &s)
{
  const double dx = double(s.to.x()) - double(s.from.x());
  const double dy = double(s.to.y()) - double(s.from.y());
  const double dz = double(s.to.z()) - double(s.from.z());
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The point at the middle height zm of the segment from U down to D.
v3f atHeight(const v3f &U, const v3f &D, float zm)
{
  // t runs from 0 at U to 1 at D: heights 10 and 6 with zm = 7 give -3 / -4 = 0.75. It is not
  // clamped, and the two heights must differ.
  const float t = (zm - U.z()) / (D.z() - U.z());
  return U + (D - U) * t;
}

} // namespace

float BridgeSupportsFDM::nozzleMm() const
{
  return m_Metrics->extruderWidthInUnits(m_Metrics->getIntOr("support_extruder", 0)) * m_Metrics->xy_mm_per_int;
}

void BridgeSupportsFDM::setup(const std::vector<ToolpathNode::Ptr> &slices, const std::vector<ClipperLib::Paths> &,
                              const std::vector<OverhangPoint> &points, const SlicingPlan &plan)
{
  CADMO_ASSERT(m_Metrics != nullptr && m_Settings != nullptr);
  m_Points = points;
  m_SliceContours.assign(slices.size(), ClipperLib::Paths());
  for (size_t i = 0; i < slices.size(); ++i) {
    // A null slice keeps its empty entry, so that the index stays the slice number.
    if (slices[i] != nullptr) {
      PathTools::flattenContourTree(slices[i]->children, m_SliceContours[i]);
    }
  }

  const float unit = m_Metrics->xy_mm_per_int;
  const float nozzle = nozzleMm();
  BridgeParameters::Ptr parameters(new BridgeParameters());
  parameters->bridgeWidth = 3.5f * nozzle;
  parameters->anchorRadius = m_Settings->getFloatOr("support_anchor_diameter", 1.6f) / 2.0f;
  parameters->pillarCrossLength = m_Settings->getFloatOr("support_pillar_cross_length", 2.0f);
  parameters->unitScale = v3f(unit, unit, 1.0f);
  parameters->origin = v3f(0.0f, 0.0f, 0.0f);
  parameters->directionCount = 4;
  parameters->supportExtruder = m_Settings->getIntOr("support_extruder", 0);
  m_Parameters = parameters;
  m_Structure = BridgeStructure::Ptr(new BridgeStructure(m_Parameters));

  CradleParameters::Ptr cradles(new CradleParameters());
  cradles->orientationCount = parameters->directionCount;
  // The cradle search gets the same scale and origin as the bridges, so step can pass its cradles
  // to the optimiser without conversion.
  for (int i = 0; i < 3; ++i) {
    cradles->scale[i] = parameters->unitScale[i];
    cradles->offset[i] = parameters->origin[i];
  }
  cradles->maxLength = 30.0f;
  cradles->maxGap = 4.0f;
  cradles->minConnectorHeight = m_Settings->getFloatOr("support_min_connector_height", 2.0f);
  cradles->maxConnectorHeight = m_Settings->getFloatOr("support_max_connector_height", 8.0f);
  cradles->nozzleDiameter = nozzle;
  m_Plan = &plan;
  m_Cradles.clear();
  m_CradlePillars.clear();
  m_CradleSearch = Cradles::create(cradles, unit, plan, m_SliceContours, m_Points, m_Cradles, m_CradlePillars);
  m_Optimizer = BridgeOptimizerHandle();
}

bool BridgeSupportsFDM::step()
{
  Cadmo::System::Timer timer("BridgeSupportsFDM::step");
  // The optimiser is created only after the cradle search has finished, so its presence selects
  // the stage.
  if (m_Optimizer.optimizer != nullptr) {
    return stepBridgeOptimizer(m_Optimizer);
  }
  CADMO_ASSERT(m_CradleSearch != nullptr);
  if (m_CradleSearch->step()) {
    Cradles::finish(m_CradleSearch);
    // Nothing after the cradle search reads the contours, so their memory is given up before the
    // optimiser starts.
    m_SliceContours.clear();
    m_SliceContours.shrink_to_fit();
    const double bottom0 = m_Plan->m_Slices.front().first;
    std::vector<BridgeRequiredPoint> required;
    required.reserve(m_Points.size());
    for (const OverhangPoint &p : m_Points) {
      // Heights count from the bottom of the first slice: a slice at 0.9 with the first at 0.3
      // gives 0.6.
      const double z = m_Plan->m_Slices[size_t(p.slice)].first - bottom0;
      required.push_back({float(p.x), float(p.y), float(z), p.tangentX, p.tangentY});
    }
    std::vector<BridgeCradle> full;
    full.reserve(m_Cradles.size());
    for (const Cradle &c : m_Cradles) {
      full.push_back({c.first.x(), c.first.y(), c.first.z(), c.second.x(), c.second.y(), c.second.z()});
    }
    m_Optimizer = createBridgeOptimizer(m_Parameters, m_Structure, required, full, {});
  }
  return false;
}

void BridgeSupportsFDM::printStatistics()
{
  releaseBridgeOptimizer(m_Optimizer);
  m_Structure->emitGeometry(m_Bridges, m_PillarSegments, m_Tips, m_Diagonals, m_Feet);
  double total = 0.0;
  // Cradle pillars and feet are not part of the total.
  for (const auto *list : {&m_PillarSegments, &m_Bridges, &m_Diagonals}) {
    for (const StructureSegment &s : *list) {
      total += length(s);
    }
  }
  for (const StructureTip &t : m_Tips) {
    total += length({t.high, t.low});
  }
  std::cerr << Cadmo::System::Console::green << " bridge structure length: " << total << " mm"
            << Cadmo::System::Console::white;
  fillDisplaySegments();
}

void BridgeSupportsFDM::fillDisplaySegments()
{
  // The preview draws the structure as it stands: bridges, pillars, the
  // cradles' pillars, tips and diagonals, in that order.
  m_DisplaySegments1.clear();
  for (const StructureSegment &s : m_Bridges) {
    m_DisplaySegments1.push_back({s.from, s.to});
  }
  m_DisplaySegments2.clear();
  for (const StructureSegment &s : m_PillarSegments) {
    m_DisplaySegments2.push_back({s.from, s.to});
  }
  m_DisplaySegments3.clear();
  for (const Pillar::Ptr &pillar : m_CradlePillars) {
    m_DisplaySegments3.push_back(SegmentPtr(new Segment{pillar->supported, pillar->base}));
  }
  m_DisplaySegments4.clear();
  for (const StructureTip &t : m_Tips) {
    m_DisplaySegments4.push_back({t.high, t.low});
  }
  m_DisplaySegments5.clear();
  for (const StructureSegment &s : m_Diagonals) {
    m_DisplaySegments5.push_back({s.from, s.to});
  }
}

void BridgeSupportsFDM::generateSlicePaths(int, float zb, float zt, ClipperLib::Paths &areas,
                                           ClipperLib::Paths &lines, const ClipperLib::Paths &,
                                           const ClipperLib::Paths &)
{
  const BridgeParameters &p = *m_Parameters;
  (void)*m_Structure;
  const float unit = m_Metrics->xy_mm_per_int;
  const float zm = (zb + zt) / 2.0f;
  auto at = [unit](float x, float y) {
    // Division by unit turns mm into integer units, and the cast truncates toward zero.
    return ClipperLib::IntPoint(ClipperLib::cInt(x / unit), ClipperLib::cInt(y / unit));
  };
  ClipperLib::Paths L, R;
  const float h = p.pillarCrossLength / 2.0f;
  auto cross = [&](float x, float y) {
    // With a pillarCrossLength of 2, h is 1 and the two strokes are the diagonals of a 2 mm
    // square.
    L.push_back({at(x - h, y - h), at(x + h, y + h)});
    L.push_back({at(x - h, y + h), at(x + h, y - h)});
  };
  auto across = [&](const v3f &c, float tx, float ty) {
    // (ty, -tx) is at right angles to the tangent; a unit tangent gives a 3 mm stroke centred on
    // c.
    L.push_back({at(c.x() + 1.5f * ty, c.y() - 1.5f * tx), at(c.x() - 1.5f * ty, c.y() + 1.5f * tx)});
  };

  for (const StructureSegment &s : m_PillarSegments) {
    // The from end is the upper one, so this is an overlap test: in a slice from 1.0 to 1.2, a
    // pillar from 5 down to 0 counts and one from 0.9 down to 0 does not.
    if (s.from.z() >= zb && s.to.z() <= zt) {
      cross(s.from.x(), s.from.y());
    }
  }
  for (const StructureSegment &s : m_Bridges) {
    // Only the height of the start is tested. The bridge is drawn in slices whose top lies above
    // it and whose bottom is at most minBridgeHeight over it, so it can span several slices.
    if (s.from.z() >= zb - p.minBridgeHeight && s.from.z() < zt) {
      const float dx = s.to.x() - s.from.x(), dy = s.to.y() - s.from.y();
      const float d = std::sqrt(dx * dx + dy * dy);
      float nx = 0.0f, ny = 0.0f;
      // Without a length in x and y there is no normal, and the three lines coincide.
      if (d > 1e-9f) {
        nx = -dy / d;
        ny = dx / d;
      }
      for (int i = -1; i <= 1; ++i) {
        const float ox = float(i) * nx * p.bridgeWidth / 2.0f, oy = float(i) * ny * p.bridgeWidth / 2.0f;
        L.push_back({at(s.from.x() + ox, s.from.y() + oy), at(s.to.x() + ox, s.to.y() + oy)});
      }
    }
  }
  for (const StructureSegment &s : m_Diagonals) {
    if (s.from.z() >= zb && s.to.z() <= zt) {
      const v3f c = atHeight(s.from, s.to, zm);
      cross(c.x(), c.y());
    }
  }
  for (const v3f &f : m_Feet) {
    if (zb <= f.z() && f.z() <= zt) {
      ClipperLib::Path ring;
      for (int k = 0; k < 8; ++k) {
        const double a = k * 2.0 * M_PI / 8.0;
        ring.push_back(at(f.x() + 0.5f * float(std::cos(a)), f.y() + 0.5f * float(std::sin(a))));
      }
      R.push_back(ring);
    }
  }
  if (!R.empty()) {
    const int extruder = m_Metrics->getIntOr("support_extruder", 0);
    const float nozzle = m_Metrics->extruderWidthInUnits(extruder) * unit;
    // Rounded up: a radius of 1.0 with a 0.4 mm nozzle gives 2.5, hence 3 rings.
    const int count = int(std::ceil(p.anchorRadius / nozzle));
    for (int i = 0; i < count; ++i) {
      areas.insert(areas.end(), R.begin(), R.end());
      ClipperLib::Paths grown;
      PathTools::offsetContours(R, nozzle / unit, grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
      // After the loop R lies one nozzle width outside the last ring added, and that larger
      // outline cuts the lines below.
      R = grown;
    }
  }
  for (const StructureTip &t : m_Tips) {
    // The overlap test lets zm fall up to half a slice height beyond the ends of the tip, where
    // atHeight extends its line.
    if (t.high.z() >= zb && t.low.z() <= zt) {
      across(atHeight(t.high, t.low, zm), t.extras[0], t.extras[1]);
    }
  }
  for (const Pillar::Ptr &pillar : m_CradlePillars) {
    const v3f &S = pillar->supported;
    const v3f &B = pillar->base;
    // Equal heights would make atHeight divide by zero.
    CADMO_ASSERT(S.z() != B.z());
    if (S.z() >= zb && B.z() <= zt) {
      across(atHeight(S, B, zm), pillar->tangentX, pillar->tangentY);
    }
  }

  if (R.empty()) {
    lines.insert(lines.end(), L.begin(), L.end());
    return;
  }
  ClipperLib::Clipper clipper;
  clipper.AddPaths(L, ClipperLib::ptSubject, false);
  clipper.AddPaths(R, ClipperLib::ptClip, true);
  // Clipper hands back open subjects only through a PolyTree.
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctDifference, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  ClipperLib::Paths open;
  ClipperLib::OpenPathsFromPolyTree(tree, open);
  lines.insert(lines.end(), open.begin(), open.end());
}

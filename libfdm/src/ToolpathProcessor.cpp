// ToolpathProcessor: construction, the run's set-up and the release at its end.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "IPluginKinds.h"
#include "Infiller.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "SlicingPlan.h"
#include "ThinWallCache.h"
#include "ThinWallParts.h"

namespace {

// A function-local static is built on first use, so setInfillerCreator works even when a library
// calls it from its own static initialiser. The creator is shared by the processors of the whole
// process.
ToolpathProcessor::InfillerCreator &infillerCreator()
{
  static ToolpathProcessor::InfillerCreator creator;
  return creator;
}

// The plan handed to the creation of infillers during prepareInfiller.
const SlicingPlan *&planBeingPrepared()
{
  // The creator's signature has no plan parameter, so the plan reaches it through this slot, read
  // with planOfInfillers. Being thread_local, a plan set on one thread is not seen on another.
  thread_local const SlicingPlan *plan = nullptr;
  return plan;
}

// The per-brush setting "<key><brush>", or empty.
EnumerableSettings::NfoPtr brushSetting(const MetricsFDM &metrics, const char *key, int32_t brush)
{
  // The number is joined straight to the key: "contour_offset_mm_" and brush 3 look up
  // "contour_offset_mm_3".
  return metrics.findSettingData(std::string(key) + std::to_string(brush));
}

} // namespace

void ToolpathNode::releaseTree(Ptr &root)
{
  if (root.isNull()) {
    return;
  }
  std::vector<Ptr> pending;
  // The children are taken out before the root is dropped, so that the root's destructor finds
  // none to descend into.
  pending.swap(root->children);
  root = Ptr();
  while (!pending.empty()) {
    // The node is moved out before its children are pushed: push_back may reallocate the vector,
    // and a reference into it would then dangle.
    Ptr node = std::move(pending.back());
    pending.pop_back();
    for (Ptr &child : node->children) {
      pending.push_back(std::move(child));
    }
    // Drops the moved-from slots, so the node goes childless when it leaves scope at the end of
    // this turn.
    node->children.clear();
  }
}

ToolpathProcessor::ToolpathProcessor(MetricsFDM *metrics, SupportStructure::Ptr externalSupports,
                                     SupportStructure::Ptr internalSupports, Cavity::Ptr cavity)
    : m_Metrics(metrics), m_Supports{std::move(externalSupports), std::move(internalSupports)},
      m_Cavity(std::move(cavity)),
      m_ThinParts(std::make_shared<ThinWallCache<ThinWallNetwork::Parts>>(
          256, 500000, [](const ThinWallNetwork::Parts &parts) { return parts.points(); }))
{
}

// Defaulted here because the header only forward-declares Infiller and the thin-wall types its
// members hold, and their full definitions are included in this file. The state record is no
// member, so it is printTimings that frees it, not this.
ToolpathProcessor::~ToolpathProcessor() = default;

const SlicingPlan *ToolpathProcessor::planOfInfillers() { return planBeingPrepared(); }

ToolpathProcessor::InfillerCreator ToolpathProcessor::setInfillerCreator(InfillerCreator creator)
{
  InfillerCreator previous = std::move(infillerCreator());
  infillerCreator() = std::move(creator);
  return previous;
}

float ToolpathProcessor::extruderWidth(int32_t extruder) const
{
  CADMO_ASSERT(extruder > -1);
  CADMO_ASSERT(extruder < MetricsFDM::e_NumExtruders);
  // Millimetres over millimetres per unit give grid units: a 0.4 mm nozzle at 0.01 mm per unit is
  // 40 units wide.
  return m_Metrics->nozzle_diameter_mm[extruder] / m_Metrics->xy_mm_per_int;
}

ToolpathProcessingState *ToolpathProcessor::setup(std::vector<SliceRegions> &slices, const Box3 &processingBox,
                                                  const Box3 &tightBox, const SlicingPlan &plan)
{
  const MetricsFDM &metrics = *m_Metrics;
  const float mmPerInt = metrics.xy_mm_per_int;
  // The negated comparison also refuses NaN, which fails every ordering test; isfinite refuses
  // infinity. The lengths below are divided by this value.
  if (!(mmPerInt > 0.0f) || !std::isfinite(mmPerInt)) {
    throw Cadmo::Errors::Fatal("The setting 'xy_mm_per_int' must be a positive number (it is %g)", double(mmPerInt));
  }
  const int numSlices = int(slices.size());
  // Fewer slices than the plan holds are accepted. More are refused, since each slice index is
  // also used to read the plan's heights.
  if (numSlices > plan.numSlices()) {
    throw Cadmo::Errors::Fatal("%d slices of contours for a slicing plan of %d slices", numSlices, plan.numSlices());
  }

  // 1-2. Brushes, extruders and the contour box.
  m_OutputLayers.clear();
  m_PendingTravels.clear();
  std::set<int32_t> brushes;
  std::set<int32_t> extruders;
  // The box starts inverted, so the first point sets all four sides. Without a point it stays
  // inverted (max below min), which marks it as empty.
  int32_t box[4] = {2147483647, 2147483647, -2147483647, -2147483647};
  for (const SliceRegions &slice : slices) {
    for (const auto &[brush, contours] : slice) {
      if (brush < 0 || brush >= MetricsFDM::e_NumBrushes) {
        throw Cadmo::Errors::Fatal("Brush %d has no settings (brushes are numbered 0 to %d)", brush,
                                   MetricsFDM::e_NumBrushes - 1);
      }
      brushes.insert(brush);
      // Both extruders count, as a brush may print its infill with another nozzle than its walls.
      // A brush listed with no contours is counted too.
      extruders.insert(metrics.brushes[size_t(brush)].extruder);
      extruders.insert(metrics.brushes[size_t(brush)].infill_extruder);
      for (const ClipperLib::Path &contour : contours) {
        for (const ClipperLib::IntPoint &p : contour) {
          box[0] = std::min(box[0], int32_t(p.X));
          box[1] = std::min(box[1], int32_t(p.Y));
          box[2] = std::max(box[2], int32_t(p.X));
          box[3] = std::max(box[3], int32_t(p.Y));
        }
      }
    }
  }
  // Copied before the contour offsets below, so the box is that of the contours as they were
  // handed in, and this is the box the infillers and the bed get.
  std::copy(box, box + 4, m_ContourBox);

  // 3. Contour offsets, read at each slice's middle height.
  for (int s = 0; s < numSlices; ++s) {
    for (auto &[brush, contours] : slices[size_t(s)]) {
      const EnumerableSettings::NfoPtr nfo = brushSetting(metrics, "contour_offset_mm_", brush);
      const float fixed = metrics.brushes[size_t(brush)].contour_offset_mm;
      const bool perLayer = !nfo.isNull() && nfo->isPerLayer();
      // A plain offset of 0 says nothing about a per-layer one, whose value may differ from 0 at
      // some heights, so such a brush is still looked up slice by slice.
      if (fixed == 0.0f && !perLayer) {
        continue;
      }
      const double mm = nfo.isNull() ? double(fixed) : EnumerableSettings::valueAtHeight(plan.middle(s) - plan.bottom(), nfo);
      ClipperLib::Paths offset;
      PathTools::offsetContours(contours, float(mm / mmPerInt), offset, ClipperLib::jtRound, PathTools::e_ArcTolerance);
      ClipperLib::CleanPolygons(offset, PathTools::e_CleanDistance);
      // This changes the caller's slices: a second setup over the same slices would offset them
      // again.
      contours.swap(offset);
    }
  }

  // 4-5. Tolerance and the widest nozzle in use.
  m_Tolerance = std::max(1.414, double(metrics.xy_max_deviation_mm) / double(mmPerInt));
  // Reset first, as the loop only raises it; otherwise a wider nozzle of an earlier run would
  // stay.
  m_MaxNozzleWidth = 0.0f;
  for (int32_t extruder : extruders) {
    m_MaxNozzleWidth = std::max(m_MaxNozzleWidth, extruderWidth(extruder));
  }

  // 6-7. The cavity maker and the support structures.
  if (!m_Cavity.isNull()) {
    m_Cavity->configure(m_Metrics);
    m_Cavity->initialize(numSlices);
  }
  const float origin[2] = {processingBox.mins[0], processingBox.mins[1]};
  for (SupportStructure::Ptr &supports : m_Supports) {
    if (supports.isNull()) {
      continue;
    }
    supports->setMetrics(m_Metrics);
    supports->setNumSlices(numSlices);
    supports->setOrigin(origin);
    // In grid units and never below 1.414: a deviation of 0.05 mm at 0.01 mm per unit gives 5, one
    // of 0.01 mm would give 1 and is raised to 1.414.
    supports->setCleanDistance(m_Tolerance);
  }

  // 8. One infiller and one fallback infiller per brush, and the frames of
  // the scene's parts.
  setupPartFrames(processingBox);
  for (int32_t brush : brushes) {
    const EnumerableSettings::NfoPtr density = brushSetting(metrics, "infill_percentage_", brush);
    const bool isPerLayer = !density.isNull() && density->isPerLayer();
    const bool isField = !density.isNull() && density->isField();
    if (isPerLayer && isField) {
      throw Cadmo::Errors::Fatal("The setting 'infill_percentage_%d' cannot have values per layer and a painted "
                                 "field at once",
                                 brush);
    }
    prepareInfiller(brush, metrics.brush(brush).infill_type, isField, false, processingBox, tightBox, plan);
    prepareInfiller(brush, metrics.brush(brush).infill_type_fallback, isField, true, processingBox, tightBox, plan);
  }

  // 9. The enabled layer post-processing plugins by ascending order.
  m_PostProcessors.clear();
  std::vector<std::pair<int32_t, KorvanInterface::IPostProcessingPlugin *>> enabled;
  // Switches and plugins are paired by position. With three plugins and two switches the third
  // plugin has no switch and is left out.
  auto sw = metrics.m_PostProcessingSwitches.begin();
  for (KorvanInterface::IPostProcessingPlugin *plugin : metrics.m_PostProcessingPlugins) {
    if (sw == metrics.m_PostProcessingSwitches.end()) {
      break;
    }
    if (sw->enabled) {
      enabled.emplace_back(sw->order, plugin);
    }
    // Advanced for disabled plugins too, or the later ones would read the wrong switch.
    ++sw;
  }
  // Only the order number is compared, and the sort is stable, so plugins of equal number keep
  // their list order: A, B, C with 2, 1, 1 run as B, C, A.
  std::stable_sort(enabled.begin(), enabled.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &entry : enabled) {
    std::unique_ptr<KorvanInterface::ILayerPostProcessor> processor(entry.second->createPostProcessor(m_Metrics));
    if (processor) {
      m_PostProcessors.emplace_back(entry.second, std::move(processor));
    }
  }

  // 10-11. The origin and the state record.
  m_Origin = v2f(processingBox.mins[0], processingBox.mins[1]);
  // Allocated after the checks that throw a Fatal, so a refused run leaves no record behind for
  // the caller to free.
  auto *state = new ToolpathProcessingState;
  // Plan and slices are kept as plain pointers, so both must outlive the record.
  state->plan = &plan;
  state->slices = &slices;
  state->origin = m_Origin;
  std::copy(m_ContourBox, m_ContourBox + 4, state->contourBox);
  state->bed = PrintBed::of(metrics, m_ContourBox);
  state->tightBox = tightBox;
  state->processingBox = processingBox;
  state->extruders = extruders;
  state->num_slices = numSlices;
  state->ironingSurfaces.resize(size_t(numSlices));
  state->supportSurfaces.resize(size_t(numSlices));
  state->innerSupportSurfaces.resize(size_t(numSlices));
  state->topCovers.resize(size_t(numSlices));
  state->roots.resize(size_t(numSlices));
  return state;
}

void ToolpathProcessor::prepareInfiller(int32_t brush, int32_t infillType, bool isField, bool fallback,
                                        const Box3 &processingBox, const Box3 &tightBox, const SlicingPlan &plan)
{
  const InfillerCreator &create = infillerCreator();
  // Calling an empty std::function would throw, so without an installed creator the brush simply
  // gets no infiller.
  if (!create) {
    return;
  }
  const CreatedInfiller created = [&] {
    // The destructor clears the slot even when the creator throws, so no pointer to this run's
    // plan is left behind.
    struct PlanScope
    {
      explicit PlanScope(const SlicingPlan *p) { planBeingPrepared() = p; }
      ~PlanScope() { planBeingPrepared() = nullptr; }
    } scope(&plan);
    return create(*m_Metrics, infillType, isField, brush);
  }();
  const InfillerPtr &infiller = created.infiller;
  if (infiller.isNull()) {
    return;
  }
  CADMO_ASSERT(created.fdm != nullptr);
  (fallback ? m_FallbackInfillersPerBrush : m_InfillersPerBrush)[brush] = infiller;
  (fallback ? m_FDMFallbackInfillersPerBrush : m_FDMInfillersPerBrush)[brush] = created.fdm;

  const float mmPerInt = m_Metrics->xy_mm_per_int;
  // Infillers work in the print's frame, its bottom at z = 0 (the heights
  // they are given are measured from it too): the file's z moves no line.
  const double z0 = plan.bottom();
  const double z1 = plan.m_Slices.empty() ? 0.0 : plan.m_Slices.back().second;
  // Grid units become millimetres, then move by the processing corner: a box minimum of 500 at
  // 0.01 mm per unit with a corner at 20 mm gives 25 mm.
  const Cadmo::Math::v3f contourCorner(float(m_ContourBox[0]) * mmPerInt + processingBox.mins[0],
                                       float(m_ContourBox[1]) * mmPerInt + processingBox.mins[1], float(z0 - z0));
  const Cadmo::Math::v3f contourSize(float(m_ContourBox[2] - m_ContourBox[0]) * mmPerInt,
                                     float(m_ContourBox[3] - m_ContourBox[1]) * mmPerInt, float(z1 - z0));
  Cadmo::Math::v3f processingMins = processingBox.mins;
  Cadmo::Math::v3f tightMins = tightBox.mins;
  // Only z is shifted, so the extents passed below stay right: with the plan's bottom at 0.3 mm, a
  // minimum z of 0.3 becomes 0.
  processingMins[2] = float(double(processingMins[2]) - z0);
  tightMins[2] = float(double(tightMins[2]) - z0);
  infiller->setMetrics(m_Metrics);
  infiller->setNumSlices(plan.numSlices());
  infiller->setParameters(processingMins, processingBox.extent(), tightMins, tightBox.extent(), contourCorner,
                          contourSize);
  infiller->prepareInfill(brush);
}

void ToolpathProcessor::printTimings(ToolpathProcessingState *&state)
{
  // Indexed by the Timing enum, so the labels must keep its order.
  static const char *const labels[ToolpathProcessingState::e_NumTimings] = {
      "[thin features   ] ", "[covers          ] ", "[support surfaces] ", "[top covers      ] ",
      "[shield          ] ", "[toolpaths       ] ", "[ordering        ] "};
  for (int t = 0; t < ToolpathProcessingState::e_NumTimings; ++t) {
    // A null state is allowed and reports zeros.
    const long long ms = state == nullptr ? 0 : (long long)state->times[t];
    std::cout << labels[t] << ms << " msec.\n";
  }
  std::cout.flush();
  // The contexts are released while the maps still hold the infillers; clearing the maps first
  // would leave nothing to call.
  for (auto &[brush, infiller] : m_InfillersPerBrush) {
    infiller->releaseContext(brush);
  }
  for (auto &[brush, infiller] : m_FallbackInfillersPerBrush) {
    infiller->releaseContext(brush);
  }
  m_InfillersPerBrush.clear();
  m_FallbackInfillersPerBrush.clear();
  m_DiscOffsets->clear();
  m_ThinParts->clear();
  m_FDMInfillersPerBrush.clear();
  m_FDMFallbackInfillersPerBrush.clear();
  if (state != nullptr) {
    // The trees are taken apart here because deleting the record would otherwise destroy them
    // recursively, as deep as they nest.
    for (ToolpathNode::Ptr &root : state->roots) {
      ToolpathNode::releaseTree(root);
    }
  }
  delete state;
  // The pointer is taken by reference, so the caller's own copy becomes null and a second call
  // finds nothing left to free.
  state = nullptr;
}

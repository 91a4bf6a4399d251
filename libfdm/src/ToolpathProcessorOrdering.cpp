// The ordering stage of one layer (its extruder groups, their walks and
// travels, built in reverse print order), with the prime tower's visits.
#include <algorithm>
#include <iostream>
#include <map>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/System/Console.h"

#include "IPluginKinds.h"
#include "MetricsFDM.h"
#include "PathOrdering.h"
#include "SlicingPlan.h"
#include "ToolpathProcessor.h"

std::vector<std::pair<int32_t, int>> ToolpathProcessor::extruderOrder(const ToolpathNode::Ptr &root, int layer,
                                                                     std::set<int32_t> &unique,
                                                                     bool *alternated) const
{
  const MetricsFDM &metrics = *m_Metrics;
  // Alternating brushes skip a group only when another group of the layer is
  // printed: a layer is never left without the content it has (one group of
  // brushes, or a brush alone at that height, prints on every layer).
  const auto skippedByAlternation = [&](const ToolpathNode::Ptr &child) {
    return metrics.alternate_brushes && child->brush != -1 && (child->brush + layer) % 2 == 0;
  };
  bool alternate = false;
  for (const ToolpathNode::Ptr &child : root->children) {
    if (!hasNoPaths(child) && !skippedByAlternation(child)) {
      alternate = metrics.alternate_brushes;
      break;
    }
  }
  bool skipped = false;
  std::vector<std::pair<int32_t, int>> extruders;
  std::map<int32_t, std::vector<int>> deferred;
  for (int j = 0; j < int(root->children.size()); ++j) {
    const ToolpathNode::Ptr &child = root->children[size_t(j)];
    CADMO_ASSERT(child->extruder > -1);
    if (hasNoPaths(child)) {
      continue;
    }
    const int32_t b = child->brush;
    if (b != -1) {
      if (alternate && skippedByAlternation(child)) {
        skipped = true;
        continue;
      }
      if (b >= 0 && b < MetricsFDM::e_NumBrushes && metrics.brushes[size_t(b)].printed_first) {
        deferred[child->extruder].push_back(j);
        continue;
      }
    }
    extruders.emplace_back(child->extruder, j);
    unique.insert(child->extruder);
  }
  std::sort(extruders.begin(), extruders.end());
  if (layer % 2 == 1 && metrics.path_extruder_alternate) {
    std::reverse(extruders.begin(), extruders.end());
  }
  // Printed-first children go right after the last (in build order) entry of
  // their extruder, so that they print before its ordinary groups.
  for (int i = int(extruders.size()) - 1; i >= 0; --i) {
    const int32_t e = extruders[size_t(i)].first;
    auto d = deferred.find(e);
    if (d == deferred.end()) {
      continue;
    }
    for (int j : d->second) {
      extruders.insert(extruders.begin() + i + 1, std::make_pair(e, j));
    }
    deferred.erase(d);
  }
  for (const auto &[e, children] : deferred) {
    for (int j : children) {
      extruders.emplace_back(e, j);
    }
  }
  if (alternated != nullptr) {
    *alternated = skipped;
  }
  return extruders;
}

Layer::Ptr ToolpathProcessor::orderLayer(ToolpathProcessingState &state, int L, bool spiral)
{
  const SlicingPlan &plan = *state.plan;
  const SlicingPlan::Slice slice = plan.m_Slices[size_t(L)];
  Layer::Ptr layer(new Layer(L, slice.second, slice.first, plan.m_Slices.front().first, spiral));
  const ToolpathNode::Ptr &root = state.roots[size_t(L)];
  const bool supported = !m_Supports[0].isNull() && state.slices != nullptr && size_t(L) < state.slices->size();
  if (supported) {
    updateSupportArea(state, L);
  }
  if (root.isNull()) {
    return layer;
  }
  // Kept with the layer's travel requests until they are routed.
  const auto kept = std::make_shared<TravelObstacles>();
  TravelObstacles &obstacles = *kept;
  obstacles.bed = state.bed;
  static const ClipperLib::Paths noCovers;
  buildObstacles(root, size_t(L) < state.topCovers.size() ? state.topCovers[size_t(L)] : noCovers, obstacles);

  std::set<int32_t> unique;
  bool alternated = false;
  const std::vector<std::pair<int32_t, int>> extruders = extruderOrder(root, L, unique, &alternated);
  layer->m_BrushesAlternate = alternated;
  m_NearLimit = nearDistanceLimit(m_MaxNozzleWidth);
  CurrentPos current = state.currentPos;
  int swaps = 0;
  TowerVisits visits;
  static const std::vector<SliceRegions> noSlices;
  const std::vector<SliceRegions> &sliceContours = state.slices != nullptr ? *state.slices : noSlices;
  if (size_t(L) < sliceContours.size()) {
    static const ClipperLib::Paths noArea;
    buildMatter(root, sliceContours[size_t(L)], obstacles, supported ? state.supportArea : noArea, &state.matterKept);
  }
  const float bottom = float(layer->topZ() - layer->thickness());
  for (size_t k = 0; k < extruders.size(); ++k) {
    const auto [e, j] = extruders[k];
    const ToolpathNode::Ptr &child = root->children[size_t(j)];
    CADMO_ASSERT(child->extruder == e);
    if (current.extruder != e && current.extruder != -1) {
      ++swaps;
    }
    visitTower(state, *layer, int(k), e, unique.size(), obstacles, visits, current);
    ExportList exported;
    // Built in reverse print order, the group's travels start from what was
    // built before it (the group printed after it, or the layer above's
    // start), so that the print goes on from the group's end to there. The
    // first thing built (the print's top) has nothing after it: its travel
    // goes from where it ends back to where the walk leaves it, as always.
    const CurrentPos before = current;
    current = walkNode(*layer, layer->isSpiral(), child, current, exported);
    const CurrentPos from = before.layer < 0 ? current : before;
    const bool last = k + 1 == extruders.size() || extruders[k + 1].first != e;
    for (const auto &[plugin, processor] : m_PostProcessors) {
      if (!processor->process(e, L, layer->spiralFlag(), last, current, bottom, layer->thickness(), sliceContours,
                              exported)) {
        namespace Console = Cadmo::System::Console;
        std::cerr << Console::yellow << "[warning]: plugin '" << plugin->name() << "' failed to post-process layer "
                  << L << " on extruder " << e << Console::gray << std::endl;
      }
      checkExported(exported, plugin->name());
    }
    current = insertPaths(plan, *layer, from, exported, layer->isSpiral(), obstacles, state.travelRequests);
    if (current.extruder != e && current.extruder != -1) {
      std::string message = "the paths of extruder group " + std::to_string(j) + " of layer " + std::to_string(L) +
                            " end on extruder " + std::to_string(current.extruder);
      if (!m_PostProcessors.empty()) {
        message += " after plugin '" + m_PostProcessors.back().first->name() + "'";
      }
      throw Cadmo::Errors::Fatal(message);
    }
  }
  ExportList own;
  const CurrentPos before = current; // the same rule for the layer's own paths (brim, shield)
  current = orderNode(*layer, layer->isSpiral(), root, current, own);
  const CurrentPos from = before.layer < 0 ? current : before;
  current = insertPaths(plan, *layer, from, own, layer->isSpiral(), obstacles, state.travelRequests);
  state.currentPos = current;
  deferTravels(layer, kept, state.travelRequests);
  CADMO_ASSERT(!(unique.size() > 1 && swaps == 0));
  if (m_Metrics->gen_tower) {
    // A layer with one ordinary extruder may still change extruders (a
    // printed-first brush of another one): its extra visits stay, the tower
    // only grows higher there; the print goes on with a warning.
    const bool missing = unique.size() > 1 && visits.count == 0;
    const bool extra = unique.size() == 1 && ((state.towerStartedAbove && visits.count != 1) ||
                                              (!state.towerStartedAbove && visits.count != 0));
    if (missing || extra) {
      namespace Console = Cadmo::System::Console;
      std::cerr << Console::yellow << "[warning] layer " << L << " has " << visits.count << " tower visits"
                << Console::gray << std::endl;
    }
  }
  return layer;
}

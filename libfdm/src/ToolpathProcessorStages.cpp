// ToolpathProcessor: the stage machine. Each step runs one unit of the current
// stage (one layer, or a whole stage); stages run 0 to 14, then 16, 15 and end
// at 17. The hooks at the end do no work until their stage is built.
#include "ToolpathProcessor.h"

#include <algorithm>

#include <malloc.h>

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Memory/LargeBlocks.h"
#include "Cadmo/System/Time.h"
#include "Infiller.h"
#include "MetricsFDM.h"
#include "PathType.h"
#include "SlicerThreads.h"
#include "SlicingPlan.h"

namespace Time = Cadmo::System::Time;
using State = ToolpathProcessingState;

namespace {

void startTimer(State &state, int timing) { state.starts[timing] = Time::milliseconds(); }
void stopTimer(State &state, int timing) { state.times[timing] = Time::milliseconds() - state.starts[timing]; }

void switchStage(State &state, uint32_t stage, uint32_t layer)
{
  state.stage = stage;
  state.layer = layer;
}

// Contour points per thread below which a batch of layers stays on the
// caller's thread, and the layers of a batch per thread (a batch is joined
// before its first layer's step goes on).
constexpr size_t k_PointsPerThread = 64;
constexpr uint32_t k_LayersPerThread = 16;

// Layers ordered between two hand-backs of the freed heap.
constexpr uint32_t k_LayersPerHeapTrim = 32;

// The trees were built on the pool's threads, in their own heaps, which the
// layers ordered on this thread never reuse: hand what was freed there back
// to the system, so that the run holds about one layer's work more than the
// layers ordered so far.
void giveBackFreedHeap() { malloc_trim(0); }


// Frees what a container holds, its capacity included.
template <typename T>
void release(T &data)
{
  T().swap(data);
}

// Once a layer's tree is built and filled, the regions of its nodes below
// the islands (rings, pieces, gaps, covers, infill) are read no more: the
// later stages read the regions of the extruder groups and the islands (the
// outline, the shield, the supports) and, to spiralize, that of the node
// holding the perimeter. Their paths stay.
void releaseInnerRegions(const ToolpathNode::Ptr &root)
{
  if (root.isNull()) {
    return;
  }
  constexpr int k_IslandDepth = 2;
  std::vector<std::pair<ToolpathNode *, int>> pending{{root.raw(), 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    const bool perimeter = std::any_of(node->paths.begin(), node->paths.end(),
                                       [](const Path::Ptr &path) { return path->isPerimeter(); });
    if (depth > k_IslandDepth && !perimeter) {
      release(node->surface);
      release(node->fallback_surface);
    }
    for (const ToolpathNode::Ptr &child : node->children) {
      if (!child.isNull()) {
        pending.emplace_back(child.raw(), depth + 1);
      }
    }
  }
}

size_t contourPoints(const SliceRegions &slice)
{
  size_t points = 0;
  for (const auto &entry : slice) {
    for (const ClipperLib::Path &contour : entry.second) {
      points += contour.size();
    }
  }
  return points;
}

} // namespace

std::string ToolpathProcessor::stageName(uint32_t stage)
{
  static const char *const names[] = {"ironing",
                                      "thin features",
                                      "covers",
                                      "support surfaces",
                                      "covers",
                                      "toolpaths",
                                      "cavity",
                                      "inner support surfaces",
                                      "external supports",
                                      "internal supports",
                                      "shield",
                                      "brim",
                                      "spiralize",
                                      "ordering",
                                      "raft",
                                      "scarf joints",
                                      "finalizing",
                                      "done"};
  return stage <= State::e_Done ? names[stage] : "";
}

std::string ToolpathProcessor::stageName(const ToolpathProcessingState &state) { return stageName(state.stage); }

float ToolpathProcessor::progress(const ToolpathProcessingState &state) const
{
  const float n = float(state.num_slices);
  const float layer = float(state.layer);
  if (n <= 0.0f) {
    return state.stage >= State::e_Done ? 1.0f : 0.0f;
  }
  switch (state.stage) {
  case State::e_Cavity:
    return layer / (2.0f * n);
  case State::e_ExternalSupports:
  case State::e_InternalSupports: {
    const SupportStructure::Ptr &supports = m_Supports[state.stage - State::e_ExternalSupports];
    return supports.isNull() ? layer / n : supports->progress();
  }
  case State::e_Ordering:
    return 1.0f - layer / n;
  default:
    return layer / n;
  }
}

bool ToolpathProcessor::step(ToolpathProcessingState &state)
{
  if (m_HasError) {
    throw Cadmo::Errors::Fatal(m_ErrorMessage);
  }
  try {
    runStage(state);
  } catch (const Cadmo::Errors::Fatal &error) {
    m_HasError = true;
    m_ErrorMessage = error.message();
    throw;
  }
  return state.stage == State::e_Done;
}

void ToolpathProcessor::runStage(ToolpathProcessingState &state)
{
  const MetricsFDM &metrics = *m_Metrics;
  const uint32_t n = uint32_t(state.num_slices);
  const SlicingPlan &plan = *state.plan;
  const std::vector<SliceRegions> &slices = *state.slices;
  const int L = int(state.layer);

  switch (state.stage) {
  case State::e_Ironing:
    if (!state.footprintMade) {
      // What the first layer's footprint decides is known before the work.
      state.footprintMade = true;
      firstLayerFootprint(state);
    }
    if (state.layer < n) {
      const LayerAhead *ahead = layerAhead(state, [&](int l, LayerAhead &) {
        computeIroningSurfaces(plan, l, slices, state.ironingSurfaces[size_t(l)]);
      });
      if (ahead == nullptr) {
        computeIroningSurfaces(plan, L, slices, state.ironingSurfaces[size_t(L)]);
      } else if (ahead->error) {
        std::rethrow_exception(ahead->error);
      }
      ++state.layer;
    }
    if (state.layer >= n) {
      switchStage(state, State::e_ThinFeatures, 0);
    }
    return;

  case State::e_ThinFeatures:
    if (metrics.process_thin_features && n > 0) {
      if (state.layer == 0) {
        startTimer(state, State::e_TimeThinFeatures);
      }
      thickenThinFeatures(state, L);
      ++state.layer;
      if (state.layer < n) {
        return;
      }
      stopTimer(state, State::e_TimeThinFeatures);
    }
    switchStage(state, State::e_Covers, 0);
    return;

  case State::e_Covers:
    // A layer's covers are read by its tree alone: the toolpaths stage makes
    // them, layer by layer, with the tree (held for a batch of layers, not
    // for the whole print). Their time is told under their own name.
    state.times[State::e_TimeCovers] = 0;
    switchStage(state, State::e_SupportSurfaces, 0);
    return;

  case State::e_SupportSurfaces:
    startTimer(state, State::e_TimeSupportSurfaces);
    computeSupportSurfaces(slices, state.supportSurfaces);
    stopTimer(state, State::e_TimeSupportSurfaces);
    switchStage(state, State::e_TopCovers, 0);
    return;

  case State::e_TopCovers:
    startTimer(state, State::e_TimeTopCovers);
    if (metrics.travel_avoid_top_covers) {
      computeTopCovers(slices, state.topCovers);
    }
    stopTimer(state, State::e_TimeTopCovers);
    switchStage(state, State::e_Toolpaths, 0);
    startTimer(state, State::e_TimeToolpaths);
    // The arrays of a union or of a convolution round a long outline (one
    // layer's work) would otherwise stay in the heaps of the pool's threads
    // while the layers' trees pile up on top of them.
    Cadmo::Memory::mapLargeBlocksApart();
    return;

  case State::e_Toolpaths:
    if (state.layer < n) {
      computeToolpaths(state, L);
      // The layer's ironing surfaces are in its tree now; no later stage
      // reads them.
      release(state.ironingSurfaces[size_t(L)]);
      releaseInnerRegions(state.roots[size_t(L)]);
      ++state.layer;
    }
    if (state.layer >= n) {
      stopTimer(state, State::e_TimeToolpaths);
      switchStage(state, State::e_Cavity, 0);
      giveBackFreedHeap();
    }
    return;

  case State::e_Cavity:
    if (m_Cavity.isNull() || stepCavity(state)) {
      state.supportsReady = 0;
      switchStage(state, State::e_InnerSupportSurfaces, 0);
    }
    return;

  case State::e_InnerSupportSurfaces: {
    bool inner = false;
    for (const SupportStructure::Ptr &supports : m_Supports) {
      inner = inner || (!supports.isNull() && supports->isInternal());
    }
    if (inner) {
      computeInnerSupportSurfaces(state.roots, state.innerSupportSurfaces);
    }
    state.supportsReady = 0;
    switchStage(state, State::e_ExternalSupports, 0);
    return;
  }

  case State::e_ExternalSupports:
  case State::e_InternalSupports: {
    const int which = int(state.stage - State::e_ExternalSupports);
    const bool done = m_Supports[which].isNull() || stepSupports(state, which);
    if (which == 0 && !m_Supports[which].isNull() && !state.supportsFootprintMade && supportsFirstLayerLaid(state)) {
      // What the supports' first layer decides is known before their other
      // layers are cut.
      supportsFootprint(state);
      state.supportsFootprintMade = true;
    }
    if (done) {
      state.supportsReady = 0;
      switchStage(state, state.stage + 1, 0);
    }
    return;
  }

  case State::e_Shield:
    startTimer(state, State::e_TimeShield);
    // The supports are in the trees: the tower's place is known from here on.
    placeTower(state);
    if (metrics.gen_shield) {
      buildShield(state);
    }
    stopTimer(state, State::e_TimeShield);
    state.stage = State::e_Brim;
    return;

  case State::e_Brim:
    if (metrics.add_brim && !metrics.curved_slicing) {
      buildBrim(state);
    }
    switchStage(state, State::e_Spiralize, 0);
    startTimer(state, State::e_TimeOrdering);
    return;

  case State::e_Spiralize:
    if (state.layer < n) {
      if (state.layer == 0) {
        state.spiralFlags.assign(n, false);
      }
      // The outline of a layer's tree depends on that tree alone: it is made
      // ahead; the choice, which carries from layer to layer, is made here.
      LayerAhead *ahead =
          layerAhead(state, [&](int l, LayerAhead &a) { layerOutline(state.roots[size_t(l)], a.outline, 0); });
      const ClipperLib::Paths reference = state.previousOutline;
      const bool spiral = spiralizeLayer(L, reference, state.roots[size_t(L)], state.previousOutline);
      state.spiralFlags[size_t(L)] = spiral;
      if (!spiral) {
        if (ahead == nullptr) {
          layerOutline(state.roots[size_t(L)], state.previousOutline, 0);
        } else if (ahead->error) {
          std::rethrow_exception(ahead->error);
        } else {
          state.previousOutline.swap(ahead->outline);
        }
      }
      if (ahead != nullptr) {
        ahead->outline.clear();
      }
      ++state.layer;
    }
    if (state.layer >= n) {
      switchStage(state, State::e_Ordering, n == 0 ? 0 : n - 1);
      startTimer(state, State::e_TimeOrdering);
      if (n == 0) {
        stopTimer(state, State::e_TimeOrdering);
        switchStage(state, State::e_Raft, 0);
      }
    }
    return;

  case State::e_Ordering: {
    const bool spiral = size_t(L) < state.spiralFlags.size() && state.spiralFlags[size_t(L)];
    {
      std::vector<v2i> zippers;
      static const ClipperLib::Paths noSurface;
      const ClipperLib::Paths &surface =
          size_t(L) < state.supportSurfaces.size() ? state.supportSurfaces[size_t(L)] : noSurface;
      placeSeams(L, spiral, state.origin, plan.m_Slices[size_t(L)].first, state.roots[size_t(L)], state._zippers,
                 surface, zippers);
      state._zippers.swap(zippers);
    }
    Layer::Ptr layer = orderLayer(state, L, spiral);
    if (!layer.isNull()) {
      std::vector<Path::Ptr> &paths = layer->getPaths();
      if (metrics.skip_end_travel && m_OutputLayers.empty()) {
        // The print's last travel is dropped as routed (the paths' numbers
        // change).
        routePendingTravels();
        if (!paths.empty() && (paths.front()->getType() & PathType::e_Travel) != 0) {
          paths.erase(paths.begin());
        }
      }
      if (!paths.empty()) {
        m_OutputLayers.push_back(layer);
      }
    }
    // The layer is in its output form: its tree and top covers are read no
    // more (the raft and the footprint read the first layer's tree).
    if (L > 0) {
      ToolpathNode::releaseTree(state.roots[size_t(L)]);
    }
    if (size_t(L) < state.topCovers.size()) {
      release(state.topCovers[size_t(L)]);
    }
    if (L > 0 && uint32_t(L) % k_LayersPerHeapTrim == 0) {
      giveBackFreedHeap();
    }
    if (state.layer == 0) {
      routePendingTravels();
      stopTimer(state, State::e_TimeOrdering);
      switchStage(state, State::e_Raft, n);
    } else {
      --state.layer;
    }
    return;
  }

  case State::e_Raft:
    if (metrics.add_raft) {
      buildRaft(state);
    }
    state.stage = State::e_Finalizing;
    return;

  case State::e_Finalizing:
    finalizeLayers(state);
    state.stage = State::e_ScarfJoints;
    return;

  case State::e_ScarfJoints:
    if (metrics.gen_scarf_joints) {
      addScarfJoints(state);
    }
    state.stage = State::e_Done;
    return;

  default:
    return;
  }
}

void ToolpathProcessor::setLayerHeights(const SlicingPlan &plan, int layer)
{
  // Above the print's bottom: the file's z changes nothing.
  m_ZMiddle = plan.middle(layer) - plan.bottom();
  m_ZBottom = plan.m_Slices[size_t(layer)].first - plan.bottom();
  m_Thickness = plan.m_Slices[size_t(layer)].second - plan.m_Slices[size_t(layer)].first;
}

float ToolpathProcessor::numShellsAt(int32_t brush, double z) const
{
  const std::string name = "num_shells_" + std::to_string(brush);
  const float shells = m_Metrics->hasSetting(name) ? float(m_Metrics->getFloatAt(name, z))
                                                   : float(m_Metrics->brushes[size_t(brush)].num_shells);
  // Within the setting's range, whatever set it (per-layer values too).
  return std::clamp(shells, float(m_Metrics->m_ShellCountRange[0]), float(m_Metrics->m_ShellCountRange[1]));
}

ToolpathProcessor::LayerAhead *ToolpathProcessor::layerAhead(const ToolpathProcessingState &state,
                                                             const std::function<void(int, LayerAhead &)> &work)
{
  const uint32_t layer = state.layer;
  if (m_AheadStage == state.stage && layer >= m_AheadBegin && layer < m_AheadEnd) {
    return m_Ahead.empty() ? nullptr : &m_Ahead[layer - m_AheadBegin];
  }
  m_Ahead.clear();
  const unsigned all = SlicerThreads::resolve(m_Threads);
  const uint32_t end = std::min<uint32_t>(uint32_t(state.num_slices), layer + k_LayersPerThread * std::max(1u, all));
  m_AheadStage = state.stage;
  m_AheadBegin = layer;
  m_AheadEnd = end;
  size_t points = 0;
  for (uint32_t l = layer; l < end && all > 1; ++l) {
    points += contourPoints((*state.slices)[l]);
  }
  const unsigned threads = all > 1 ? SlicerThreads::forWork(m_Threads, points, k_PointsPerThread) : 1u;
  if (threads <= 1) {
    return nullptr;
  }
  m_Ahead.resize(end - layer);
  // Every layer keeps its own error: the step of the first failing layer
  // raises it, as the same step on one thread would.
  SlicerThreads::parallelFor(end - layer, threads, [&](size_t i) {
    try {
      work(int(layer + i), m_Ahead[i]);
    } catch (...) {
      m_Ahead[i].error = std::current_exception();
    }
  });
  return &m_Ahead[0];
}

void ToolpathProcessor::buildTreeAhead(const ToolpathProcessingState &state, int layer, LayerAhead &ahead) const
{
  ToolpathProcessor worker(m_Metrics, SupportStructure::Ptr(), SupportStructure::Ptr(), Cavity::Ptr());
  worker.m_SupportExtruder = m_SupportExtruder;
  std::copy(m_ContourBox, m_ContourBox + 4, worker.m_ContourBox);
  worker.m_Origin = m_Origin;
  worker.m_Tolerance = m_Tolerance;
  worker.m_MaxNozzleWidth = m_MaxNozzleWidth;
  worker.m_DiscOffsets = m_DiscOffsets;
  worker.m_ThinParts = m_ThinParts;
  worker.m_DeferredFills = &ahead.fills;
  worker.m_DeferredCavity = !m_Cavity.isNull();
  worker.setLayerHeights(*state.plan, layer);
  const size_t L = size_t(layer);
  for (const auto &entry : (*state.slices)[L]) {
    worker.m_NumShellsPerBrush[entry.first] = numShellsAt(entry.first, worker.m_ZMiddle);
  }
  const State::BrushRegions covers = layerCovers(state, layer, ahead.coversTime);
  ahead.root = worker.computeToolpaths(layer, (*state.slices)[L], covers, state.ironingSurfaces[L],
                                       state.supportSurfaces[L]);
  ahead.thinWallsLeftOut = worker.m_ThinWallsLeftOut;
}

void ToolpathProcessor::computeToolpaths(ToolpathProcessingState &state, int layer)
{
  LayerAhead *ahead = layerAhead(state, [&](int l, LayerAhead &a) { buildTreeAhead(state, l, a); });
  setLayerHeights(*state.plan, layer);
  for (const auto &entry : (*state.slices)[size_t(layer)]) {
    const int32_t brush = entry.first;
    for (auto *infillers : {&m_InfillersPerBrush, &m_FallbackInfillersPerBrush}) {
      const auto found = infillers->find(brush);
      if (found != infillers->end()) {
        found->second->prepareLayer(unsigned(layer), state.contourBox, float(m_ZBottom), m_Thickness, brush);
      }
    }
    m_NumShellsPerBrush[brush] = numShellsAt(brush, m_ZMiddle);
  }
  if (ahead == nullptr) {
    buildLayerTree(state, layer);
    return;
  }
  // The infillers and the cavity maker get their calls here, in the order
  // the tree building made them.
  std::vector<DeferredFill> fills;
  fills.swap(ahead->fills);
  for (DeferredFill &fill : fills) {
    if (fill.cavity) {
      m_Cavity->addSlice(layer, fill.centreLines, fill.covers);
    } else {
      fillInfill(layer, fill.node, fill.brush);
      layWhatInfillLeaves(fill);
    }
  }
  if (ahead->error) {
    std::rethrow_exception(ahead->error);
  }
  state.times[State::e_TimeCovers] += ahead->coversTime;
  state.roots[size_t(layer)] = ahead->root;
  ahead->root = ToolpathNode::Ptr();
  m_ThinWallsLeftOut.merge(ahead->thinWallsLeftOut);
}

// ---- stages built elsewhere: until then each does no work ----

// Thickening of the thin features of one layer.
void ToolpathProcessor::thickenThinFeatures(ToolpathProcessingState &state, int layer)
{
  thickenThinFeatures((*state.slices)[size_t(layer)]);
}

// The layer's toolpath tree (shells, perimeters, covers, infill).
void ToolpathProcessor::buildLayerTree(ToolpathProcessingState &state, int layer)
{
  const size_t L = size_t(layer);
  Cadmo::System::t_time coversTime = 0;
  const State::BrushRegions covers = layerCovers(state, layer, coversTime);
  state.times[State::e_TimeCovers] += coversTime;
  state.roots[L] = computeToolpaths(layer, (*state.slices)[L], covers, state.ironingSurfaces[L],
                                    state.supportSurfaces[L]);
}

ToolpathProcessingState::BrushRegions ToolpathProcessor::layerCovers(const ToolpathProcessingState &state, int layer,
                                                                     Cadmo::System::t_time &time) const
{
  const Cadmo::System::t_time start = Time::milliseconds();
  State::BrushRegions covers;
  computeCovers(*state.plan, layer, *state.slices, covers);
  time = Time::milliseconds() - start;
  return covers;
}



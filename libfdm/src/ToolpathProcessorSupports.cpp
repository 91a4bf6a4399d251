// ToolpathProcessor: the support stages (8 external, 9 internal). A step sets
// the structure up with the overhang points to support, lets it build itself,
// or, once it is complete, cuts its output for one slice (from the bottom)
// into a support node of that layer's tree. Grid units of "xy_mm_per_int" mm;
// heights in mm.
#include "ToolpathProcessor.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/Time.h"
#include "MetricsFDM.h"
#include "OverhangDetectorFDM.h"
#include "PathTools.h"
#include "PathType.h"
#include "SlicingPlan.h"

namespace Console = Cadmo::System::Console;

namespace {

ToolpathProcessor::OverhangDetection &overhangDetection()
{
  static ToolpathProcessor::OverhangDetection detection;
  return detection;
}

// The detection of the run: the installed one, else the overhang detector.
void detectOverhangs(float unit, const float *origin, const EnumerableSettings *settings,
                     const std::vector<ToolpathNode::Ptr> &roots, const std::vector<ClipperLib::Paths> &surfaces,
                     const SlicingPlan &plan, std::vector<OverhangPoint> &out, bool internal)
{
  const ToolpathProcessor::OverhangDetection &installed = overhangDetection();
  if (installed) {
    installed(unit, origin, settings, roots, surfaces, plan, out, internal);
    return;
  }
  OverhangDetectorFDM detector(unit, origin, settings);
  detector.detectOverhangs(roots, surfaces, plan, out, internal);
}

// The records the setting "overhang_points" keeps: points (the selected flag
// in byte 24) and slices (bottom and top, two doubles).
using PointRecord = OverhangPoint::Record;
using SliceRecord = Cadmo::Math::Tuple<unsigned char, 16>;
constexpr size_t e_SelectedOffset = 24;

SliceRecord toSliceRecord(const std::pair<double, double> &slice)
{
  SliceRecord r(static_cast<unsigned char>(0));
  std::memcpy(r.data(), &slice.first, 8);
  std::memcpy(r.data() + 8, &slice.second, 8);
  return r;
}

// Whether stored points were made for this slicing: the same slices and grid,
// the origin within half a grid unit (settings files keep six decimals).
bool pointsMatchRun(const ParameterNfo &points, const SlicingPlan &plan, const float *origin, float unit)
{
  if (points.overhang_slices.size() != plan.m_Slices.size()) {
    return false;
  }
  for (size_t s = 0; s < plan.m_Slices.size(); ++s) {
    if (points.overhang_slices[s] != toSliceRecord(plan.m_Slices[s])) {
      return false;
    }
  }
  const float stored = points.overhang_xy_mm_per_int;
  if (!(std::fabs(stored - unit) <= 1e-6f * std::fabs(unit))) {
    return false;
  }
  const double half = 0.5 * double(unit);
  return std::fabs(double(points.overhang_world_corner_mm_x) - double(origin[0])) <= half &&
         std::fabs(double(points.overhang_world_corner_mm_y) - double(origin[1])) <= half;
}

} // namespace

ToolpathProcessor::OverhangDetection ToolpathProcessor::setOverhangDetection(OverhangDetection detection)
{
  OverhangDetection previous = std::move(overhangDetection());
  overhangDetection() = std::move(detection);
  return previous;
}

// One step of the support structure (0 external, 1 internal): set-up, its
// construction steps, then the paths of one layer a step from the bottom, so
// that the first layer's are known before the others are cut; true when
// done.
bool ToolpathProcessor::stepSupports(ToolpathProcessingState &state, int which)
{
  SupportStructure &structure = *m_Supports[which];
  if (state.supportsReady == 0) {
    state.supportsReady = 1;
    setupSupports(state, structure);
    return false;
  }
  if (state.supportsReady == 1) {
    if (!structure.step()) {
      return false;
    }
    structure.printStatistics();
    state.supportsReady = 2;
    state.supportSlice = 0;
    state.supportPathsMs = 0;
  }
  if (state.supportSlice < state.num_slices) {
    const Cadmo::System::t_time start = Cadmo::System::Time::milliseconds();
    const ToolpathNode::Ptr first = state.roots.empty() ? ToolpathNode::Ptr() : state.roots.front();
    if (which == 0 && state.supportSlice == 0 && !state.supportFirstPending && !state.supportsFootprintMade &&
        !first.isNull() && !first->children.empty()) {
      // The parts stand on the first slice, which the brim goes round: its
      // footprint is made from the output near the bed's limits before the
      // whole output is cut.
      const auto &slice = state.plan->m_Slices.front();
      const ClipperLib::Paths contours = partContours(state, 0);
      structure.generateSlicePaths(0, 0.0f, float(slice.second - slice.first), state.supportFirstAreas,
                                   state.supportFirstLines, contours, contours);
      state.supportFirstPending = true;
      state.supportsFootprintMade = supportsFootprintAhead(state);
    } else {
      emitSupportSlice(state, structure, state.supportSlice);
      ++state.supportSlice;
    }
    state.supportPathsMs += int64_t(Cadmo::System::Time::milliseconds() - start);
  }
  if (state.supportSlice < state.num_slices) {
    return false;
  }
  std::cerr << Cadmo::System::Timer::formatLine("support_paths", Cadmo::System::t_time(state.supportPathsMs))
            << std::flush;
  return true;
}

bool ToolpathProcessor::supportsFirstLayerLaid(const ToolpathProcessingState &state) const
{
  if (state.supportsReady != 2) {
    return false;
  }
  if (state.supportSlice >= state.num_slices) {
    return true;
  }
  // The layers below the next slice have their supports; the first layer
  // with content is among them once one of them holds anything.
  for (int32_t k = 0; k < state.supportSlice && size_t(k) < state.roots.size(); ++k) {
    const ToolpathNode::Ptr &root = state.roots[size_t(k)];
    if (!root.isNull() && !root->children.empty()) {
      return true;
    }
  }
  return false;
}

void ToolpathProcessor::setupSupports(ToolpathProcessingState &state, SupportStructure &structure)
{
  const SlicingPlan &plan = *state.plan;
  const float unit = m_Metrics->xy_mm_per_int;
  const float origin[2] = {state.processingBox.mins[0], state.processingBox.mins[1]};
  const bool inner = structure.isInternal();
  std::vector<OverhangPoint> selected;

  if (inner) {
    Cadmo::System::Timer timer("detect_overhangs");
    std::cerr << "regenerating overhang points (internal support)" << std::endl;
    const std::vector<ToolpathNode::Ptr> roots = state.roots;
    std::vector<OverhangPoint> detected;
    detectOverhangs(unit, origin, m_Metrics, roots, state.innerSupportSurfaces, plan, detected, true);
    for (const OverhangPoint &p : detected) {
      if (p.required) {
        selected.push_back(p);
      }
    }
  } else {
    const EnumerableSettings::NfoPtr ovpts = m_Metrics->findSettingData("overhang_points");
    CADMO_ASSERT(!ovpts.isNull());
    Cadmo::System::Timer timer("detect_overhangs");
    ParameterNfo &points = *ovpts;
    const bool provided = !points.overhang_points.empty() && points.overhang_edited;
    if (provided && pointsMatchRun(points, plan, origin, unit)) {
      std::cerr << "using provided overhang points" << std::endl;
    } else {
      if (provided) {
        std::cerr << Console::yellow
                  << "[supports] the stored 'overhang_points' no longer match the slicing and were replaced"
                  << Console::gray << std::endl;
      }
      std::cerr << "regenerating overhang points" << std::endl;
      points.overhang_points.clear();
      points.overhang_edited = false;
      points.overhang_world_corner_mm_x = origin[0];
      points.overhang_world_corner_mm_y = origin[1];
      points.overhang_slices.clear();
      for (const auto &slice : plan.m_Slices) {
        points.overhang_slices.push_back(toSliceRecord(slice));
      }
      points.overhang_xy_mm_per_int = unit;
      const std::vector<ToolpathNode::Ptr> roots = state.roots;
      std::vector<OverhangPoint> detected;
      detectOverhangs(unit, origin, m_Metrics, roots, state.supportSurfaces, plan, detected, false);
      points.overhang_points.reserve(detected.size());
      for (const OverhangPoint &p : detected) {
        points.overhang_points.push_back(p.toRecord());
      }
    }
    for (const PointRecord &record : points.overhang_points) {
      if (record[e_SelectedOffset] != 0) {
        selected.push_back(OverhangPoint::fromRecord(record));
      }
    }
  }
  structure.setup(state.roots, inner ? state.innerSupportSurfaces : state.supportSurfaces, selected, plan);
}

void ToolpathProcessor::emitSupports(ToolpathProcessingState &state, SupportStructure &structure)
{
  for (int j = 0; j < state.num_slices; ++j) {
    emitSupportSlice(state, structure, j);
  }
}

void ToolpathProcessor::emitSupportSlice(ToolpathProcessingState &state, SupportStructure &structure, int j)
{
  const SlicingPlan &plan = *state.plan;
  const bool inner = structure.isInternal();
  const double z0 = plan.m_Slices.empty() ? 0.0 : plan.m_Slices.front().first;
  const ClipperLib::Paths contours = partContours(state, j);
  ClipperLib::Paths closed;
  ClipperLib::Paths open;
  if (j == 0 && state.supportFirstPending) {
    closed.swap(state.supportFirstAreas);
    open.swap(state.supportFirstLines);
    state.supportFirstPending = false;
  } else {
    const auto &slice = plan.m_Slices[size_t(j)];
    structure.generateSlicePaths(j, float(slice.first - z0), float(slice.second - z0), closed, open, contours,
                                 inner ? state.innerSupportSurfaces[size_t(j)] : contours);
  }
  cutSupportOutput(state, inner, contours, closed, open);
  const ToolpathNode::Ptr node = supportNode(j, closed, open);
  if (node.isNull()) {
    return;
  }
  ToolpathNode::Ptr &root = state.roots[size_t(j)];
  if (root.isNull()) {
    root = ToolpathNode::Ptr(new ToolpathNode);
  }
  root->children.push_back(node);
}

ClipperLib::Paths ToolpathProcessor::partContours(const ToolpathProcessingState &state, int j)
{
  ClipperLib::Paths contours;
  for (const auto &entry : (*state.slices)[size_t(j)]) {
    contours.insert(contours.end(), entry.second.begin(), entry.second.end());
  }
  return contours;
}

void ToolpathProcessor::cutSupportOutput(ToolpathProcessingState &state, bool inner, const ClipperLib::Paths &contours,
                                         ClipperLib::Paths &closed, ClipperLib::Paths &open) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const double w = double(extruderWidth(m_SupportExtruder));
  const double eraser = double(metrics.support_eraser_distance);
  const double gap = eraser >= 0.0 ? eraser / double(metrics.xy_mm_per_int) + w / 2.0 : 1.5 * w;
  if (!inner && (!closed.empty() || !open.empty())) {
    // Keep the supports off the part: cut them by its contours grown by the gap.
    ClipperLib::Paths eraserRegion;
    PathTools::offsetContours(contours, float(gap), eraserRegion, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    if (!open.empty()) {
      ClipperLib::PolyTree tree;
      PathTools::differenceToTree(open, eraserRegion, tree, false, true);
      ClipperLib::OpenPathsFromPolyTree(tree, open);
    }
    if (!closed.empty()) {
      ClipperLib::Paths cut;
      PathTools::differenceContours(closed, eraserRegion, cut, ClipperLib::pftEvenOdd);
      closed.swap(cut);
    }
  }
  // What the printer's bed does not hold is cut off, the bead kept on it.
  state.bed.clip(closed, open, int64_t(std::ceil(w / 2.0)));
}

ToolpathNode::Ptr ToolpathProcessor::supportNode(int j, const ClipperLib::Paths &closed,
                                                 const ClipperLib::Paths &open) const
{
  if (closed.empty() && open.empty()) {
    return ToolpathNode::Ptr();
  }
  const MetricsFDM &metrics = *m_Metrics;
  const double w = double(extruderWidth(m_SupportExtruder));
  const float flow = metrics.getFloatOr("support_flow_multiplier", 1.0f);
  ToolpathNode::Ptr node(new ToolpathNode);
  node->type = PathType::e_Support;
  node->brush = -1;
  node->index = 1;
  node->extruder = m_SupportExtruder;
  if (j == 0 || metrics.gen_shield) {
    // What the brim and the shield go around.
    ClipperLib::Paths lines;
    if (!open.empty()) {
      ClipperLib::ClipperOffset offset(PathTools::e_MiterLimit, m_Tolerance);
      offset.AddPaths(open, ClipperLib::jtRound, ClipperLib::etOpenRound);
      offset.Execute(lines, w);
    }
    ClipperLib::Clipper clipper;
    clipper.AddPaths(closed, ClipperLib::ptSubject, true);
    clipper.AddPaths(lines, ClipperLib::ptClip, true);
    clipper.Execute(ClipperLib::ctUnion, node->surface, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    ClipperLib::CleanPolygons(node->surface, m_Tolerance);
  }
  PathTools::appendPathsFromClipper(open, node->paths, false, m_SupportExtruder, PathType::e_Support, flow, 1.0f,
                                    m_Tolerance);
  PathTools::appendPathsFromClipper(closed, node->paths, true, m_SupportExtruder, PathType::e_Support, flow, 1.0f,
                                    m_Tolerance);
  return node;
}

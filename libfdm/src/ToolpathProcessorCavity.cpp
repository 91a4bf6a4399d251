// ToolpathProcessor: the cavity stage (stage 6). Two passes over the layers
// drive the cavity maker: the first builds every slice, the second grafts each
// slice's walls, bridge lines and fill into the layer's toolpath tree. Grid
// units of "xy_mm_per_int" mm; heights in mm.
#include "ToolpathProcessor.h"

#include <string>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "MetricsFDM.h"
#include "PathType.h"
#include "SlicingPlan.h"

namespace ProgressBar = Cadmo::System::ProgressBar;

namespace {

// The brush the cavity is made in: the setting "cavity_brush".
int32_t cavityBrush(const MetricsFDM &metrics)
{
  const int32_t brush = metrics.getIntOr("cavity_brush", 0);
  if (brush < 0 || brush >= MetricsFDM::e_NumBrushes) {
    throw Cadmo::Errors::Fatal("The setting 'cavity_brush' must name a brush from 0 to %d (got %d)",
                               MetricsFDM::e_NumBrushes - 1, int(brush));
  }
  return brush;
}

} // namespace

// One step of the two cavity passes (layer 0 to 2n - 1), then the closing
// step; true when they are done.
bool ToolpathProcessor::stepCavity(ToolpathProcessingState &state)
{
  ToolpathProcessingState *st = &state;
  const uint32_t n = uint32_t(st->num_slices);
  if (st->layer == 0) {
    ProgressBar::start(int64_t(2 * n));
  }
  ProgressBar::progress(int64_t(st->layer));
  if (st->layer < n) {
    m_Cavity->buildSlice(int(st->layer));
    ++st->layer;
    return false;
  }
  if (st->layer < 2 * n) {
    const int i = int(st->layer) - int(n);
    CADMO_ASSERT(i >= 0);
    emitCavitySlice(state, i);
    ++st->layer;
    return false;
  }
  // The assertion names the fields as they are (unsigned layer, signed count).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  CADMO_ASSERT(st->layer == st->num_slices * 2);
#pragma GCC diagnostic pop
  ProgressBar::end();
  return true;
}

void ToolpathProcessor::emitCavitySlice(ToolpathProcessingState &state, int i)
{
  const MetricsFDM &metrics = *m_Metrics;
  const SlicingPlan &plan = *state.plan;
  const float z = float(plan.middle(i) - plan.m_Slices.front().first);
  std::vector<Path::Ptr> walls;
  std::vector<PathDependency> dependencies;
  ClipperLib::Paths linesA;
  ClipperLib::Paths linesB;
  ClipperLib::Paths fill;
  m_Cavity->classifyAndEmit(i, z, walls, dependencies, linesA, linesB, fill, metrics);

  const int32_t brush = cavityBrush(metrics);
  const int32_t extruder = metrics.brushes[size_t(brush)].extruder;
  ToolpathNode::Ptr &root = state.roots[size_t(i)];
  if (root.isNull()) {
    root = ToolpathNode::Ptr(new ToolpathNode);
  }
  ToolpathNode::Ptr parent = root;
  for (const ToolpathNode::Ptr &child : root->children) {
    if (child->extruder == extruder) {
      parent = child;
      break;
    }
  }

  // The walls, printed in the order their dependencies ask.
  ToolpathNode::Ptr wallNode(new ToolpathNode);
  wallNode->type = PathType::e_Infill;
  wallNode->index = 1;
  wallNode->brush = brush;
  wallNode->extruder = extruder;
  wallNode->paths = walls;
  wallNode->dependencies.reserve(dependencies.size());
  for (const PathDependency &d : dependencies) {
    DependencyRecord record;
    record.pending = d.numDependents;
    record.dependents.assign(d.dependsOn.begin(), d.dependsOn.end());
    wallNode->dependencies.push_back(std::move(record));
  }
  parent->children.push_back(wallNode);
  parent = wallNode;

  // The bridge lines, unless an inner structure supports the cavity.
  bool inner = false;
  for (const SupportStructure::Ptr &supports : m_Supports) {
    inner = inner || (!supports.isNull() && supports->isInternal());
  }
  if (!inner) {
    for (const ClipperLib::Paths *lines : {&linesA, &linesB}) {
      if (lines->empty()) {
        continue;
      }
      ToolpathNode::Ptr node(new ToolpathNode);
      node->type = PathType::e_Infill;
      node->brush = brush;
      node->extruder = extruder;
      node->index = -1;
      for (const ClipperLib::Path &line : *lines) {
        std::vector<v2i> outline;
        outline.reserve(line.size());
        for (const ClipperLib::IntPoint &p : line) {
          outline.emplace_back(int(p.X), int(p.Y));
        }
        node->paths.push_back(Path::Ptr(new Path(outline, PathType::e_Infill, extruder, 0, false, 1.0f, 0.333f)));
      }
      parent->children.push_back(node);
    }
  }

  // What no cavity covers is filled by the brush's infiller.
  if (!fill.empty()) {
    m_ZBottom = plan.m_Slices[size_t(i)].first - plan.bottom();
    m_Thickness = plan.m_Slices[size_t(i)].second - plan.m_Slices[size_t(i)].first;
    ToolpathNode::Ptr node(new ToolpathNode);
    node->type = PathType::e_Infill;
    node->index = 1;
    node->brush = brush;
    node->extruder = extruder;
    node->surface = fill;
    parent->children.push_back(node);
    fillInfill(i, node, brush);
  }
}

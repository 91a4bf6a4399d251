// The walk of a layer's toolpath tree into an ordered list of path copies.
#include <limits>
#include <map>

#include "MetricsFDM.h"
#include "PathOrdering.h"
#include "ToolpathProcessor.h"

CurrentPos ToolpathProcessor::orderPaths(const MetricsFDM &metrics, bool allowReverse, int layer,
                                         std::vector<Path::Ptr> &paths, const CurrentPos &from) const
{
  return orderPathList(metrics, allowReverse, layer, paths, from, m_NearLimit);
}

int ToolpathProcessor::nextChild(const std::vector<ToolpathNode::Ptr> &children, int32_t priority,
                                 const std::set<std::pair<int32_t, int>> &visited, int32_t limit,
                                 const CurrentPos &current) const
{
  if (priority >= limit) {
    return -1;
  }
  const bool allowReverse = !m_Metrics->preserve_contour_orientations;
  int best = -1;
  double bestCost = std::numeric_limits<double>::max();
  int firstFree = -1;
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    if (visited.count({priority, i}) != 0) {
      continue;
    }
    if (firstFree < 0) {
      firstFree = i;
    }
    for (const Path::Ptr &path : children[size_t(i)]->paths) {
      const double cost = closestEntry(allowReverse, -1, *path, current, m_NearLimit).closest_dist;
      if (cost < bestCost) {
        bestCost = cost;
        best = i;
      }
    }
  }
  return best >= 0 ? best : firstFree;
}

CurrentPos ToolpathProcessor::orderNode(const Layer &layer, bool, const ToolpathNode::Ptr &node,
                                        const CurrentPos &current, ExportList &exported) const
{
  if (node->paths.empty()) {
    return current;
  }
  const MetricsFDM &metrics = *m_Metrics;
  const bool allowReverse = !metrics.preserve_contour_orientations;
  const int index = layer.index();
  if (!node->dependencies.empty()) {
    sort_dependent_paths(allowReverse, index, node->paths, node->dependencies, current, m_NearLimit);
  } else if (!node->keepOrder) {
    orderPaths(metrics, allowReverse, index, node->paths, current);
  }
  for (const Path::Ptr &path : node->paths) {
    exported.push_back(ExportList::value_type(new Path(*path)));
  }
  const Path &last = *node->paths.back();
  // A perimeter is left from its seam (its first vertex as stored).
  CurrentPos end = CurrentPos::atVertex(index, last, static_cast<int>(last.outline().size()) - 1, true);
  if (last.isPerimeter()) {
    end.pos = last.outline().front();
  }
  return end;
}

namespace {

// One node being walked: its children by priority, the visited ones, and
// where the walk stands (first pass, own paths, second pass, done).
struct WalkFrame
{
  ToolpathNode::Ptr node;
  std::map<int32_t, std::vector<ToolpathNode::Ptr>> byPriority;
  std::set<std::pair<int32_t, int>> visited;
  int32_t limit = 0;
  int phase = 0; // 0: first pass, 1: second pass
  std::map<int32_t, std::vector<ToolpathNode::Ptr>>::iterator priority;
};

} // namespace

CurrentPos ToolpathProcessor::walkNode(const Layer &layer, bool spiral, const ToolpathNode::Ptr &node,
                                       const CurrentPos &start, ExportList &exported) const
{
  const MetricsFDM &metrics = *m_Metrics;
  CurrentPos current = start;
  std::vector<WalkFrame> stack;
  auto push = [&](const ToolpathNode::Ptr &n) {
    WalkFrame frame;
    frame.node = n;
    for (const ToolpathNode::Ptr &child : n->children) {
      frame.byPriority[pathPriority(metrics, int32_t(child->type))].push_back(child);
    }
    frame.limit = pathPriority(metrics, int32_t(n->type));
    stack.push_back(std::move(frame));
    stack.back().priority = stack.back().byPriority.begin();
  };
  push(node);
  while (!stack.empty()) {
    WalkFrame &frame = stack.back();
    const int32_t limit = frame.phase == 0 ? frame.limit : std::numeric_limits<int32_t>::max();
    if (frame.priority == frame.byPriority.end()) {
      if (frame.phase == 0) {
        current = orderNode(layer, spiral, frame.node, current, exported);
        frame.phase = 1;
        frame.priority = frame.byPriority.begin();
      } else {
        stack.pop_back();
      }
      continue;
    }
    const int h = nextChild(frame.priority->second, frame.priority->first, frame.visited, limit, current);
    if (h < 0) {
      ++frame.priority;
      continue;
    }
    frame.visited.insert({frame.priority->first, h});
    const ToolpathNode::Ptr child = frame.priority->second[size_t(h)];
    push(child); // invalidates 'frame'
  }
  return current;
}

bool ToolpathProcessor::hasNoPaths(const ToolpathNode::Ptr &node)
{
  std::vector<const ToolpathNode *> stack = {node.raw()};
  while (!stack.empty()) {
    const ToolpathNode *n = stack.back();
    stack.pop_back();
    if (!n->paths.empty()) {
      return false;
    }
    for (const ToolpathNode::Ptr &child : n->children) {
      stack.push_back(child.raw());
    }
  }
  return true;
}

// The walk of a layer's toolpath tree into an ordered list of path copies.
#include <algorithm>
#include <limits>
#include <map>

#include "Cadmo/Errors/Assert.h"

#include "MetricsFDM.h"
#include "PathOrdering.h"
#include "ToolpathProcessor.h"

// Orders the list in place: orderNode ignores the returned position and reads the new order from
// the node's own list. The near limit passed on is the one nextChild costs with.
CurrentPos ToolpathProcessor::orderPaths(const MetricsFDM &metrics, bool allowReverse, int layer,
                                         std::vector<Path::Ptr> &paths, const CurrentPos &from) const
{
  return orderPathList(metrics, allowReverse, layer, paths, from, m_NearLimit);
}

// Picks the unvisited child of one priority that is cheapest to enter from the current position.
// Returns its index, or -1 when none is left or the priority has reached the limit. It marks
// nothing as visited; the caller must.
int ToolpathProcessor::nextChild(const std::vector<ToolpathNode::Ptr> &children, const std::vector<EntryBox> &boxes,
                                 int32_t priority, const std::set<std::pair<int32_t, int>> &visited, int32_t limit,
                                 const CurrentPos &current) const
{
  if (priority >= limit) {
    return -1;
  }
  CADMO_ASSERT(boxes.size() == children.size());
  const bool allowReverse = !m_Metrics->preserve_contour_orientations;
  const int n = static_cast<int>(children.size());
  // The cheapest entry of the child's own paths.
  auto childCost = [&](int i) {
    // Stays at the maximum for a child without paths of its own, which the last line of nextChild
    // tests for.
    double cost = std::numeric_limits<double>::max();
    for (const Path::Ptr &path : children[size_t(i)]->paths) {
      cost = std::min(cost, closestEntry(allowReverse, -1, *path, current, m_NearLimit).closest_dist);
    }
    return cost;
  };
  // The cheapest (the first of equal ones) among the children left: the one
  // of lowest bound costed first, then only those whose bound does not
  // exceed the cheapest so far.
  std::vector<double> bound(size_t(n), std::numeric_limits<double>::max());
  int firstFree = -1, lowest = -1;
  for (int i = 0; i < n; ++i) {
    if (visited.count({priority, i}) != 0) {
      continue;
    }
    if (firstFree < 0) {
      firstFree = i;
    }
    // A child with an empty box gets no bound and is never costed. It must still be returned in
    // the end, as its descendants may hold paths, so it comes after the siblings with a box.
    if (!boxes[size_t(i)].empty()) {
      bound[size_t(i)] = boxes[size_t(i)].lowerCost(current.pos, m_NearLimit);
      if (lowest < 0 || bound[size_t(i)] < bound[size_t(lowest)]) {
        lowest = i;
      }
    }
  }
  if (lowest < 0) {
    return firstFree;
  }
  int best = lowest;
  double bestCost = childCost(lowest);
  for (int i = 0; i < n; ++i) {
    // The skip holds only while a box's bound never exceeds the child's real cost. With bounds 5,
    // 3, 4 and a cost of 4 for child 1, child 0 is skipped and child 2 is costed, since an equal
    // bound could still tie.
    if (i == lowest || bound[size_t(i)] > bestCost || boxes[size_t(i)].empty() ||
        visited.count({priority, i}) != 0) {
      continue;
    }
    const double cost = childCost(i);
    if (cost < bestCost || (cost == bestCost && i < best)) {
      bestCost = cost;
      best = i;
    }
  }
  return bestCost < std::numeric_limits<double>::max() ? best : firstFree;
}

// Sorts the node's own paths in the tree itself, then appends copies, so later changes to the
// exported paths leave the tree's alone. Returns where the next node starts from.
CurrentPos ToolpathProcessor::orderNode(const Layer &layer, bool, const ToolpathNode::Ptr &node,
                                        const CurrentPos &current, ExportList &exported) const
{
  if (node->paths.empty()) {
    return current;
  }
  const MetricsFDM &metrics = *m_Metrics;
  const bool allowReverse = !metrics.preserve_contour_orientations;
  const int index = layer.index();
  // Dependencies win over keepOrder: a node with both is still sorted.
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
  std::map<int32_t, std::vector<EntryBox>> boxes; // of each child's own paths
  // Pairs of priority and index within that priority's list. Both passes share the set, so a child
  // walked in the first is not walked again in the second.
  std::set<std::pair<int32_t, int>> visited;
  int32_t limit = 0;
  int phase = 0; // 0: first pass, 1: second pass
  std::map<int32_t, std::vector<ToolpathNode::Ptr>>::iterator priority;
};

} // namespace

// Walks the tree depth first on an explicit stack, lower priority values first. A node of priority
// 5 with children of 3, 5 and 8 gives the whole subtree of 3, its own paths, then 5 and 8. The
// position reached by each subtree is the start for the next choice.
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
      const int32_t priority = pathPriority(metrics, int32_t(child->type));
      frame.byPriority[priority].push_back(child);
      EntryBox &box = frame.boxes[priority].emplace_back();
      for (const Path::Ptr &path : child->paths) {
        box.add(*path);
      }
    }
    frame.limit = pathPriority(metrics, int32_t(n->type));
    stack.push_back(std::move(frame));
    // Set only once the frame is on the stack, because the iterator must belong to the stored map,
    // not to the local one.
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
    const int h = nextChild(frame.priority->second, frame.boxes[frame.priority->first], frame.priority->first,
                            frame.visited, limit, current);
    // In the first pass, each priority from the limit on also ends here, so the iterator runs to
    // the end and the node's own paths follow.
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

// Looks through the whole tree, not just the root, and stops at the first node with a path. The
// root must not be null.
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

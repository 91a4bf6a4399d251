#include "PathToolsTree.h"

#include <utility>

namespace PathTools {

namespace {

// Visits the tree depth first, a node before its children and the children
// in order, with an explicit stack (nesting depth is the input's). visit
// (node, level) is called on every node.
template <typename Visit>
void walk(const ClipperLib::PolyNode &root, int level, Visit &&visit)
{
  std::vector<std::pair<const ClipperLib::PolyNode *, int>> stack;
  stack.emplace_back(&root, level);
  while (!stack.empty()) {
    const auto [node, l] = stack.back();
    stack.pop_back();
    visit(*node, l);
    for (auto it = node->Childs.rbegin(); it != node->Childs.rend(); ++it) {
      stack.emplace_back(*it, l + 1);
    }
  }
}

bool startsGroup(const ClipperLib::PolyNode &node)
{
  return !node.Contour.empty() && !node.IsHole();
}

} // namespace

void groupPolygons(const ClipperLib::PolyNode &node, std::vector<ClipperLib::Paths> &groups)
{
  walk(node, 0, [&](const ClipperLib::PolyNode &n, int) {
    if (!startsGroup(n)) {
      return;
    }
    ClipperLib::Paths group{n.Contour};
    for (const ClipperLib::PolyNode *child : n.Childs) {
      if (child->IsHole()) {
        group.push_back(child->Contour);
      }
    }
    groups.push_back(std::move(group));
  });
}

void groupPolygonsWithLevels(const ClipperLib::PolyNode &node, std::vector<ClipperLib::Paths> &groups,
                             std::vector<std::vector<int>> &levels, int level)
{
  walk(node, level, [&](const ClipperLib::PolyNode &n, int l) {
    if (!startsGroup(n)) {
      return;
    }
    ClipperLib::Paths group{n.Contour};
    std::vector<int> groupLevels{l};
    for (const ClipperLib::PolyNode *child : n.Childs) {
      if (child->IsHole()) {
        group.push_back(child->Contour);
        groupLevels.push_back(-l);
      }
    }
    groups.push_back(std::move(group));
    levels.push_back(std::move(groupLevels));
  });
}

} // namespace PathTools

// The walk shared by the passes of the CSG processing context: the iterative
// visitor of the scene tree (depth first, a node before its children, children
// in order, empty child holders skipped, no recursion) with the accumulated
// transform of every node (root first, down to the node).
#pragma once

#include "CSGTree.h"
#include "CSGTreeVisitor.h"

#include "Cadmo/Math/Matrix4x4.h"

namespace csgContextPasses {

// Calls step(node, childIndex, M, parentState) -> childState for every node,
// M being the node's accumulated transform.
template <class State, class Step>
void walk(const CSGTree::Holder &root, const State &first, Step step)
{
  struct Item
  {
    Cadmo::Math::m4x4f parentM;
    State state;
  };
  auto callback = [&](const CSGTree::Holder &node, int index, const Item &in) {
    Item out;
    out.parentM = in.parentM * node.raw()->transform();
    out.state = step(node, index, out.parentM, in.state);
    return out;
  };
  CSGTreeIterativeVisitor<Item, decltype(callback)> visitor(0, callback);
  visitor.visit(root, 0, Item{Cadmo::Math::m4x4f::identity(), first});
}

// The number of child holders that are not empty (those the walk visits).
inline int numVisitedChildren(CSGTree &node)
{
  const int count = node.getNumChildren();
  int visited = 0;
  for (int i = 0; i < count; ++i) {
    if (!node.getChild(i).isNull()) {
      ++visited;
    }
  }
  return visited;
}

} // namespace csgContextPasses

#include "CSGTreeUnitedGroups.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_op.h"

std::unordered_map<const CSGTree *, int> unitedGroups(const CSGTree::Holder &root)
{
  std::unordered_map<const CSGTree *, int> groups;
  if (root.isNull()) {
    return groups;
  }
  int next = 1;
  // The datum: the group of the node, and whether its children start groups
  // of their own (it is a difference or an intersection).
  struct Datum
  {
    int group;
    bool apart;
  };
  auto step = [&](const CSGTree::Holder &holder, int, const Datum &in) {
    const int group = in.apart ? next++ : in.group;
    const CSGTree &node = *holder.raw();
    if (node.getNumChildren() == 0) {
      const auto [at, added] = groups.emplace(&node, group);
      if (!added && at->second != group) {
        at->second = -1;
      }
      return Datum{group, false};
    }
    const auto *op = dynamic_cast<const CSGTree_op *>(&node);
    return Datum{group, op != nullptr && op->kind() != CSGTree_op::e_Union && node.getNumChildren() > 1};
  };
  CSGTreeIterativeVisitor<Datum, decltype(step)> visitor(0, step);
  visitor.visit(root, 0, Datum{0, false});
  return groups;
}

// The per-node operations of the structural kinds (brush, handle, operation,
// merge) over their whole subtree: text form, deep copy and box. They give the
// results of the kinds' own recursive definitions with an explicit work stack,
// so a chain of a million nested operations needs no deeper native stack than
// a single node. Other kinds below are reached through their own operations.
#pragma once

#include "CSGTree.h"

#include <string>

namespace CSGTreeStructural {

// The node's own toString: operations with blanks inside their parentheses,
// merges with a comma after every child.
std::string toString(const CSGTree &root);

// The node's own clone: a deep copy, children cloned before their parent (the
// second operand of an operation before the first); leaves decide what they
// share. Owned by the caller.
CSGTree *clone(const CSGTree &root);

// The node's own bbox (an operation keeps flat child boxes, the other kinds
// drop them through the box transform).
CSGTree::Box bbox(const CSGTree &root);

// The base needsReload and reload over the subtree: every node below is asked
// (reloaded) in pre-order, child by child, structural kinds passing the call
// down; an empty child holder throws "Invalid pointer !".
bool needsReload(CSGTree &root);
void reload(CSGTree &root);

// The box of an operation with transform m over the boxes a and c of its
// operands: point and empty boxes are skipped, flat ones kept.
CSGTree::Box operationBox(const Cadmo::Math::m4x4f &m, const CSGTree::Box &a, const CSGTree::Box &c);

} // namespace CSGTreeStructural

// Which leaves of a scene are united: leaves whose paths from the root meet
// and run below their meeting node through unions only (merges, handles,
// brushes and nodes of one child pass it on) share a group; each operand of
// a difference or an intersection starts a group of its own. A mesh facing
// in inside another mesh is that one's cavity only where the two are united.
#pragma once

#include "CSGTree.h"

#include <unordered_map>

// Per leaf node below 'root' (the root included), its group (from 0), or -1
// for a leaf met in two groups (a node shared by two operands).
std::unordered_map<const CSGTree *, int> unitedGroups(const CSGTree::Holder &root);

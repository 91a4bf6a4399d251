// CSGTreeFingerprint: a key of everything a scene tree's drawing depends on,
// for trees made only of brushes, boolean operations, merges and mesh leaves:
// the kinds and their order, every transform, brush number and operation kind
// (bit patterns), and the size, vertex records, triangles and box of every
// mesh (a 128-bit digest of their bytes). Two trees with equal keys draw the
// same solid. Other kinds (whose content lies in programs, files or
// tessellations) give no key.
#pragma once

#include "CSGTree.h"

#include <optional>
#include <string>

namespace CSGTreeFingerprint {

// The key of the tree, or nothing when a node of another kind is in it.
std::optional<std::string> of(const CSGTree::Holder &root);

} // namespace CSGTreeFingerprint

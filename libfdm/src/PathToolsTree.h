// Region tools, polygon trees: outer contours grouped with their holes. A
// group is a list of Clipper paths, the outer contour first, then its holes.
#pragma once

#include <vector>

#include <clipper.hpp>

namespace PathTools {

// Walks the tree depth first from node: a node with a contour that is not a
// hole starts a group with its contour and those of its hole children; islands
// inside holes start groups of their own. Appends to groups.
void groupPolygons(const ClipperLib::PolyNode &node, std::vector<ClipperLib::Paths> &groups);

// The same, and for every group a list of levels: the node's level for the
// outer contour, minus that level for each hole. The node itself has the given
// level and its children level + 1, so called on a root with a start level a
// top-level outer contour gets start + 1 and an island in its hole start + 3.
void groupPolygonsWithLevels(const ClipperLib::PolyNode &node, std::vector<ClipperLib::Paths> &groups,
                             std::vector<std::vector<int>> &levels, int level);

} // namespace PathTools

// ToolpathNode: one node of a layer's toolpath tree (root, extruder groups,
// islands, shells, inner regions): the region it stands for, the region left
// to the brush's fallback infiller, its child nodes and the paths made for it.
// Regions are Clipper paths in integer units of the print's "xy_mm_per_int"
// millimetres from the processing-box corner.
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Memory/Pointer.h"

#include "DependencyRecord.h"
#include "Path.h"

struct ToolpathNode
{
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<ToolpathNode>;

  // PathType flags saying what the node is; 0 for the root and plain groups.
  uint32_t type = 0;
  int32_t brush = -1;
  int32_t extruder = -1;
  // Shell level; -1 for the root and plain groups.
  int32_t index = -1;
  // The area the node stands for (even-odd).
  ClipperLib::Paths surface;
  // The part of 'surface' an infiller leaves to the brush's fallback infiller.
  ClipperLib::Paths fallback_surface;
  // Island nodes: per contour of 'surface', true for an outer contour.
  std::vector<bool> visible;
  std::vector<Ptr> children;
  // True: print 'paths' in their given order instead of reordering them.
  bool keepOrder = false;
  std::vector<Path::Ptr> paths;
  // Empty, or one record per path of 'paths'.
  std::vector<DependencyRecord> dependencies;

  // Empties 'root': every node of its tree loses its children, node by node
  // with an explicit stack, so that deep trees (region splits nest once per
  // shell) never recurse in the destructors. The tree must be held by 'root'
  // alone.
  static void releaseTree(Ptr &root);
};

// Helpers of the toolpath tree tests: a processor over the toolpath fixture,
// ready for one layer (middle height, tolerance, shells per brush), nodes
// holding a region, and queries over a tree. Grid 0.001 mm, nozzle 0.4 mm, so
// one extrusion width W is 400 units.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <clipper.hpp>

#include "PathTools.h"
#include "PathType.h"
#include "ToolpathTestSupport.h"

namespace toolpath_tree_test {

using toolpath_test::rect;

constexpr int W = 400;

class Fixture : public toolpath_test::Fixture
{
public:
  explicit Fixture(const char *name) : toolpath_test::Fixture(name)
  {
    m_Processor = processor();
    m_Processor->m_Tolerance = 1.414;
    m_Processor->m_ZMiddle = 0.1;
  }

  // The tree of one layer over 'contours', with 'shells' shells per brush.
  ToolpathNode::Ptr tree(int layer, const SliceRegions &contours, float shells,
                         const ToolpathProcessingState::BrushRegions &covers = {},
                         const ToolpathProcessingState::BrushRegions &ironing = {},
                         const ClipperLib::Paths &support = {})
  {
    for (const auto &entry : contours) {
      m_Processor->m_NumShellsPerBrush[entry.first] = shells;
    }
    return m_Processor->computeToolpaths(layer, contours, covers, ironing, support);
  }

  // A node of brush 0 and extruder 0 standing for 'surface'.
  static ToolpathNode::Ptr node(const ClipperLib::Paths &surface, uint32_t type = PathType::e_Infill)
  {
    ToolpathNode::Ptr n(new ToolpathNode);
    n->type = type;
    n->brush = 0;
    n->extruder = 0;
    n->index = 1;
    n->surface = surface;
    return n;
  }

  std::unique_ptr<ToolpathProcessor> m_Processor;
};

// The children of 'node' whose type is exactly 'type'.
inline std::vector<ToolpathNode::Ptr> childrenOfType(const ToolpathNode::Ptr &node, uint32_t type)
{
  std::vector<ToolpathNode::Ptr> out;
  for (const ToolpathNode::Ptr &child : node->children) {
    if (child->type == type) {
      out.push_back(child);
    }
  }
  return out;
}

// Every node of the tree below 'root' (root included) that 'keep' accepts.
inline std::vector<ToolpathNode::Ptr> findNodes(const ToolpathNode::Ptr &root,
                                                const std::function<bool(const ToolpathNode &)> &keep)
{
  std::vector<ToolpathNode::Ptr> out;
  std::vector<ToolpathNode::Ptr> pending = {root};
  while (!pending.empty()) {
    ToolpathNode::Ptr n = pending.back();
    pending.pop_back();
    if (keep(*n)) {
      out.push_back(n);
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      pending.push_back(*it);
    }
  }
  return out;
}

// Bounding box (min x, min y, max x, max y) of a path's outline.
inline v4i pathBox(const Path::Ptr &path)
{
  ClipperLib::Paths one;
  PathTools::appendContour(path->outline(), one);
  return PathTools::boundingBox(one);
}

} // namespace toolpath_tree_test

// ToolpathProcessor: the spiral mode decision of a layer (stage 12) and the
// outline of a layer tree it compares. Grid units.
#include "ToolpathProcessor.h"

#include <deque>

#include "MetricsFDM.h"
#include "PathTools.h"
#include "PathType.h"

// Gathers a layer's outline from its toolpath tree and decides whether the layer can be printed as
// a spiral. A layer qualifies when its tree holds exactly one perimeter and otherwise only
// travels, and when its region differs from the reference by no more than thin slivers, unless the
// setting forces it. The spiral stage passes a copy of the last outline as reference, because
// previousOutline is overwritten during the search.
void ToolpathProcessor::layerOutline(const ToolpathNode::Ptr &root, ClipperLib::Paths &outline, uint32_t excludedTypes)
{
  ClipperLib::Paths parts;
  if (!root.isNull()) {
    for (const ToolpathNode::Ptr &child : root->children) {
      parts.insert(parts.end(), child->surface.begin(), child->surface.end());
      for (const ToolpathNode::Ptr &grandChild : child->children) {
        parts.insert(parts.end(), grandChild->surface.begin(), grandChild->surface.end());
      }
    }
    for (const Path::Ptr &path : root->paths) {
      // A mask of 0, as the spiral stage passes, leaves no path out.
      if ((uint32_t(path->getType()) & excludedTypes) == 0) {
        PathTools::appendContour(path->outline(), parts);
      }
    }
  }
  PathTools::unionContours(parts, ClipperLib::Paths(), outline);
}

bool ToolpathProcessor::spiralizeLayer(int, const ClipperLib::Paths &reference, const ToolpathNode::Ptr &root,
                                       ClipperLib::Paths &previousOutline) const
{
  const MetricsFDM &metrics = *m_Metrics;
  if (!metrics.auto_spiralize || metrics.usesMicroMixingField() || root.isNull()) {
    return false;
  }
  // Exactly one perimeter and otherwise travels, breadth first.
  int32_t tool = -1;
  bool perimeterMet = false;
  std::deque<const ToolpathNode *> queue{root.raw()};
  while (!queue.empty()) {
    const ToolpathNode *node = queue.front();
    queue.pop_front();
    for (const Path::Ptr &path : node->paths) {
      const int32_t type = path->getType();
      if ((type & PathType::e_Perimeter) != 0) {
        if (perimeterMet) {
          return false;
        }
        perimeterMet = true;
        tool = path->getTool();
        // This stays written even if a later check returns false; the caller then replaces it with
        // the layer's full outline.
        previousOutline = node->surface;
      } else if ((type & PathType::e_Travel) == 0) {
        return false;
      }
    }
    for (const ToolpathNode::Ptr &child : node->children) {
      if (!child.isNull()) {
        queue.push_back(child.raw());
      }
    }
  }
  if (!perimeterMet || tool == -1) {
    return false;
  }
  // Forcing skips only the comparison of shapes; the single perimeter is still required.
  if (metrics.force_auto_spiralize) {
    return true;
  }
  const float w = extruderWidth(tool);
  ClipperLib::Paths grown;
  PathTools::differenceContours(previousOutline, reference, grown, ClipperLib::pftPositive);
  // The opening drops slivers too thin for the extrusion width, so slightly sloping walls still
  // pass.
  PathTools::openingOffset(grown, w, w, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  if (!grown.empty()) {
    return false;
  }
  // The reverse difference catches a layer that shrinks, which the first one leaves empty.
  ClipperLib::Paths shrunk;
  PathTools::differenceContours(reference, previousOutline, shrunk, ClipperLib::pftPositive);
  PathTools::openingOffset(shrunk, w, w, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  return shrunk.empty();
}

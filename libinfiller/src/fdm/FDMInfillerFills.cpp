/*
 * Carries outline groups into toolpath nodes in three ways: tours in one child per group, tours of
 * all groups in the given node, or the polylines unchanged with optional flows. The tour variants
 * go through buildTours and then planPaths, while the attribute variant builds its paths directly.
 * fillGeneratedAsChildren puts the density check and the generation in front of the first way.
 */
#include "FDMInfillerFills.h"

#include <string>

#include "Cadmo/Errors/Assert.h"
#include "CellularInfillPathPlanner.h"
#include "MetricsFDM.h"
#include "Path.h"
#include "PathType.h"

namespace FDMInfillerFills {

namespace {

// Appends the child to the node before returning it, so callers fill a child that is already
// attached. Brush, extruder and index are taken from the parent.
ToolpathNode::Ptr makeChild(const ToolpathNode::Ptr &node, const ClipperLib::Paths &region)
{
  ToolpathNode::Ptr child(new ToolpathNode);
  child->type = PathType::e_Infill;
  child->brush = node->brush;
  child->extruder = node->extruder;
  child->index = node->index;
  child->surface = region;
  node->children.push_back(child);
  return child;
}

} // namespace

bool isDenseInfill(const MetricsFDM &metrics, float z, int brush)
{
  // The setting is looked up per brush: brush 2 reads "infill_percentage_2". A missing setting
  // counts as not dense.
  const std::string name = "infill_percentage_" + std::to_string(brush);
  const EnumerableSettings::NfoPtr setting = metrics.findSettingData(name);
  if (setting.isNull()) {
    return false;
  }
  if (setting->isField()) {
    return false;
  }
  // A plain setting answers its value at any height.
  return EnumerableSettings::valueAtHeight(double(z), setting) > 95.0;
}

const MetricsFDM &requireFDMMetrics(const MetricsAM *metrics)
{
  // A dynamic_cast of a null pointer gives null, so the one assertion below covers both missing
  // metrics and metrics of another kind.
  const auto *mfdm = dynamic_cast<const MetricsFDM *>(metrics);
  CADMO_ASSERT(mfdm != nullptr);
  return *mfdm;
}

bool fillGeneratedAsChildren(Infiller &infiller, const MetricsAM *metrics, unsigned slice, float z,
                             double thickness, int brush, const ToolpathNode::Ptr &node,
                             const ClipperLib::Paths *surfaces)
{
  const MetricsFDM &mfdm = requireFDMMetrics(metrics);
  CADMO_ASSERT(node.get() != nullptr && surfaces != nullptr);
  // Checked before generating, so a dense layer costs no generation and leaves the node untouched.
  if (isDenseInfill(mfdm, z, brush)) {
    return false;
  }
  Infiller::OutlineGroups groups;
  if (!infiller.generate(slice, z, thickness, brush, *surfaces, groups)) {
    return false;
  }
  // Children are added only after generate has succeeded, so a false answer never leaves a partly
  // filled node.
  fillGroupsAsChildren(mfdm, groups, int(slice), thickness, brush, node, *surfaces);
  return true;
}

void fillGroupsAsChildren(const MetricsFDM &metrics, const Infiller::OutlineGroups &groups, int layer,
                          double thickness, int brush, const ToolpathNode::Ptr &node, const ClipperLib::Paths &region)
{
  for (const ClipperLib::Paths &group : groups) {
    // Made even for an empty group, so the new children match the groups one to one.
    const ToolpathNode::Ptr child = makeChild(node, region);
    CellularInfillPathPlanner::Tours tours;
    CellularInfillPathPlanner::buildTours(group, tours);
    // The empty clip tells planPaths to use the tours uncut; the region is recorded only as the
    // child's surface.
    CellularInfillPathPlanner::planPaths(tours, metrics, layer, thickness, child, brush, ClipperLib::Paths());
  }
}

void fillGroupsIntoNode(const MetricsFDM &metrics, const Infiller::OutlineGroups &groups, int layer,
                        double thickness, int brush, const ToolpathNode::Ptr &node, const ClipperLib::Paths &clip)
{
  CellularInfillPathPlanner::Tours tours;
  for (const ClipperLib::Paths &group : groups) {
    // Each call indexes its own group's end points and appends to 'tours', so paths of different
    // groups are never joined even where they share a point.
    CellularInfillPathPlanner::buildTours(group, tours);
  }
  CellularInfillPathPlanner::planPaths(tours, metrics, layer, thickness, node, brush, clip);
}

void fillGroupsWithAttributes(const MetricsFDM &metrics, const Infiller::OutlineGroups &groups,
                              const Infiller::VertexAttributes &attributes, int brush,
                              const ToolpathNode::Ptr &node, const ClipperLib::Paths &region)
{
  CADMO_ASSERT(brush >= 0 && size_t(brush) < metrics.brushes.size());
  const BrushSettingsFDM &rec = metrics.brushes[size_t(brush)];
  for (size_t g = 0; g < groups.size(); ++g) {
    const ToolpathNode::Ptr child = makeChild(node, region);
    child->keepOrder = false;
    for (size_t i = 0; i < groups[g].size(); ++i) {
      const ClipperLib::Path &path = groups[g][i];
      if (path.size() < 2) {
        continue;
      }
      std::vector<v2i> outline;
      outline.reserve(path.size());
      for (const ClipperLib::IntPoint &p : path) {
        outline.push_back(v2i(int32_t(p.X), int32_t(p.Y)));
      }
      Path::Ptr out(new Path(outline, PathType::e_Infill, rec.infill_extruder, 0, false, rec.flow_multiplier,
                             rec.speed_multiplier));
      // Flows are per vertex, so they are used only when their count equals the path's points. A
      // path of 5 points with 4 flows keeps the flow its constructor gave it.
      if (g < attributes.size() && i < attributes[g].size() && attributes[g][i].size() == path.size()) {
        out->flow() = attributes[g][i];
      }
      child->paths.push_back(out);
    }
  }
}

} // namespace FDMInfillerFills

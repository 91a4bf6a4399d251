// The fills that the FDM infiller wrappers share: the dense-infill check and
// the ways an infiller's outline groups become infill paths of a toolpath
// node (integer units of "xy_mm_per_int" mm; heights in mm).
#pragma once

#include <clipper.hpp>

#include "Infiller.h"
#include "ToolpathNode.h"

class MetricsFDM;

namespace FDMInfillerFills {

// True when the brush's "infill_percentage_" is above 95 % at height z (its
// value at z when it has per-layer values); never for a painted field.
bool isDenseInfill(const MetricsFDM &metrics, float z, int brush);

// The metrics of an infiller's settings holder as FDM settings; an internal
// error when they are missing or not FDM settings.
const MetricsFDM &requireFDMMetrics(const MetricsAM *metrics);

// The fill of the generating kinds (cellular, custom, hierarchical): false
// for dense infill or when the infiller's generate answers false (its groups
// dropped); else one child per group as fillGroupsAsChildren, and true.
bool fillGeneratedAsChildren(Infiller &infiller, const MetricsAM *metrics, unsigned slice, float z,
                             double thickness, int brush, const ToolpathNode::Ptr &node,
                             const ClipperLib::Paths *surfaces);

// One e_Infill child of 'node' per group, in group order, with the region as
// surface, each filled with the tours of its group (no clipping).
void fillGroupsAsChildren(const MetricsFDM &metrics, const Infiller::OutlineGroups &groups, int layer,
                          double thickness, int brush, const ToolpathNode::Ptr &node, const ClipperLib::Paths &region);

// The tours of all groups, in group order, planned into 'node' itself,
// clipped by 'clip' when it is not empty.
void fillGroupsIntoNode(const MetricsFDM &metrics, const Infiller::OutlineGroups &groups, int layer,
                        double thickness, int brush, const ToolpathNode::Ptr &node, const ClipperLib::Paths &clip);

// One child per group as fillGroupsAsChildren, whose paths are the group's
// polylines as they are (no tours), with per-vertex flows from 'attributes'
// when given; polylines of fewer than two points are dropped.
void fillGroupsWithAttributes(const MetricsFDM &metrics, const Infiller::OutlineGroups &groups,
                              const Infiller::VertexAttributes &attributes, int brush,
                              const ToolpathNode::Ptr &node, const ClipperLib::Paths &region);

} // namespace FDMInfillerFills

// OverhangDetectorFDM: finds the points of a print that a support structure
// must hold up, from the paths of every slice and the area each slice rests
// on. Slice coordinates in integer units of "xy_mm_per_int" mm; lengths of
// the settings, the tolerance and the clearance in mm. One detector serves one
// detection.
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "OverhangPoint.h"
#include "PathToolsAreaIndex.h"
#include "ToolpathNode.h"

class EnumerableSettings;
class SlicingPlan;

class OverhangDetectorFDM
{
public:
  // 'unit': mm per slice unit; 'origin': the mm position of slice point
  // (0, 0) in the model's frame (two floats); 'settings' are borrowed.
  OverhangDetectorFDM(float unit, const float *origin, const EnumerableSettings *settings);

  // Appends to 'out' the points of the slices' paths that hang in the air,
  // ordered by slice and thinned to "support_spacing_min_mm". 'slices' holds
  // one tree per slice, 'surfaces' one area per slice: the support surfaces
  // (external mode) or the inner support surfaces (internal mode: slice i
  // rests on the surface of slice i - 1).
  void detectOverhangs(const std::vector<ToolpathNode::Ptr> &slices, const std::vector<ClipperLib::Paths> &surfaces,
                       const SlicingPlan &plan, std::vector<OverhangPoint> &out, bool internal);

  // ---- the steps of a detection ----
  using Area = PathTools::AreaIndex;

  // The candidates of the paths of 'node' and of its subtree (node first,
  // then each child in order) in slice s, over the resting area and the same
  // area shrunk by half a nozzle width.
  void collectSliceOverhangs(int s, const ToolpathNode::Ptr &node, const Area &resting, const Area &shrunk,
                             bool internal, std::vector<OverhangPoint> &candidates) const;
  // Marks the vertices that cut the unsupported runs of one outline into
  // short, nearly straight bridges (required, and supported).
  void splitUnsupportedSpans(const std::vector<v2i> &outline, bool closed, std::vector<uint8_t> &supported,
                             std::vector<uint8_t> &required) const;
  // One unsupported run between the supported vertices left and right
  // (indices modulo the vertex count, right > left).
  void refineSpan(const std::vector<v2i> &outline, int left, int right, std::vector<uint8_t> &supported,
                  std::vector<uint8_t> &required) const;
  // The unit tangent at vertex k; (0, 0) when it cannot be told.
  static v2f outlineTangent(const std::vector<v2i> &outline, bool closed, int k);
  // Appends to 'out' the candidates (sorted by slice) that lie at least the
  // minimum spacing from the points kept before them.
  void thinOut(const std::vector<OverhangPoint> &candidates, const SlicingPlan &plan,
               std::vector<OverhangPoint> &out) const;
  // Clears the required flag of the points of out[first ...] that lie in a
  // painted no-support zone.
  void applyInterdictionField(const SlicingPlan &plan, std::vector<OverhangPoint> &out, size_t first) const;
  // The free height under each point of out[first ...] (external mode).
  void filterByHeight(std::vector<OverhangPoint> &out, size_t first, const std::vector<ClipperLib::Paths> &surfaces,
                      const SlicingPlan &plan) const;

  // mm: how far an unsupported run may leave the line between its ends.
  float m_Tolerance = 1.0f;
  float m_Unit;
  float m_Origin[2];
  const EnumerableSettings *m_Settings;
  // mm; set by detectOverhangs from "support_max_bridge_len_mm".
  float m_MaxBridgeLength = 10.0f;

private:
  // The support extruder's nozzle diameter in mm.
  float supportNozzleMM() const;
};

// ToolpathProcessingState: the record of one toolpath run, made by
// ToolpathProcessor::setup and handed to every step: the stage and layer being
// worked on and what the stages hand to each other, per layer. Regions in
// integer units of "xy_mm_per_int" mm; heights in mm; times in milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/System/Time.h"

#include "CurrentPos.h"
#include "MatterRegion.h"
#include "PrintBed.h"
#include "SliceRegions.h"
#include "ToolpathNode.h"

class SlicingPlan;

class MetricsFDM;

// Whether a routed travel retracts: (metrics, layer, z of the layer's middle
// in mm, the routed travel, whether it was blocked, the state of the path
// printed after it, its destination, the type of the path printed before it).
using RetractRule = std::function<bool(const MetricsFDM *, int, double, const std::vector<v2i> &, bool,
                                       const CurrentPos &, const v2i &, int32_t)>;

// A travel the ordering of a layer routes once the whole layer is placed:
// it replaces the placeholder path at 'index' of the layer.
struct TravelRequest
{
  int32_t layer = 0;
  double z = 0.0;
  CurrentPos from;
  v2i to = v2i(0, 0);
  int32_t type = 0;
  int32_t tool = -1;
  RetractRule rule;
  int32_t index = 0;
};

struct ToolpathProcessingState
{
  using BrushRegions = std::map<int32_t, ClipperLib::Paths>;
  using Box3 = Cadmo::Geometry::AAB<3, float>;

  // The stages in their numbers; e_Done ends the run.
  enum Stage : uint32_t
  {
    e_Ironing = 0,
    e_ThinFeatures = 1,
    e_Covers = 2,
    e_SupportSurfaces = 3,
    e_TopCovers = 4,
    e_Toolpaths = 5,
    e_Cavity = 6,
    e_InnerSupportSurfaces = 7,
    e_ExternalSupports = 8,
    e_InternalSupports = 9,
    e_Shield = 10,
    e_Brim = 11,
    e_Spiralize = 12,
    e_Ordering = 13,
    e_Raft = 14,
    e_ScarfJoints = 15,
    e_Finalizing = 16,
    e_Done = 17,
  };

  // The timed stages, in the order of the timing report.
  enum Timing
  {
    e_TimeThinFeatures = 0,
    e_TimeCovers,
    e_TimeSupportSurfaces,
    e_TimeTopCovers,
    e_TimeShield,
    e_TimeToolpaths,
    e_TimeOrdering,
    e_NumTimings
  };

  // The run's plan and slices, not owned (the thin-features stage changes
  // the slices in place).
  const SlicingPlan *plan = nullptr;
  std::vector<SliceRegions> *slices = nullptr;

  // Per layer (n elements each). (A layer's covers are made with its tree
  // and go with it: they are not kept here.)
  std::vector<BrushRegions> ironingSurfaces;
  std::vector<ClipperLib::Paths> supportSurfaces;
  std::vector<ClipperLib::Paths> innerSupportSurfaces;
  std::vector<ClipperLib::Paths> topCovers;
  std::vector<ToolpathNode::Ptr> roots;
  // Made by the spiralize stage; empty until then.
  std::vector<bool> spiralFlags;

  // Carried from layer to layer by the ordering stage (top down).
  CurrentPos currentPos;
  // The seams (vertex 0 of every island perimeter) of the layer ordered last.
  std::vector<v2i> _zippers;

  // Integer contour box: min x, min y, max x, max y.
  int32_t contourBox[4] = {0, 0, 0, 0};
  std::set<int32_t> extruders;
  v2f origin = v2f(0.0f, 0.0f);
  Box3 tightBox;
  Box3 processingBox;

  // The bed the print is written on, in path units (unknown when the run
  // may leave it).
  PrintBed bed;
  // Where the tower stands, once the shield stage has placed it; before, the
  // tower takes its usual place beside the contour box.
  bool towerPlaced = false;
  v2i towerCentre = v2i(0, 0);

  bool towerStartedAbove = false;
  // Set by the first step, which makes the first layer's footprint
  // (ToolpathProcessor::m_Footprint) before its own work.
  bool footprintMade = false;
  // Set once the external supports' first layer is known (their output for
  // slice 0 near the bed's limits, or their paths grafted up to the first
  // layer with content), before their other layers are cut and before the
  // stages that order, join and finish the layers: the footprint then holds
  // the supports' first layer and the brim round it with the parts'.
  bool supportsFootprintMade = false;
  std::vector<TravelRequest> travelRequests;
  // With external supports, kept by the ordering stage (top down): the
  // slices above layer supportAreaLayer united, the area the supports of that
  // layer stand under (-1 while none is kept).
  ClipperLib::Paths supportArea;
  int32_t supportAreaLayer = -1;
  // The printed matter of the layer ordered last (top down), for the travels.
  MatterRegion::Kept matterKept;

  uint32_t stage = e_Ironing;
  uint32_t layer = 0;
  int32_t num_slices = 0;
  // The support stage's phase: 0 to set up, 1 building the structure, 2
  // grafting its paths, slice supportSlice next (from the bottom), which
  // took supportPathsMs milliseconds so far.
  uint8_t supportsReady = 0;
  int32_t supportSlice = 0;
  int64_t supportPathsMs = 0;
  // The external structure's output for slice 0 (areas, lines), made ahead
  // of the slice's paths for the footprint, while supportFirstPending.
  ClipperLib::Paths supportFirstAreas;
  ClipperLib::Paths supportFirstLines;
  bool supportFirstPending = false;

  // The outline of the last layer that was not spiralized.
  ClipperLib::Paths previousOutline;
  // The shield region of the first layer.
  ClipperLib::Paths shieldBase;

  // The durations of the timed stages (0 for one that did not end), and
  // their start times.
  Cadmo::System::t_time times[e_NumTimings] = {0, 0, 0, 0, 0, 0, 0};
  Cadmo::System::t_time starts[e_NumTimings] = {0, 0, 0, 0, 0, 0, 0};
};

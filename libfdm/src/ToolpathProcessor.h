// ToolpathProcessor: builds each layer's toolpaths stage by stage from the
// slice regions of a print (integer units of "xy_mm_per_int" mm from the
// processing-box corner; heights in mm). A run is: construct, setup, step
// until done, printTimings, then take m_OutputLayers and m_ContourBox.
// Also the checks of the FDM settings that run before a slicing run starts.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "Cavity.h"
#include "CurrentPos.h"
#include "EntryBox.h"
#include "ILayerPostProcessor.h"
#include "Layer.h"
#include "PathToolsDisc.h"
#include "ScenePart.h"
#include "SliceRegions.h"
#include "SupportStructure.h"
#include "ToolpathNode.h"
#include "ToolpathProcessingState.h"
#include "TravelObstacles.h"

namespace PathTools {
class InsideTest;
}
namespace ThinWallNetwork {
struct Stroke;
struct Parts;
} // namespace ThinWallNetwork
template <class Result>
class ThinWallCache;

class EnumerableSettings;
class FDMInfiller;
struct ParameterNfo;
class Infiller;
class MetricsFDM;
class SlicingPlan;
namespace KorvanInterface {
class IPath;
class IPostProcessingPlugin;
}

class ToolpathProcessor
{
public:
  using InfillerPtr = Cadmo::Memory::Pointer::AutoPtr<Infiller>;
  using Box3 = Cadmo::Geometry::AAB<3, float>;
  // An infiller and its FDMInfiller face (the same object): the creator
  // makes the cross cast, so that this library needs no infiller code.
  struct CreatedInfiller
  {
    InfillerPtr infiller;
    FDMInfiller *fdm = nullptr;
  };
  // Makes the infiller of an infill type for a brush; 'isField' tells that
  // the brush's density comes from a painted field. An empty result makes no
  // infiller for the brush; a non-empty one must have its FDMInfiller face.
  using InfillerCreator =
      std::function<CreatedInfiller(MetricsFDM &metrics, int32_t infillType, bool isField, int32_t brush)>;

  ToolpathProcessor(MetricsFDM *metrics, SupportStructure::Ptr externalSupports, SupportStructure::Ptr internalSupports,
                    Cavity::Ptr cavity);
  ~ToolpathProcessor();
  ToolpathProcessor(const ToolpathProcessor &) = delete;
  ToolpathProcessor &operator=(const ToolpathProcessor &) = delete;

  // The creation of infillers, installed by the library that holds them (none
  // installed: no brush gets an infiller). Returns the previous one.
  static InfillerCreator setInfillerCreator(InfillerCreator creator);
  // The infiller of an infill type: built-in kinds, folder infillers, then
  // plugin infillers; 'isField' tells that the brush's density comes from a
  // painted field. A Fatal names a type whose infiller is not available.
  // Defined with the infillers (library infiller_fdm), which installs it as
  // the creation of infillers.
  // 'plan' is the run's slicing plan (the orientation-field infiller follows
  // a curved one), null outside a run.
  static CreatedInfiller createInfiller(MetricsFDM &metrics, int32_t infillType, bool isField,
                                        const SlicingPlan *plan = nullptr);
  // The slicing plan of the infiller being created by prepareInfiller; null
  // outside that call (this thread only).
  static const SlicingPlan *planOfInfillers();

  // ---- set-up and stage machine ----
  // The parts of a scene of two parts or more, given before setup: the infill
  // of each part is then laid as a run of that part alone lays it, by the
  // kinds whose pattern starts at the frame's origin (the others, and every
  // brush when none is given, fill in the run's frame).
  void setSceneParts(std::vector<ScenePart> parts) { m_SceneParts = std::move(parts); }
  // A part's frame in grid units of the run's frame: the corner of a run of
  // the part alone ('anchor') and the part's box grown by a margin.
  struct PartFrame
  {
    int64_t anchor[2] = {0, 0};
    int64_t box[4] = {0, 0, 0, 0}; // min x, min y, max x, max y
  };
  // Prepares the run over 'slices' (one entry per slice of 'plan'; kept by
  // reference, and changed in place by the contour offsets). The state record
  // is the caller's until printTimings.
  ToolpathProcessingState *setup(std::vector<SliceRegions> &slices, const Box3 &processingBox, const Box3 &tightBox,
                                 const SlicingPlan &plan);
  // One unit of work of the current stage; true once the run is done. A Fatal
  // of a stage is recorded (m_HasError, m_ErrorMessage) and rethrown; every
  // later call throws it again.
  bool step(ToolpathProcessingState &state);
  static int numStages() { return 17; }
  static uint32_t currentStage(const ToolpathProcessingState &state) { return state.stage; }
  // The stage's name ("" for a number past "done").
  static std::string stageName(const ToolpathProcessingState &state);
  static std::string stageName(uint32_t stage);
  float progress(const ToolpathProcessingState &state) const;
  // The threads of the per-layer stages: 0 for one per processor the process
  // may run on, 1 for the caller's thread alone. The layers come out the same
  // whatever the number: work that depends on other layers, the infillers and
  // the cavity maker stay on the caller's thread, in layer order.
  void setThreads(unsigned threads) { m_Threads = threads; }
  unsigned threads() const { return m_Threads; }
  // The stage times on standard output, then the release of the infillers
  // (main ones, then fallback ones, ascending brush), the layer trees and the
  // state record; 'state' becomes null.
  void printTimings(ToolpathProcessingState *&state);

  // Finds the overhang points of the printed paths for a support structure:
  // (mm per grid unit, grid origin in mm (two floats), the settings, the
  // layer roots, one surface set per layer, the plan, the list the points are
  // appended to, internal mode).
  using OverhangDetection =
      std::function<void(float unit, const float *origin, const EnumerableSettings *settings,
                         const std::vector<ToolpathNode::Ptr> &roots, const std::vector<ClipperLib::Paths> &surfaces,
                         const SlicingPlan &plan, std::vector<OverhangPoint> &out, bool internal)>;
  // Replaces the detection the support stages use (the default runs an
  // OverhangDetectorFDM); an empty one restores the default. Returns the
  // previous one.
  static OverhangDetection setOverhangDetection(OverhangDetection detection);

  // ---- stage work ----
  // Stage 1: grows the parts of every brush's contours that are too thin for
  // the nozzle (in place).
  void thickenThinFeatures(SliceRegions &slice) const;
  // Appends to 'additions' the thickened thin parts of one island (an outer
  // contour with its holes) of 'brush'.
  void thickenThinIsland(const ClipperLib::Paths &island, ClipperLib::Paths &additions, int32_t brush) const;
  // Stage 6, second pass: the cavity walls, line sets and fill of slice i
  // grafted into the layer's tree.
  void emitCavitySlice(ToolpathProcessingState &state, int i);
  // Stages 8 and 9, set-up: the overhang points handed to 'structure' and its
  // setup call.
  void setupSupports(ToolpathProcessingState &state, SupportStructure &structure);
  // Stages 8 and 9, emission: the support paths of every slice grafted into
  // the layers' trees.
  void emitSupports(ToolpathProcessingState &state, SupportStructure &structure);
  // The support paths of slice j grafted into its layer's tree (the stages
  // graft them one slice a step, from the bottom).
  void emitSupportSlice(ToolpathProcessingState &state, SupportStructure &structure, int j);
  // The parts' contours of slice j, all brushes'.
  static ClipperLib::Paths partContours(const ToolpathProcessingState &state, int j);
  // The structure's output for a slice kept off the part (the slice's
  // 'contours', partContours) and cut to the bed.
  void cutSupportOutput(ToolpathProcessingState &state, bool inner, const ClipperLib::Paths &contours,
                        ClipperLib::Paths &areas, ClipperLib::Paths &lines) const;
  // The support node of slice j's cut output (null when there is none).
  ToolpathNode::Ptr supportNode(int j, const ClipperLib::Paths &areas, const ClipperLib::Paths &lines) const;
  // Whether the external supports' paths are grafted up to the first layer
  // with content: what supportsFootprint reads is then final.
  bool supportsFirstLayerLaid(const ToolpathProcessingState &state) const;
  // Stage 0: the ironing region of every brush of slice 'layer'.
  void computeIroningSurfaces(const SlicingPlan &plan, int layer, const std::vector<SliceRegions> &slices,
                              std::map<int32_t, ClipperLib::Paths> &ironing) const;
  // The cover region of every brush of slice 'layer' (made by the toolpaths
  // stage, layer by layer, just before the layer's tree).
  void computeCovers(const SlicingPlan &plan, int layer, const std::vector<SliceRegions> &slices,
                     std::map<int32_t, ClipperLib::Paths> &covers) const;
  // Stage 4: per slice the visible top surfaces of all brushes.
  void computeTopCovers(const std::vector<SliceRegions> &slices, std::vector<ClipperLib::Paths> &topCovers) const;
  // Stage 3: per slice the solid part of the slice below it can rest on.
  void computeSupportSurfaces(const std::vector<SliceRegions> &slices,
                              std::vector<ClipperLib::Paths> &surfaces) const;
  // Stage 7: per layer the area covered by the paths of its tree.
  void computeInnerSupportSurfaces(const std::vector<ToolpathNode::Ptr> &roots,
                                   std::vector<ClipperLib::Paths> &surfaces) const;
  // The bands of every path of the tree below 'node' (node first, then its
  // children in order), walked with an explicit stack.
  void collectPathFootprints(const ToolpathNode::Ptr &node, ClipperLib::Paths &footprints) const;
  // Stage 12: whether 'root' is printed as a spiral; may replace
  // 'previousOutline' by the region of the single perimeter.
  bool spiralizeLayer(int layer, const ClipperLib::Paths &reference, const ToolpathNode::Ptr &root,
                      ClipperLib::Paths &previousOutline) const;
  // The union of the surfaces of the root's children and grandchildren and of
  // the root's own paths whose type has none of 'excludedTypes'.
  static void layerOutline(const ToolpathNode::Ptr &root, ClipperLib::Paths &outline, uint32_t excludedTypes);

  // ---- stages 10, 11, 14: shield, brim and raft ----
  // Stage 10: the shield rings of every layer (two passes over the roots);
  // leaves the first layer's shield region in state.shieldBase.
  void buildShield(ToolpathProcessingState &state);
  // Stage 11: the brim rings on the lowest layer with content.
  void buildBrim(ToolpathProcessingState &state);
  // The tree of the first layer with content (the brim's layer), or null.
  static ToolpathNode::Ptr firstLayerWithContent(const ToolpathProcessingState &state);
  // The brim's first ring around 'outline' (the first layer's), its contours
  // 'width' apart growing outwards ring by ring with nextBrimRing.
  void brimBase(const ClipperLib::Paths &outline, ClipperLib::Paths &base) const;
  void nextBrimRing(ClipperLib::Paths &base, float width) const;
  // The brim's rings from 'base' outwards, as many as the setting asks
  // (within its range): 'lay' gets each contour of two points or more and
  // the same contour closed (its first point repeated).
  void forEachBrimRing(ClipperLib::Paths base, float width,
                       const std::function<void(const ClipperLib::Path &contour, const ClipperLib::Path &loop)> &lay)
      const;
  // The shield's region around one layer's 'regions' for lines 'width' wide.
  void shieldRegion(const ClipperLib::Paths &regions, float width, ClipperLib::Paths &region) const;
  // Made by the first step before its work: m_Footprint, and m_TowerNoRoom
  // for a tower placed by hand over the parts, their brim or a start-code
  // area.
  void firstLayerFootprint(ToolpathProcessingState &state);
  // Made once the external supports' paths are grafted up to the first
  // layer with content: m_Footprint becomes the supports' lines there and the
  // outermost ring of the brim or of the shield that will go round them and
  // the parts; with a raft, the raft's first layer printed under them.
  void supportsFootprint(ToolpathProcessingState &state);
  // The same round the layer tree 'root'. Not 'whole' (the tree holds the
  // supports near the bed's limits alone), false when the ring made there
  // may reach an area the whole brim or shield does not: then nothing is
  // made.
  bool supportsFootprint(ToolpathProcessingState &state, const ToolpathNode::Ptr &root, bool whole);
  // The shield's outermost ring on the first layer round 'outline' for
  // lines 'width' wide (its shield_num_contours and shield_brim_num_contours
  // rings), as contours along the ring's middle.
  void shieldFootprintRing(const ClipperLib::Paths &outline, float width, ClipperLib::Paths &ring) const;
  // supportsFootprint with a shield: its outermost first-layer ring round
  // the supports and the parts, added to m_Footprint.
  bool supportsShieldFootprint(ToolpathProcessingState &state, const ToolpathNode::Ptr &root, bool whole);
  // With a raft under the supports: the first raft layer printed under the
  // whole first layer 'root' and the brim the brim stage will lay round it,
  // the raft's regions made as the raft stage makes them. False (nothing
  // made) where the raft's regions depend on what is made later (a shield
  // or a tower).
  bool raftFootprint(ToolpathProcessingState &state, const ToolpathNode::Ptr &root);
  // The same from the tree 'root' of the supports near the bed's limits
  // alone, whose raft lies within the whole one's: that raft's region shrunk
  // by the lines' spacing, which the lines reach past on every side (what it
  // names past an edge, the raft reaches at least). False (nothing made)
  // when it reaches past no edge: the whole first layer then tells.
  bool raftFootprintAhead(ToolpathProcessingState &state, const ToolpathNode::Ptr &root);
  // The first layer round which the raft is made: 'root''s nodes and the
  // brim's loops as the brim stage lays them; false where the raft's regions
  // depend on what is made later (a shield or a tower).
  bool raftFirstLayer(const ToolpathProcessingState &state, const ToolpathNode::Ptr &root,
                      ClipperLib::Paths &outline) const;
  // The line spacing (mm) and flow of raft layer j, and the direction of its
  // lines (raftLines).
  void raftLayerLines(int j, float &spacing, float &flow, bool &direction) const;
  // With the parts on the first slice: the footprint made from the external
  // structure's output for slice 0 (state.supportFirstAreas and Lines) where
  // it comes near the bed's edges and areas, before that output is cut
  // whole; false when it was not made (the footprint then waits for the
  // slice's paths).
  bool supportsFootprintAhead(ToolpathProcessingState &state);
  // Stage 14: the raft layers appended below the part's layers.
  void buildRaft(ToolpathProcessingState &state);
  // The raft's regions under a first layer of outline 'firstLayer' (the
  // union of what it prints): each outer contour grown by the raft's margin,
  // one region each ('base' holds them all), the tower's left out.
  void raftRegions(const ClipperLib::Paths &firstLayer, std::vector<ClipperLib::Paths> &regions,
                   ClipperLib::Paths &base) const;
  // The paths of raft layer j (0 right under the part, "raft_layers" - 1 the
  // first printed) over 'regions': its lines and the joins between them.
  void raftLayerPaths(const std::vector<ClipperLib::Paths> &regions, int j, std::vector<Path::Ptr> &paths) const;
  // The serpentine raft lines over one region, clipped to it, as segments
  // (points read in pairs), sorted along the lines' normal. 'spacing' in mm.
  void raftLines(const ClipperLib::Paths &region, bool direction, float spacing, std::vector<v2i> &points) const;

  // ---- prime tower (grid units) ----
  // The usual centre of the tower of a print using 'extruders' with the
  // contour box 'box': beside its front-left corner, past the shield's room
  // (or the centre asked for by "tower_at_location").
  v2i towerCentre(const std::set<int32_t> &extruders, const int32_t box[4]) const;
  // A side of the tower ('mm' long) rounded up to the extruder step.
  int64_t towerSide(const std::set<int32_t> &extruders, float mm) const;
  // The room the shield's rings take beside the print.
  int64_t towerShieldRoom() const;
  // The four corners (x0, y0), (x0, y1), (x1, y1), (x1, y0) of the tower
  // centred at 'centre'; nothing without an extruder.
  void towerOutlineAt(const std::set<int32_t> &extruders, const v2i &centre, ClipperLib::Paths &outline) const;
  // The outline at the usual centre for the contour box 'box'.
  void towerOutline(const std::set<int32_t> &extruders, const int32_t box[4], ClipperLib::Paths &outline) const;
  // The outline where the run's tower stands (placed, else usual).
  void towerOutline(const ToolpathProcessingState &state, ClipperLib::Paths &outline) const;
  // Shield stage, first: where the tower stands. The usual place when it
  // fits: on the bed, its brim (and a part brim that wraps it) clear of the
  // start code's areas, the tower clear of the supports; else the free place
  // nearest to it, clear of the parts (with the shield's room), their
  // supports and the areas. With no free place, the usual one, and
  // m_TowerNoRoom tells why.
  void placeTower(ToolpathProcessingState &state);
  // The room the tower takes around its centre: its footprint's rectangle,
  // the room a part brim and a raft that wrap it keep around it, the
  // shield's room and half a line (the bands of the support lines).
  struct TowerRoom
  {
    PrintBed::Rect tower = {0, 0, 0, 0};
    int64_t wrap = 0;
    int64_t shield = 0;
    int64_t band = 0;
  };
  // False when the print makes no tower outline.
  bool towerRoom(const ToolpathProcessingState &state, TowerRoom &room) const;
  // The bands half a line to each side of the support paths (simplified
  // within 'tolerance' units first when it is above 0).
  ClipperLib::Paths supportBands(const std::vector<const Path *> &paths, float tolerance) const;
  // What the tower keeps clear of: the parts of every layer (each part's
  // holes filled unless 'partHoles'; the room between parts kept) and the
  // bands of the supports in 'roots', over all layers, grown by 'shield';
  // 'simplified' within half a millimetre and smoothed by one, for the
  // search.
  ClipperLib::Paths towerObstacles(const std::vector<SliceRegions> &slices, const std::vector<ToolpathNode::Ptr> &roots,
                                   int64_t shield, bool simplified, bool partHoles = false) const;
  // The centre nearest to 'from' where the tower keeps its room on the bed,
  // off the areas, clear of 'obstacles' and 'alsoFits' holds, 'margin' units
  // inside the free room; none when no such place is found.
  std::optional<v2i> nearestTowerPlace(const ToolpathProcessingState &state, const TowerRoom &room,
                                       const ClipperLib::Paths &obstacles, const v2i &from, int64_t margin,
                                       const std::function<bool(const v2i &)> &alsoFits = {}) const;
  // "with its brim it needs A x B mm (its sides X x Y mm) clear of ...".
  std::string towerNeeds(const ToolpathProcessingState &state, const TowerRoom &room) const;
  // With "tower_at_location": what the tower asked for meets (a part, the
  // parts' brim, the supports when 'supports' and they are made, a start-code
  // area) and the free place nearest to it, as the bed check's cause; empty
  // when it stands clear (or the bed is not kept to).
  std::string towerAtLocationProblem(const ToolpathProcessingState &state, bool supports) const;
  // The tower centre for a location on the bed (machine mm from its
  // front-left corner, as the G-code's), the print's centre standing at the
  // bed's centre plus the part offsets.
  v2i towerLocation(const int32_t box[4], const v2f &location) const;
  // The lines of visit 'towerIndex' of layer 'layer': the closed outline with
  // one extruder, else a zigzag of lines spaced by the line width times the
  // extruder count.
  void towerLines(int layer, const ClipperLib::Paths &outline, int towerIndex, const std::set<int32_t> &extruders,
                  ClipperLib::Paths &lines) const;
  // The outline grown by its brim and one more width (miter joins): of
  // 'outline', or of the run's tower.
  void towerFootprint(const ClipperLib::Paths &outline, ClipperLib::Paths &footprint) const;
  void towerFootprint(const ToolpathProcessingState &state, ClipperLib::Paths &footprint) const;
  // The tower visit before group 'k' (extruder 'extruder') of a layer being
  // ordered: appends its paths to 'layer' and moves 'current' to their end.
  struct TowerVisits
  {
    int count = 0;      // visits placed on the layer
    int index = 0;      // index of the next visit
    bool brimDone = false;
  };
  void visitTower(ToolpathProcessingState &state, Layer &layer, int k, int32_t extruder, size_t uniqueExtruders,
                  const TravelObstacles &obstacles, TowerVisits &visits, CurrentPos &current) const;
  // The line width of the tower: the widest nozzle of extruder 0 and the used
  // extruders, rounded, at least 1.
  int32_t towerLineWidth(const std::set<int32_t> &extruders) const;

  // ---- seams (stage 13, before the ordering of a layer) ----
  // Fixes or frees the seam of every island perimeter of 'root'; 'zippers'
  // (empty on entry) receives each perimeter's vertex 0 afterwards.
  void placeSeams(int layer, bool spiral, const v2f &origin, double zBottom, const ToolpathNode::Ptr &root,
                  const std::vector<v2i> &zippersAbove, const ClipperLib::Paths &supportSurface,
                  std::vector<v2i> &zippers) const;
  // One perimeter: a painted seam (field, may be null), else its sharpest
  // corner, preferring supported ones (inside 'supported', asked through
  // 'supportedTest', made of it) and those near a seam above (within
  // 'nearLimit' units); e_FreeZipper when no corner stands out.
  static void chooseSeam(const ParameterNfo *field, float mmPerInt, const v2f &origin, double zBottom, Path &perimeter,
                         const std::vector<v2i> &zippersAbove, const ClipperLib::Paths &supported,
                         const PathTools::InsideTest &supportedTest, int64_t nearLimit);
  // A spiral layer's perimeter starts at the point closest to the first seam
  // above, inserted when it lies inside a segment.
  static void alignSpiralSeam(Path &perimeter, const std::vector<v2i> &zippersAbove);
  // A fixed seam moves to where a thin wall's line ends on the perimeter
  // (within 'reach' units of it), the joint nearest to the seam: the line
  // and the perimeter then start and end at one point. False when no joint
  // lies on it.
  static bool seamAtJoint(Path &perimeter, const std::vector<v2i> &joints, float reach);
  // A closed path starts at its point closest to t, inserted when it lies
  // inside a segment.
  static void startAt(Path &path, const v2f &t);
  // The index of the vertex at the path's point closest to t, inserted when
  // that point lies inside a segment.
  static int pointNearest(Path &path, const v2f &t);
  // The distance from t to the path's polyline.
  static float distanceTo(const Path &path, const v2f &t);

  // ---- stages 16 and 15: finalizing and scarf joints ----
  // Print order, tools, and the curved-slicing attributes of every vertex.
  void finalizeLayers(ToolpathProcessingState &state);
  // m_OutputLayers in print order: a layer of the part that would be printed
  // over an empty layer (one that lays no plastic: laysPlastic) would lie in
  // the air, so it is dropped, and with it every layer above (each would
  // stand on a dropped one); a warning names the first. The part's first
  // layers may lay nothing (a tip, a rounded bottom: the part comes down by
  // them) up to k_BottomLayersLost of them; a part whose first plastic lies
  // higher would be printed lower than modelled, so it is the same case, and
  // m_NothingStands then holds the refusal. Returns the number dropped.
  // 'firstSlice' is the slice of the part's bottom (the first that holds
  // contours); the layers are named from it.
  size_t dropFloatingLayers(int32_t firstSlice = 0);
  static constexpr int32_t k_BottomLayersLost = 2;
  // Set by dropFloatingLayers when it left nothing: why.
  std::string m_NothingStands;
  // The plastic a path lays on a layer 'thickness' mm thick (mm^3), as the
  // G-code writer feeds it: each segment's length times the flow of the
  // vertex it ends at and the path's flow multiplier, times its nozzle's
  // width and the thickness. A travel lays none.
  double fedVolume(const Path &path, double thickness) const;
  // Whether a layer lays plastic: more than k_LeastLaid dabs of its paths'
  // nozzles (a dab: a line as long as it is wide) in all, so that moves that
  // feed (almost) nothing do not count, while the narrowest pin laid (a disc
  // 0.9 of the line across holds 0.64 of a dab) does.
  bool laysPlastic(const Layer &layer) const;
  static constexpr double k_LeastLaid = 0.5;
  // Height offsets, flows and slopes of every vertex from a curved plan.
  void applyCurvedSlicing(const SlicingPlan &plan);
  // The seam of every closed perimeter (not on spiral layers) becomes a ramp.
  void addScarfJoints(ToolpathProcessingState &state);
  // The ramp of one closed path: 'layerNumber' from 1, 'length' in grid units.
  static void scarfPath(Path &path, int layerNumber, float length, double thickness);

  // ---- stage 5: shells, perimeters and the fills of inner regions ----
  // The toolpath tree of layer 'layer': a root, one group per extruder group,
  // the islands of every brush with their rings, split pieces and inner
  // region nodes, then the ironing nodes. Reads m_ZMiddle, m_NumShellsPerBrush
  // and the infillers prepared for the layer.
  ToolpathNode::Ptr computeToolpaths(int layer, const SliceRegions &contours,
                                     const ToolpathProcessingState::BrushRegions &covers,
                                     const ToolpathProcessingState::BrushRegions &ironing,
                                     const ClipperLib::Paths &supportSurface);
  // The key of a brush's extruder group: extruder + 64 for a support brush,
  // else extruder + 128 for a printed-first brush, else the extruder.
  static int32_t extruderGroupKey(int32_t extruder, bool isSupport, bool isPrintedFirst);
  // The islands of 'tree' larger than 25 mm^2 that can be bridged, each with
  // the angle (radians) of its longer principal axis.
  void findBridgeRegions(const ClipperLib::PolyNode &tree, std::vector<ClipperLib::Paths> &regions,
                         std::vector<float> &angles) const;
  // Covers of an island: zigzag lines or rings following the inner region f.
  void fillCovers(int layer, const ClipperLib::Paths &f, const ToolpathNode::Ptr &node, int32_t brush);
  // A strip too narrow for a line of its own (under k_ThinnestStrip widths
  // on average): its middle line's points and the strip's width at each
  // (grid units). The loops beside it cover it (widenLoopsBeside).
  struct Strip
  {
    std::vector<v2i> points;
    std::vector<double> widths;
    // Chords across a leftover (chordsAcross): each widens only the lines
    // straight beside it.
    bool across = false;
    // The share of its width the loops beside it lay (less than all of a
    // leftover just past a lone column's size).
    double share = 1.0;
  };
  static constexpr double k_ThinnestStrip = 0.4;
  // Solid fill of the node's surface (its fallback_surface with 'fallback'):
  // single paths along thin parts when enabled, zigzag lines for the rest.
  // The strips too narrow for a line are appended to 'strips' when given.
  void fillSolid(int layer, const ToolpathNode::Ptr &node, int32_t brush, bool asInfill, bool cover, bool fallback,
                 std::vector<Strip> *strips = nullptr);
  // The closed loops of 'paths' (perimeters and shells) that run beside a
  // strip (their centre line within half a width of its edge) are widened
  // over it, per vertex: each by half the strip's width there (times its
  // share), its centre line moved towards the strip by half of that, so that
  // its other side stays where it was; segments near a strip are split every
  // half width W.
  static void widenLoopsBeside(std::vector<Path::Ptr> &paths, const std::vector<Strip> &strips, double W);
  // The share (at most 'most') of the strips' widths with which
  // widenLoopsBeside widens the loops of 'paths' by 'area' (square grid
  // units), by no more with the default: chords across a short piece measure
  // it only roughly (those across a notch in it reach past its depth).
  static double shareWithin(const std::vector<Path::Ptr> &paths, const std::vector<Strip> &strips, double area,
                            double W, double most = 1.0);
  // The loops of 'paths' widened over the chords 'strips' across leftovers
  // of 'area' (square grid units, their shares given) to lay that area
  // times the shares and a part more (what their round ends leave of the
  // leftovers' sharp corners), at most twice what widenLoopsBeside makes of
  // them: how many of a loop's vertices fall straight beside a chord, and
  // how near its ends, is no measure of a leftover (it changes with a move
  // by a fraction of a unit or a quarter turn).
  static void widenLoopsOver(std::vector<Path::Ptr> &paths, std::vector<Strip> strips, double area, double W);
  // The band a line of a strip's widths covers: its segments, each as wide
  // as the strip at its wider end (rounded up to a twentieth of W, at most
  // ThinWallNetwork::k_WidestFlow widths); a closed strip's last point
  // joins its first.
  static void stripBand(const Strip &strip, bool closed, double W, ClipperLib::Paths &band);
  // The band the fed lines of 'paths' cover, each as wide as its flow says
  // (as stripBand lays them).
  static void linesBand(const std::vector<Path::Ptr> &paths, double W, ClipperLib::Paths &band);
  // The chords across a leftover between loops, as strips: from points a
  // quarter width W apart along its contours, inwards to its other side
  // (within 2.25 W), each chord's middle with its length; chords longer
  // than W are left out.
  static void chordsAcross(const ClipperLib::Paths &leftover, double W, std::vector<Strip> &strips);
  // What of the region 'open' neither the
  // lines ('filled', the band they cover) nor the strips cover, slivers
  // under a quarter width W left out, is handed on too, as chords across it
  // appended to 'strips'; pieces of it no larger than 'least' (square grid
  // units) are not. Returns the area of what is handed on (square grid
  // units).
  static double handLeftoverOn(const ClipperLib::Paths &open, ClipperLib::Paths filled, double W,
                               std::vector<Strip> &strips, double least = 0.0);
  // Parallel lines one extrusion width apart, turning by 90 degrees per layer.
  void fillZigzag(int layer, const ToolpathNode::Ptr &node, int32_t brush, bool asInfill, bool cover, bool fallback);
  // Gap nodes, solid filled, for what lies in 'outer' farther than 'width'
  // from 'inner' and from the open 'lines'. Their strips too narrow for a
  // line widen the node's loops beside them. Without 'lay', only that: the
  // gaps get no node and no line.
  // An island of one contour within k_ColumnWidths widths W both ways: a
  // column standing alone, its loops short.
  static constexpr double k_ColumnWidths = 10.0;
  static bool isLoneColumn(const ClipperLib::Paths &surface, double W);
  // Past k_ColumnWidths, over k_ColumnFade widths more, an island of one
  // contour is less and less of a column: how much of what a column's
  // loops are given (their gaps fed, what they leave laid) it gets, 1 for a
  // lone column down to 0 (a column's plastic does not jump at its bound).
  static constexpr double k_ColumnFade = 4.0;
  static double columnWeight(const ClipperLib::Paths &surface, double W);
  // Of an island of one contour, the share of what its cover's lines leave
  // open that its last ring lays: the cover of an island a little past a
  // column's size has few lines, and what they lay of it swings by a line
  // as they fall on it from layer to layer. None within a column's size
  // (its own rules lay its middle), all from k_ColumnWidths +
  // k_ColumnFade widths to k_CoverWidths, none again k_ColumnFade widths
  // further (lines enough to even out), by degrees between.
  static constexpr double k_CoverWidths = 18.0;
  static double smallCoverShare(const ClipperLib::Paths &surface, double W);
  // The closed loops of 'paths' from 'from' on, fed over the 'gap' (grid
  // units) the writer leaves unfed where each meets its start: their flow
  // lays their whole length's plastic.
  static void feedCycleGaps(std::vector<Path::Ptr> &paths, size_t from, double gap);
  // The closed loops of 'paths' from 'from' on (a ring) widened alike to lay
  // 'area' (square grid units) more, by half their width at most; with
  // 'perVertex', those widened per vertex over strips beside them too.
  static void widenRingOver(std::vector<Path::Ptr> &paths, size_t from, double area, double W, bool perVertex);
  // The plastic of 'paths' as an area (square grid units): each segment's
  // length times W, its path's flow multiplier and the mean flow of its ends.
  static double laidArea(const std::vector<Path::Ptr> &paths, double W);
  // The lines of 'paths' thinned alike to lay at most 'area' (square grid
  // units): lines that lap each other in a middle too small for them lay no
  // more than it holds.
  static void layAtMost(std::vector<Path::Ptr> &paths, double area, double W);
  // With 'handOn', what the ring leaves goes to the loops beside it even
  // where no strip is handed on (a lone column's loops); without it, only
  // what lies where gaps' lines end and, 'larger' of them (a share, 0-1),
  // pieces larger than a round corner's pocket (their area, widenLoopsOver).
  // With 'later', the strips are
  // also kept there for loops laid after the node's (the rings of the pieces
  // a region splits into). Returns what the loops lay over the pieces they
  // lay a share of (square grid units; 0 with 'larger' 0 or 1).
  double fillTinyGaps(int layer, const ClipperLib::Paths &outer, float width, const ClipperLib::Paths &inner,
                      const ClipperLib::Paths &lines, const ToolpathNode::Ptr &node, int32_t brush, bool cover,
                      bool lay = true, bool handOn = false, std::vector<Strip> *later = nullptr,
                      double larger = 1.0);
  // One variable-flow path along the middle of every strip of the region
  // narrower than four extrusion widths; returns what is left to fill. The
  // strips too narrow for a line go to 'strips' when given.
  ClipperLib::Paths fitSinglePaths(int layer, int32_t brush, const ToolpathNode::Ptr &node, bool cover, bool fallback,
                                   std::vector<Strip> *strips = nullptr);
  // The midline of a strip narrower than 2.25 extrusion widths: its points
  // (a closed one repeats its first), and the strip's average and largest
  // width in widths.
  struct Midline
  {
    std::vector<v2i> points;
    double average = 0.0;
    double widest = 0.0;
    bool closed = false;
    // Before simplification: every sample's point and the strip's width
    // there (grid units).
    Strip samples;
  };
  // The midlines of every strip of 'thin' whose walls face each other,
  // sampled every half width of the extruder's nozzle.
  void traceMidlines(const ClipperLib::Paths &thin, int32_t extruder, std::vector<Midline> &midlines) const;
  // The parts of a brush's contours too thin for two rings (lone walls, fins,
  // ribs, junctions, tapering ends, sharp tips) printed along their middle
  // lines, one connected network per part, each part in a node of its own
  // under 'group', with the brush's next contour identifiers. True when a
  // part was printed: 'rest' then holds the contours left for the rings
  // (otherwise they are 'regions' themselves and 'rest' is untouched).
  bool printThinParts(int layer, int32_t brush, const ClipperLib::Paths &regions, const ToolpathNode::Ptr &group,
                      int &nextId, ClipperLib::Paths &rest);
  // The path of one line of a thin part (W: the line width in grid units, fm
  // the flow multiplier): a ring of one width is a closed visible perimeter
  // with that flow, any other line an open gap-fill path whose segments each
  // get the mean of the widths at their ends, whichever way it is printed.
  // A small section's loop is a closed visible shell whose flow lays its
  // area over all of it but the gap the writer leaves where a loop meets its
  // start ('cycleGap', grid units). Null when it has no length.
  static Path::Ptr thinWallPath(const ThinWallNetwork::Stroke &stroke, double W, double fm, float speed,
                                int32_t extruder, int32_t regionId, bool counterClockwise, double cycleGap = 0.0);
  // The fills of infill, bridge and ironing nodes. fillBridge answers whether
  // it added bridge paths (a rejected bridge keeps its area in the infill).
  void fillInfill(int layer, const ToolpathNode::Ptr &node, int32_t brush);
  // The frames of m_SceneParts by brush, in the scene's order (setup).
  void setupPartFrames(const Box3 &processingBox);
  // fillLayer of 'infiller' over 'surfaces', each part's piece in its own
  // frame when the brush has part frames and the infiller starts its pattern
  // at the frame's origin; the paths made are moved back into the run's frame.
  bool fillInPartFrames(FDMInfiller *infiller, int layer, const ToolpathNode::Ptr &node, int32_t brush,
                        ClipperLib::Paths *surfaces);

  bool fillBridge(int layer, const ClipperLib::Paths &supportSurface, const ToolpathNode::Ptr &node, int32_t brush,
                  float angle);
  void fillIroning(int pass, const ToolpathNode::Ptr &node, int32_t brush, const ClipperLib::Paths &region);

  // ---- ordering of the paths of a layer (built in reverse print order) ----
  // The ordered copies of a subtree's paths that plugins may edit.
  using ExportList = std::vector<Cadmo::Memory::Pointer::AutoPtr<KorvanInterface::IPath>>;
  // Nearest-first ordering of a path list by groups (region id, priority),
  // from 'from'; the state at the end of the last path. Uses m_NearLimit.
  CurrentPos orderPaths(const MetricsFDM &metrics, bool allowReverse, int layer, std::vector<Path::Ptr> &paths,
                        const CurrentPos &from) const;
  // Walks the subtree of 'node' depth first (explicit stack): children of a
  // priority below the node's own, then the node's paths, then the others,
  // each next child the cheapest to reach. Appends copies of the ordered
  // paths to 'exported'; the state at the end.
  CurrentPos walkNode(const Layer &layer, bool spiral, const ToolpathNode::Ptr &node, const CurrentPos &current,
                      ExportList &exported) const;
  // Orders and exports the node's own paths only.
  CurrentPos orderNode(const Layer &layer, bool spiral, const ToolpathNode::Ptr &node, const CurrentPos &current,
                       ExportList &exported) const;
  // Index within 'children' (all of priority 'priority') of the child to walk
  // next: the cheapest to reach by its own paths (the first of equal ones),
  // else the first pathless one; -1 when none is left below 'limit'. 'boxes'
  // holds each child's EntryBox of its own paths: only the children that may
  // be cheapest are costed.
  int nextChild(const std::vector<ToolpathNode::Ptr> &children, const std::vector<EntryBox> &boxes,
                int32_t priority, const std::set<std::pair<int32_t, int>> &visited, int32_t limit,
                const CurrentPos &current) const;
  // True when neither the node nor any descendant holds a path.
  static bool hasNoPaths(const ToolpathNode::Ptr &node);

  // ---- travels (built in reverse print order) ----
  // The travel obstacles of a layer from its tree and its top covers.
  void buildObstacles(const ToolpathNode::Ptr &root, const ClipperLib::Paths &topCovers,
                      TravelObstacles &obstacles) const;
  // The layer's printed matter for the travels: the slice of the part united
  // with bands round the tree's support, brim, shield and raft paths; with
  // support paths, 'supportArea' (where the supports stand under the part)
  // joins what the hops between support pieces are measured by. 'kept', when
  // given, holds the matter of the layer ordered before, used again when it
  // is made of the same contours.
  void buildMatter(const ToolpathNode::Ptr &root, const SliceRegions &slice, TravelObstacles &obstacles,
                   const ClipperLib::Paths &supportArea = ClipperLib::Paths(),
                   MatterRegion::Kept *kept = nullptr) const;
  // Brings state.supportArea to layer L: the slices above L united, from the
  // layer above's when that one is kept, else afresh.
  void updateSupportArea(ToolpathProcessingState &state, int L) const;
  // The route of a travel from 'from' to 'to' around the obstacles (straight
  // when nothing is in the way); true when the straight move was blocked.
  bool findTravelPath(int layer, const v2i &from, const v2i &to, const TravelObstacles &obstacles,
                      std::vector<v2i> &travel) const;
  // Where a path is approached from: its first vertex, a point inside the
  // part next to a perimeter's seam, or a point just past a bridge's end.
  v2i entryPoint(const Path &path, bool spiral, const TravelObstacles &obstacles) const;
  // The point 'safety' mm inside the part from the seam of a closed
  // perimeter, moved towards the seam until it lies inside set 0.
  v2i inwardPoint(const Path &path, const TravelObstacles &obstacles, float safety) const;
  // Puts the exported paths into the layer, each with its approach travel:
  // near ones at once, others as requests with placeholders.
  CurrentPos insertPaths(const SlicingPlan &plan, Layer &layer, const CurrentPos &current, const ExportList &exported,
                         bool spiral, const TravelObstacles &obstacles, std::vector<TravelRequest> &requests) const;
  // Routes every request into its placeholder and empties the list.
  void resolveTravels(Layer &layer, const TravelObstacles &obstacles, std::vector<TravelRequest> &requests) const;
  // A layer's travel requests, with the obstacles they are routed around.
  struct LayerTravels
  {
    Layer *layer;
    const TravelObstacles *obstacles;
    std::vector<TravelRequest> *requests;
  };
  // Routes the requests of the layers, each into its placeholder, and
  // empties the lists: the same routes as layer by layer.
  void routeTravels(const std::vector<LayerTravels> &layers) const;
  // Keeps a layer's requests (taken from 'requests') and its obstacles to
  // be routed with those of the next layers ordered; routes what is kept
  // once enough layers wait (at once on one thread).
  void deferTravels(const Layer::Ptr &layer, std::shared_ptr<const TravelObstacles> obstacles,
                    std::vector<TravelRequest> &requests);
  // Routes every kept request.
  void routePendingTravels();
  Path::Ptr makeTravel(const TravelRequest &request, const TravelObstacles &obstacles) const;
  // Open fill paths of m_OutputLayers (in print order) shorter than their
  // nozzle's diameter that the nozzle reaches retracted become travels:
  // nothing is primed for a dab.
  void dropRetractedDabs();
  // Tool-less paths of m_OutputLayers (in print order) take the tool of the
  // path before them, else the print's first tool, else 0.
  void assignTools();
  // Fatal naming the plugin when its export list holds what the travel
  // insertion cannot take.
  void checkExported(const ExportList &exported, const std::string &plugin) const;
  // The ordering stage of one layer: its groups walked, handed to the layer
  // post-processors and given their travels (built in reverse print order).
  Layer::Ptr orderLayer(ToolpathProcessingState &state, int layer, bool spiral);
  // The (extruder, child index) groups of a layer in build order;
  // 'alternated' (optional) tells whether "alternate_brushes" left a group out.
  std::vector<std::pair<int32_t, int>> extruderOrder(const ToolpathNode::Ptr &root, int layer,
                                                     std::set<int32_t> &unique, bool *alternated = nullptr) const;

  // ---- checks of the settings before a run ----
  // With "enable_min_layer_time" on, switches on the shield (method 1, with
  // the shield parameters the minimum layer time needs) or the tower (method
  // 0) when it is off, with a warning on the error stream. Changes 'metrics'
  // in place; the result is always empty.
  static std::string adjustMinLayerTimeSettings(MetricsFDM &metrics);
  // The reason the settings cannot be combined with colour mixing driven by a
  // painted field; empty when they can, and always without colour mixing.
  static std::string checkColorMixingSettings(const MetricsFDM &metrics);
  // Why the run would lay nothing of what it prints, as a flow of 0 decides
  // it before any toolpath is made: a brush whose "flow_multiplier_<brush>"
  // (its plain or per-layer value at a slice's middle) is 0 on slices where
  // it has matter, a raft whose "raft_flow_multiplier" is 0, supports whose
  // "support_flow_multiplier" is 0 or a brush whose
  // "bridging_flow_multiplier_<brush>" is 0 (bridges on) under a part with
  // overhangs (a region of a slice, wider than a line, over nothing of the
  // slice below). Names the setting, the brush and the heights (mm); empty
  // when every flow lays plastic.
  std::string zeroFlowRefusal(const ToolpathProcessingState &state) const;

  // ---- members ----
  MetricsFDM *m_Metrics;
  // External (bridges or wings), then internal (ribs); either may be empty.
  SupportStructure::Ptr m_Supports[2];
  int32_t m_SupportExtruder = 0;
  Cavity::Ptr m_Cavity;
  bool m_HasError = false;
  std::string m_ErrorMessage;
  std::vector<Layer::Ptr> m_OutputLayers;
  // Ordered layers whose travels wait to be routed (deferTravels).
  struct PendingTravels
  {
    Layer::Ptr layer;
    std::shared_ptr<const TravelObstacles> obstacles;
    std::vector<TravelRequest> requests;
  };
  std::vector<PendingTravels> m_PendingTravels;
  // The warnings of the finalizing stage for the user, each once (none
  // printed here: the run tells them): thin walls left out
  // (m_ThinWallsLeftOut), then the layers dropFloatingLayers leaves out and
  // why.
  std::vector<std::string> m_Warnings;
  // Walls narrower than the narrowest printed width that the layers leave out
  // (thin features not thickened): their narrowest and widest width in
  // millimetres and the layers they are on, ascending, each once.
  struct ThinWallsLeftOut
  {
    double narrowest = 0.0;
    double widest = 0.0;
    double lineWidth = 0.0; // the widest line of the walls' extruders
    std::vector<int> layers;
    // The slice of the print's first layer: the layers are named as the
    // print numbers them, from it (a curved plan starts below the part).
    int firstLayer = 0;
    bool empty() const { return layers.empty(); }
    void add(int layer, double width, double line);
    void merge(const ThinWallsLeftOut &other);
    // "1-3, 7" for the layers 1, 2, 3 and 7.
    std::string layerRanges() const;
    // The narrowest wall printed for a line of 'line' mm: 0.9 of it, to the
    // hundredth of a millimetre; a wall is narrower when its width to the
    // hundredth is.
    static double narrowestPrinted(double line);
    // "0.36 mm (0.9 of the 0.40 mm line)".
    std::string rule() const;
    // The warning of a run that prints without them, and the refusal of one
    // that has nothing else to print.
    std::string warning() const;
    std::string refusal() const;
  };
  ThinWallsLeftOut m_ThinWallsLeftOut;
  // Set when the tower found no free place on the bed: the room it needs
  // and what the user can do (the bed check's cause); also when a tower
  // placed with "tower_at_location" meets what is printed.
  std::string m_TowerNoRoom;
  // The first layer's footprint, made by the first step when the bed is
  // kept to: paths for the bed check that lie within what the first layer
  // prints (the parts' outer lines, the brim's and the shield's rings, a
  // tower placed by hand with its brim); then, once the external supports
  // are made, their first layer's lines and the brim round them.
  std::vector<Path::Ptr> m_Footprint;
  // min x, min y, max x, max y; empty while max < min.
  int32_t m_ContourBox[4] = {2147483647, 2147483647, -2147483647, -2147483647};
  v2f m_Origin = v2f(0.0f, 0.0f);
  double m_Tolerance = 0.25;
  float m_MaxNozzleWidth = 0.0f;
  double m_ZBottom = 0.0;
  double m_Thickness = 0.0;
  std::map<int32_t, InfillerPtr> m_InfillersPerBrush;
  std::map<int32_t, InfillerPtr> m_FallbackInfillersPerBrush;
  // The FDMInfiller faces of the two maps' infillers, by brush.
  std::map<int32_t, FDMInfiller *> m_FDMInfillersPerBrush;
  std::map<int32_t, FDMInfiller *> m_FDMFallbackInfillersPerBrush;
  std::map<int32_t, float> m_NumShellsPerBrush;
  std::vector<ScenePart> m_SceneParts;
  std::map<int32_t, std::vector<PartFrame>> m_PartFrames;
  // The disc offsets of the shells, kept by input: layers that repeat a
  // region (prisms) reuse them. Shared with the workers that build layers
  // ahead.
  std::shared_ptr<PathTools::DiscOffsetCache> m_DiscOffsets = std::make_shared<PathTools::DiscOffsetCache>();
  // The thin parts of the brushes' slices and their networks, kept by input
  // the same way.
  std::shared_ptr<ThinWallCache<ThinWallNetwork::Parts>> m_ThinParts;
  // The enabled layer post-processing plugins, in execution order, each with
  // the post-processor it made for this run.
  std::vector<std::pair<KorvanInterface::IPostProcessingPlugin *, std::unique_ptr<KorvanInterface::ILayerPostProcessor>>>
      m_PostProcessors;
  double m_ZMiddle = 0.0;
  // The near-distance limit of the path ordering, set per layer.
  uint64_t m_NearLimit = 0;

private:
  // A fill the toolpaths stage leaves to the step of its layer when the
  // layer's tree is built ahead on another thread: the infill of 'node', or
  // (cavity) the slice handed to the cavity maker.
  struct DeferredFill
  {
    ToolpathNode::Ptr node;
    int32_t brush = -1;
    bool cavity = false;
    ClipperLib::Paths centreLines;
    ClipperLib::Paths covers;
    // A lone island's last ring, which lays the 'share' of what the fill
    // leaves open of 'open' (grid units squared): see layWhatInfillLeaves.
    std::vector<Path::Ptr> ring;
    double open = 0.0;
    double share = 0.0;
    double W = 0.0;
  };
  // The ring of 'fill' widened over its share of what the fill's lines
  // leave open of the region inside it.
  static void layWhatInfillLeaves(const DeferredFill &fill);
  // The lines of 'fill' (and its children) and the ring's loops in 'ring'
  // from 'from' on lay 'area', the region inside the ring, by the 'share'
  // of what the lines lay more or less: the ring is widened over what they
  // leave open, or they lay less.
  static void evenOutFill(std::vector<Path::Ptr> &ring, size_t from, const ToolpathNode::Ptr &fill, double area,
                          double share, double W);
  // One layer of a per-layer stage computed ahead of its step: the error it
  // raised (rethrown at that step) and, in the toolpaths stage, its tree and
  // its deferred fills, in the spiralize stage its outline.
  struct LayerAhead
  {
    std::exception_ptr error;
    ToolpathNode::Ptr root;
    std::vector<DeferredFill> fills;
    ThinWallsLeftOut thinWallsLeftOut;
    // The spiralize stage: the outline of the layer's tree.
    ClipperLib::Paths outline;
    // The toolpaths stage: the time the layer's covers took.
    Cadmo::System::t_time coversTime = 0;
  };
  // The layer of the current step computed ahead: when it is not, the next
  // batch of layers of the stage is computed on the pool by work(layer,
  // record). Null when the stage runs on the caller's thread (one thread, or
  // too little work to be worth threads): the step then does its own work.
  LayerAhead *layerAhead(const ToolpathProcessingState &state, const std::function<void(int, LayerAhead &)> &work);
  // The tree of a layer built on a worker copy of this processor (read-only
  // use of this one), its infills and cavity slices deferred.
  void buildTreeAhead(const ToolpathProcessingState &state, int layer, LayerAhead &ahead) const;
  // The covers of a layer (read by its tree alone) and the time they took.
  ToolpathProcessingState::BrushRegions layerCovers(const ToolpathProcessingState &state, int layer,
                                                    Cadmo::System::t_time &time) const;
  // m_ZMiddle, m_ZBottom and m_Thickness of a slice of the plan.
  void setLayerHeights(const SlicingPlan &plan, int layer);
  // "num_shells_<brush>" at height z.
  float numShellsAt(int32_t brush, double z) const;

  unsigned m_Threads = 0;
  uint32_t m_AheadStage = UINT32_MAX;
  uint32_t m_AheadBegin = 0;
  uint32_t m_AheadEnd = 0;
  std::vector<LayerAhead> m_Ahead;
  // Set on the worker copies of the toolpaths stage: where the fills go, and
  // whether the run has a cavity maker.
  std::vector<DeferredFill> *m_DeferredFills = nullptr;
  bool m_DeferredCavity = false;

  // One unit of the current stage (step without the error handling).
  void runStage(ToolpathProcessingState &state);
  // Stage 5 for one layer: the per-brush layer preparation, then the tree.
  void computeToolpaths(ToolpathProcessingState &state, int layer);
  // The hooks of the stages; those built elsewhere do no work yet.
  void thickenThinFeatures(ToolpathProcessingState &state, int layer);
  void buildLayerTree(ToolpathProcessingState &state, int layer);
  bool stepCavity(ToolpathProcessingState &state);
  bool stepSupports(ToolpathProcessingState &state, int which);
  // Finalizing, colour mixing: with a painted micro-mixing field, the mixing
  // solver runs over m_OutputLayers (in print order) and the slice contours.
  void mixColours(ToolpathProcessingState &state);
  // A setting read at a height (its plain value when it is not registered).
  double settingAt(const char *name, double z, double fallback) const;

  // The set-up of the main or fallback infiller of one brush.
  void prepareInfiller(int32_t brush, int32_t infillType, bool isField, bool fallback, const Box3 &processingBox,
                       const Box3 &tightBox, const SlicingPlan &plan);
  // Nozzle diameter of an extruder in grid units.
  float extruderWidth(int32_t extruder) const;
  // The ring loop of one island or split piece: its rings, its split
  // pieces (pushed at the front of 'queue') or its inner region nodes.
  struct ShellContext;
  void processShellNode(ShellContext &context, const ToolpathNode::Ptr &current);
  // The region inside the last ring (its paths from 'lastRing' on), whose
  // centre lines are 'centreLines': covers, bridges and infill.
  void fillInnerRegion(ShellContext &context, const ToolpathNode::Ptr &current, int level,
                       const ClipperLib::Paths &centreLines, size_t lastRing);
  // Of the whole rings of cover too narrow for a line ('narrow', islands of
  // the inner region f), those bordering nothing else of f (loops on both
  // sides) widen the loops of 'current' beside them, each by half the ring's
  // width; returns those rings.
  ClipperLib::Paths handNarrowRingsOn(const ToolpathNode::Ptr &current, const ClipperLib::Paths &f,
                                      const std::vector<ClipperLib::Paths> &narrow);
  // Of the islands of one outline of cover too narrow for a line ('lone';
  // 'rings' the whole rings), those that border nothing else of f have what
  // the 'cover' node's lines do not lay in them laid by the loops of the
  // last ring (its paths from 'lastRing' on) beside them, widened alike.
  void layLoneIslandsByRing(const ToolpathNode::Ptr &current, const ClipperLib::Paths &f,
                            const std::vector<ClipperLib::Paths> &rings, const std::vector<ClipperLib::Paths> &lone,
                            size_t lastRing, const ToolpathNode::Ptr &cover);
  // The parts of an interior to be infilled that are narrower than two
  // widths are laid solid as a gap of the rings round them and taken out of
  // 'interior' (grid units).
  void layNarrowInterior(ShellContext &context, const ToolpathNode::Ptr &current, int level,
                         ClipperLib::Paths &interior);
  // When a gap's lay hands what its lines leave of it on to the loops
  // beside it: always (a narrow interior, the rest inside the last ring);
  // only when it has strips (a lone column's middle, which its innermost
  // ring lays instead).
  enum GapLeftover
  {
    e_LeftoverAlways,
    e_LeftoverWithStrips
  };
  // Lays the gap node's lines as a solid fill and adds its strips (what is
  // too narrow for a line) to strips, which come in empty.
  void layGap(const ShellContext &context, const ToolpathNode::Ptr &gap, std::vector<Strip> &strips,
              GapLeftover leftover = e_LeftoverAlways);
  // A per-layer setting "<key><brush>" at m_ZMiddle.
  double brushValueAtLayer(const char *key, int32_t brush) const;
};

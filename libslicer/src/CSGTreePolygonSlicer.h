// CSGTreePolygonSlicer: slices a CSG scene exactly, with polygons. Every mesh
// or tessellated leaf (sphere, cone) is cut once for all slices by its own
// TriangleMeshPolygonSlicer (the closed shells of one mesh that overlap are
// joined, one solid as the modeler's union of them); then, slice by slice, the
// tree's boolean operations run on the cut polygons with Clipper, lower brush
// ids win where brushes overlap, and the result is cleaned and closed by 0.01
// mm. Output slice k is plan slice k (empty below a floating object); points
// are integers in units of m_MmPerInt, relative to the origin given to start. Both walks of the
// tree use explicit stacks: trees of any depth are fine. Slices are combined
// and cleaned on several threads, a batch of them per step.
#pragma once

#include "Slicer.h"
#include "SlicingPlan.h"
#include "TriangleMeshPolygonSlicer.h"

#include "CSGTree.h"
#include "CSGTreeLeafKey.h"

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

#include <clipper.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CSGTreePolygonSlicer : public Slicer
{
public:
  CSGTreePolygonSlicer();
  ~CSGTreePolygonSlicer() override;

  // The number of mesh and tessellated leaves below the root (the root itself
  // is not looked at), or -1 when another kind of solid leaf (implicit,
  // volume) is there; empty leaves are ignored.
  static int countSliceablePrimitives(const CSGTree::Holder &tree);

  // A new run (owned by the caller) over the tree, which the step holds. The
  // plan must outlive the step. Only x and y of the origin (mm) are used.
  Step *start(const SlicingPlan *plan, const CSGTree::Holder &tree, const Cadmo::Math::Tuple<float, 3> &origin);

  // The threads of the next runs, for the primitives and the slices: 0 (the
  // default) for as many as the work is worth, up to one per hardware thread.
  void setThreads(unsigned n) { m_Threads = n; }
  unsigned threads() const { return m_Threads; }

  // An allocation failure raises Fatal; the step is then only fit for deleteStep.
  bool step(Step *st) override;
  int numStages() const override;
  int currentStage(const Step *st) const override;
  std::string stageName(const Step *st) const override;
  float stageProgress(const Step *st) const override;

  // True once a run found no contour in any slice (its last step then raised
  // Fatal): the tree lays nothing.
  bool allSlicesEmpty() const { return m_AllSlicesEmpty; }
  // The meshes of the last run (their leaves' names, "mesh" for a leaf
  // without one) that were mended and lay nothing: their pieces enclose no
  // volume (loose triangles, open sheets), or the holes closed across their
  // rims lay lines only (a sheet folded over). Known once every mesh is cut,
  // before the CSG stage; such a mesh gets no notice of holes closed.
  const std::vector<std::string> &meshesLayingNothing() const { return m_MeshesLayingNothing; }
  // How many meshes the last run cut (placements that hold material).
  size_t meshesCut() const { return m_MeshesCut; }

private:
  bool stepImpl(Step *st);

  unsigned m_Threads = 0;
  bool m_AllSlicesEmpty = false;
  std::vector<std::string> m_MeshesLayingNothing;
  size_t m_MeshesCut = 0;
};

// The scene of one run.
struct CSGTreePolygonSlicer_CSGScene
{
  using MeshPtr = TriangleMeshPolygonSlicer::MeshPtr;

  // One mesh per distinct leaf placement, in visit order (leaves that share
  // the polygons of an earlier one add none).
  std::vector<MeshPtr> primitives;
  // The name of each primitive's leaf ("mesh" when it has none).
  std::vector<std::string> names;
  // Leaf placement -> primitive index.
  std::unordered_map<CSGTreeLeafKey, int, CSGTreeLeafKeyHash> leaves;
  // Content hash -> (primitive index, world transform) of the leaves
  // registered with that hash, in registration order.
  std::unordered_map<std::string, std::vector<std::pair<int, Cadmo::Math::m4x4f>>> byHash;
};

class CSGTreePolygonSlicer_Step : public Slicer::Step
{
public:
  using BrushPaths = std::map<int, ClipperLib::Paths>;

  ~CSGTreePolygonSlicer_Step() override;

  // 0 new, 1 slicing primitives, 2 performing CSG, 3 done.
  int stage = 0;
  int currentPrimitive = 0;
  int currentSlice = 0;
  int firstNonEmptySlice = -1;
  const SlicingPlan *plan = nullptr;
  CSGTree::Holder tree;
  std::shared_ptr<CSGTreePolygonSlicer_CSGScene> scene;
  // World transform of every primitive.
  std::vector<Cadmo::Math::m4x4f> worlds;
  // The united group of every primitive (unitedGroups; -1 for one in two):
  // a mesh holds another as its cavity only within one group.
  std::vector<int> groups;
  // Per primitive, its placed box; and the triangles left to cast rays
  // against, to tell whether a piece of one turned inside out lies inside
  // another (its cavity) or prints as the solid it bounds.
  std::vector<Cadmo::Geometry::AAB<3, float>> placedBoxes;
  size_t insideBudget = size_t(256) << 20;
  // The nesting of the meshes, from the first time a piece facing in asks
  // whether another mesh holds it (empty until then), per primitive as far
  // as asked: its volume as placed (mm^3, below zero where its triangles
  // face in; NaN until known), whether it prints as the solid it bounds (1;
  // 0 a cavity, -1 until decided), and whether it was turned (a mesh facing
  // in printed as its solid, or one facing out as its cavity).
  std::vector<double> volumes;
  std::vector<signed char> solid;
  std::vector<char> turned;
  std::vector<std::unique_ptr<TriangleMeshPolygonSlicer>> slicers;
  // The running step of the current primitive's slicer, or null.
  Slicer::Step *primitiveStep = nullptr;
  // Per plan slice: brush id -> paths after CSG.
  std::vector<BrushPaths> results;
  // The points of all primitives' contours, over all slices.
  size_t cutPoints = 0;
  Cadmo::Math::Tuple<float, 3> origin;
};

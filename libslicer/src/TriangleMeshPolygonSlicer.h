// TriangleMeshPolygonSlicer: cuts one triangle mesh (positions in mm) by the
// mid-height plane of every slice of a plan and joins the cut segments into
// closed contours (brush 0, integer points in units of m_MmPerInt, from the
// origin set, 0 unless told).
// Neighbouring triangles are found through the exact coordinates of their
// shared edges, so meshes whose triangles carry their own vertex copies join
// as well as indexed ones. Where the cuts do not chain into closed contours
// and the mesh is not closed (an edge met more often one way than the other:
// a triangle missing, turned or written twice, a T-junction, positions a
// hair apart), or where a slice's contours run clockwise around more than
// they hold (a piece inside out), the mesh is mended by its pieces
// (TriangleMeshPieces, mendSliceCuts): each edge-connected piece alone, each
// hole closed across its own cap, pieces that enclose no volume left out, an
// inside-out piece turned unless it is the cavity of a solid (of its mesh
// or, through insideAnother, of another; where nothing is turned or closed
// the contours are kept as cut); a sound mesh never takes
// that path. A closed mesh whose cuts do not chain (solids sharing a face,
// each with its own copy or one copy each way; a shell written twice) has
// those slices cut again, their cuts chained with several at one edge and
// united by their winding (TriangleMeshClosedChains), nothing told. A
// vertex that is not finite throws Cadmo::Errors::Fatal. Three steps: intersecting, stitching (and mending),
// swapping; the first two run on several threads (bands of slices, then
// single slices) and give what a single thread gives, errors included.
#pragma once

#include "Slicer.h"
#include "SlicingPlan.h"
#include "TriangleMeshEdgeIndex.h"
#include "TriangleMeshPieces.h"

#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/Mesh/TriangleMesh.h"

#include <utility>
#include <vector>

// What mending a mesh did (all zero and empty for a mesh that needed none).
struct TriangleMeshMendReport
{
  bool mended = false;
  size_t pieces = 0;          // edge-connected pieces
  size_t laid = 0;            // of those, the pieces that lay something
  size_t layNothing = 0;      // left out: hanging triangles, sheets, slivers
  size_t turnedPieces = 0;    // pieces turned as a whole (inside-out ones to face out)
  size_t turnedTriangles = 0; // triangles turned to agree with their piece
  size_t holes = 0;           // holes of the pieces that lay something
  size_t joins = 0;           // open contours joined across holes, all slices
  // The plan's slices in which a hole was closed, in order.
  std::vector<int> closedSlices;
};

class TriangleMeshPolygonSlicer : public Slicer
{
public:
  using MeshPtr = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Mesh::TriangleMesh>;

  // The text of the Fatal a mesh that cannot be cut throws.
  static const char *const e_MeshErrorMessage;

  TriangleMeshPolygonSlicer();
  ~TriangleMeshPolygonSlicer() override;

  // An allocation failure raises Fatal; the step is then only fit for deleteStep.
  bool step(Step *st) override;
  int numStages() const override;
  int currentStage(const Step *st) const override;
  std::string stageName(const Step *st) const override;
  float stageProgress(const Step *st) const override;

  // The whole run in one call. plan and mesh must stay alive during the call.
  virtual void sliceAll(const SlicingPlan *plan, const MeshPtr &mesh, bool flip);
  // A new run (owned by the caller); flip reverses every output contour. The
  // plan must outlive the step; the step holds a reference to the mesh.
  virtual Step *start(const SlicingPlan *plan, const MeshPtr &mesh, bool flip);

  bool flip() const { return m_Flip; }

  // The threads of the next runs: 0 (the default) for as many as the work is
  // worth, up to one per hardware thread.
  void setThreads(unsigned n) { m_Threads = n; }
  unsigned threads() const { return m_Threads; }

  // Whether the meshes of the next runs were placed by a mirroring transform
  // (their solid on the side their triangles face, their contours turned
  // round by flip): an inside-out piece is then one that faces out.
  void setMirrored(bool mirrored) { m_Mirrored = mirrored; }
  bool mirrored() const { return m_Mirrored; }
  // Asked of a closed piece turned inside out that lies in no other piece of
  // the mesh: whether it is the cavity of another mesh's solid (then it stays
  // one); none (the default): the mesh is alone, and such a piece prints as
  // the solid it bounds.
  void setInsideAnother(TriangleMeshInsideAnother insideAnother) { m_InsideAnother = std::move(insideAnother); }

  // The point (mm, x and y) the contours of the next runs are given from
  // (0, 0, the default: absolute): the cuts are taken from it in double, so
  // that a part far from 0 is cut as finely as one near it.
  void setOrigin(double x, double y)
  {
    m_Origin[0] = x;
    m_Origin[1] = y;
  }

  // What the last run mended.
  const TriangleMeshMendReport &mendReport() const { return m_MendReport; }

protected:
  bool m_Flip = false;
  unsigned m_Threads = 0;
  bool m_Mirrored = false;
  TriangleMeshInsideAnother m_InsideAnother;
  TriangleMeshMendReport m_MendReport;
  double m_Origin[2] = {0.0, 0.0};

private:
  bool stepImpl(Step *st);
};

// Where the plane enters a triangle through its downward edge (mm), and the
// key of the upward edge through which it leaves into the next triangle.
struct TriangleMeshSegment
{
  float x;
  float y;
  TriangleMeshEdgeKey next;
};

class TriangleMeshPolygonSlicer_Step : public Slicer::Step
{
public:
  // 0 intersecting, 1 stitching, 2 swapping, 4 done.
  int stage = 0;
  std::vector<std::vector<TriangleMeshSegment>> segments_per_slice;
  // Per slice: downward-edge key -> index of the segment entering through it.
  std::vector<TriangleMeshEdgeIndex> edges_next_from_id_per_slice;
  // False once the mesh is known not to be closed (its triangles' vector
  // areas do not add up to nothing): it is mended without chaining its cuts.
  bool balanced = true;
  // Per slice: 1 when its cuts do not chain into closed contours, 2 when its
  // contours run clockwise around more than they hold; either mends the mesh.
  std::vector<char> mend;
  const SlicingPlan *plan = nullptr;
  TriangleMeshPolygonSlicer::MeshPtr mesh;
  // The point the contours are given from (mm, x and y).
  double origin[2] = {0.0, 0.0};
  // The contours being stitched; they become the slicer's m_Contours when the
  // run completes.
  Cadmo::Memory::Array::Array<std::vector<SliceContour>> contours;
};

// LibCellTex: spreads centroids over the surface of a shape on the GPU. The
// surface is sampled as points (a buffer of points, or a triangle mesh drawn
// in three axis views); a sparse two-level grid tree over the unit cube gives
// every occupied cell of its finest level one centroid, and Lloyd iterations
// move each centroid to the mean of the points nearest to it, with the
// normal of the plane fitted to them. Positions live in the unit frame
// [0,1]^3, into which the input box (in its own units, usually mm) is mapped
// centred, its largest side spanning 0.95 x the density's scale.
// Every pass draws into a square render target whose colours nobody reads;
// the data lives in texture buffers. Runs on the thread that owns the current
// OpenGL 4.3 context, for the object's whole life.
#pragma once

#include "CentroidRecord.h"

#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GPUMesh/MeshRenderer.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Memory/Array.h"
#include "Cadmo/Memory/Pointer.h"

#include <cstdint>
#include <vector>

namespace AutoBindShader {
class celltex_raster_parameters;
}

class LibCellTex
{
public:
  typedef Cadmo::Mesh::MeshRenderer<Cadmo::GPUMesh::MVF_pos3> t_MeshRenderer;
  typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4b> t_RenderTarget;
  typedef Cadmo::Geometry::AAB<3, float> t_Box;

  // One buffer of input points: 'count' points of three floats (x, y, z; 12
  // bytes each) one after the other, in the frame of the input box. The
  // buffer may be longer.
  struct InputFragmentBuffer
  {
    Cadmo::Memory::Pointer::AutoPtr<Cadmo::GLHelpers::GLTexBuffer> buffer;
    int count = 0;
  };

  // The programs and the full-screen quad.
  struct Context;

  // Defaults, the programs' wrappers (not compiled yet), the quad and a
  // 1024 x 1024 render target.
  LibCellTex();
  // Mesh path: the mesh is drawn with 'meshTrsf', which maps it into the box
  // frame. A null mesh selects the point-buffer path. Throws Fatal "[LibCellTex]
  // the input box has no extent" when the box's largest side is not positive.
  LibCellTex(const Cadmo::Memory::Pointer::AutoPtr<t_MeshRenderer> &mesh, const t_Box &box, float density,
             const m4x4f &meshTrsf);
  // Point-buffer path. Every buffer must exist and hold its count of points
  // (Fatal otherwise).
  LibCellTex(const t_Box &box, float density, const std::vector<InputFragmentBuffer> &fragments);
  ~LibCellTex();
  LibCellTex(const LibCellTex &) = delete;
  LibCellTex &operator=(const LibCellTex &) = delete;

  // (Re)creates the buffers at the pool sizes, forgets the centroids and
  // clears both counters and the root. Must run before buildTree.
  void allocateBuffers();
  // One pass inserts every input point into the tree, creating one centroid
  // per occupied finest cell, then writes the first centroid records. Prints
  // the node memory and the number of centroids. Throws Fatal when a pool is
  // exhausted (no record is usable then).
  void buildTree();
  // One Lloyd iteration: clears the accumulators of records 0 to
  // numCentroids(), accumulates the input into them and updates the records.
  void iterate();
  // Adds every input point into the accumulator of the nearest centroid
  // registered in the 27 finest cells around it (positions before this
  // iteration's update).
  void accumulate();
  // Turns the accumulators of centroids 0 to numCentroids() into their
  // records: mean position, plane normal (0,0,0 when it cannot be fitted) and
  // distance.
  void updateCentroids();
  // Centroids 1 to numCentroids(); unitToBox maps the unit frame back to the
  // box frame; scale is 1.
  void readCentroids(Cadmo::Memory::Array::Array<CentroidRecord> &records, m4x4f &unitToBox, float &scale) const;
  // Zeroes the first bytes / 4 cells of an R32I texture buffer (all of it for
  // a negative count) by drawing.
  void clearBuffer(Cadmo::GLHelpers::GLTexBuffer &buffer, int64_t bytes);

  int numCentroids() const { return m_NumCentroids; }
  const t_Box &box() const { return m_Box; }
  const m4x4f &unitTransform() const { return m_UnitTrsf; }
  const m4x4f &meshTransform() const { return m_MeshTrsf; }
  float scale() const { return m_Scale; }
  int level0SizePow() const { return m_Level0SizePow; }
  int level1SizePow() const { return m_Level1SizePow; }
  bool usesMesh() const { return !m_Mesh.isNull(); }
  unsigned renderTargetWidth() const { return m_RenderTarget.isNull() ? 0 : m_RenderTarget->width(); }

  // The buffers, for tests and the iteration passes.
  Cadmo::GLHelpers::GLTexBuffer &centroidsBuffer() { return m_Centroids; }
  Cadmo::GLHelpers::GLTexBuffer &accumBuffer() { return m_AccumCenter; }
  Cadmo::GLHelpers::GLTexBuffer &treeBuffer() { return m_CentroidsTree; }

  // Seams for tests: pool sizes (records, bytes) taken by the next
  // allocateBuffers, the number of centroids the update pass covers, and the
  // side of the mesh path's viewport in pixels (1024; fewer pixels sample the
  // surface more coarsely).
  void setPoolSizes(int centroidsPoolSize, uint32_t nodePoolBytes);
  void setNumCentroids(int n);
  void setRenderSize(int side);

private:
  // The box frame into the centred unit cube (Fatal when the box has no extent).
  static m4x4f unitTransformOf(const t_Box &box, float scale);
  float largestSide() const;
  // Replaces the render target by a side x side one when it is narrower;
  // true when it did (the new one is not bound).
  bool ensureRenderTarget(int side);
  // Binds a render target of at least side x side pixels, cleared, with a
  // side x side viewport and neither depth test nor culling.
  void beginPass(int side);
  // Draws the input with a program of the input rasterisation, bound and set
  // up by the caller, into the bound render target.
  void rasterizeInput(AutoBindShader::celltex_raster_parameters &program);
  Context &context() const { return *m_Context; }
  void terminateBuffers();

  Cadmo::Memory::Pointer::AutoPtr<Context> m_Context;
  Cadmo::Memory::Pointer::AutoPtr<t_MeshRenderer> m_Mesh;
  std::vector<InputFragmentBuffer> m_InputFragments;
  int32_t m_NumCentroids = 0;
  float m_RandomSeed = 1.0f;
  t_Box m_Box;
  m4x4f m_MeshTrsf = m4x4f::identity();
  m4x4f m_UnitTrsf = m4x4f::identity();
  float m_Scale = 1.0f;
  Cadmo::GLHelpers::GLTexBuffer m_Centroids;
  Cadmo::GLHelpers::GLTexBuffer m_CentroidsTree;
  Cadmo::GLHelpers::GLTexBuffer m_NextCentroid;
  Cadmo::GLHelpers::GLTexBuffer m_NodeAllocator;
  Cadmo::GLHelpers::GLTexBuffer m_AccumCenter;
  Cadmo::Memory::Pointer::AutoPtr<t_RenderTarget> m_RenderTarget;
  int32_t m_CentroidsPoolSize = 1000000;
  uint32_t m_NodePoolSizeMB = 33554432;
  int32_t m_NumTiles = 1;
  int32_t m_Level0SizePow = 3;
  int32_t m_Level1SizePow = 2;
  int32_t m_RenderSize = 1024;
};

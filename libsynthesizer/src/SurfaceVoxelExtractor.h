// SurfaceVoxelExtractor: the cells of an R x R x R grid over the unit cube that
// a triangle mesh's surface passes through. A normalised copy of the mesh is
// rasterised three times (looking along z, y and x) into an R x R framebuffer
// of the extractor's own; every fragment claims the cell holding it, and the
// first claim lists the cell with its centre and the fragment's normal.
// Needs the caller's OpenGL 4.3 context current for its whole life.
#pragma once

#include "OGLWrappers/Buffer.h"
#include "SurfaceVoxel.h"

#include "Cadmo/Mesh/TriangleMesh.h"

#include <cstdint>
#include <memory>
#include <vector>

class SurfaceVoxelExtractor
{
public:
  // The vertex record of the drawn mesh copy (24 bytes).
  struct t_VertexData
  {
    float position[3];
    float normal[3];
  };
  static_assert(sizeof(t_VertexData) == 24, "position then normal, three floats each");

  // Records the voxel list holds.
  static constexpr unsigned MAX_POINTCOUNT = 1000000;
  // Largest resolution accepted (the volume takes 4 R^3 bytes).
  static constexpr int e_MaxResolution = 1024;

  // Compiles the program and sizes the counter and the voxel list
  // (GLException on a GL failure).
  SurfaceVoxelExtractor();
  ~SurfaceVoxelExtractor();
  SurfaceVoxelExtractor(const SurfaceVoxelExtractor &) = delete;
  SurfaceVoxelExtractor &operator=(const SurfaceVoxelExtractor &) = delete;

  // The surface cells of 'mesh' at 'resolution' cells a side, in the order of
  // orderSurfaceVoxels. The mesh is only read; its vertex format must match
  // its vertex size and should hold a position and a normal of three floats
  // (a missing normal gives zeros). Fatal when no cell or more cells than the
  // list holds are found, or for a resolution outside 1 ... e_MaxResolution.
  // The caller's framebuffer binding and its depth, stencil and scissor tests
  // are restored; the viewport ends at (0, 0, R, R), polygons are filled and
  // face culling is enabled.
  std::vector<SurfaceVoxel> extract(const Cadmo::Mesh::TriangleMesh &mesh, int resolution);

  // ---- for tests ----
  // Claims beyond this many records are counted but not written (at most
  // MAX_POINTCOUNT).
  void setLimit(unsigned limit);
  unsigned limit() const { return m_Limit; }
  Buffer<SurfaceVoxel> &voxelList() { return m_VoxelList; }

private:
  struct Program;

  std::unique_ptr<Program> shaders_;
  Buffer<uint32_t> m_Counter;
  Buffer<SurfaceVoxel> m_VoxelList;
  Buffer<int32_t> m_Volume;
  unsigned m_Limit = MAX_POINTCOUNT;
};

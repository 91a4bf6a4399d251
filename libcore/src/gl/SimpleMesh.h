// SimpleMesh: small shaded triangle meshes built on the CPU (the boxes and bars
// of the support-point editor), with one GLSL program shared by all instances.
// A vertex carries a position, a colour, a normal and a clip value; fragments
// whose clip value exceeds the program's clip are dropped. Needs a current
// OpenGL context for its whole life.
#pragma once

#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

class SimpleMesh
{
public:
  typedef Cadmo::GPUMesh::GPUMesh<Cadmo::GPUMesh::MVF_pos3_col4_nrm3_clip1> t_Mesh;

  // The first instance builds the shared program (lighting 1, clip 1e9); a
  // failed build throws and leaves no shared state behind.
  SimpleMesh();
  ~SimpleMesh();
  SimpleMesh(const SimpleMesh &) = delete;
  SimpleMesh &operator=(const SimpleMesh &) = delete;

  // Appends 36 vertices (6 faces of 2 triangles) of a box tapering from the
  // start centre to the end centre; sizes are full widths along u and heights
  // along v (the axes are not normalised). Each face gets the normal of its
  // first triangle, (0,0,0) when that one is degenerate. The mesh must be in a
  // triangle-list batch; the current colour and clip value go with every vertex.
  void addTaperedBox(const Cadmo::Math::v3f &start, const Cadmo::Math::v3f &end, const Cadmo::Math::v3f &u,
                     const Cadmo::Math::v3f &v, const Cadmo::Math::v2f &startSize,
                     const Cadmo::Math::v2f &endSize);

  // Bind and unbind the shared program (whatever instance they are called on).
  void bindProgram();
  void unbindProgram();
  // Uniforms of the shared program; only between bindProgram and unbindProgram.
  void setAlpha(float alpha);
  void setLighting(bool lighting);
  // Projection times view.
  void setPvMatrix(const Cadmo::Math::Matrix4x4<float> &m);

  Cadmo::Memory::Pointer::AutoPtr<t_Mesh> &mesh() { return m_Mesh; }

  static int numInstances() { return s_NumInstances; }
  static unsigned programId();
  // Tests: program texts used in place of the stored ones at the next build.
  static void overrideSourcesForTesting(const char *vertex, const char *fragment);

private:
  Cadmo::Memory::Pointer::AutoPtr<t_Mesh> m_Mesh;

  struct Context;
  static int s_NumInstances;
  static Context *s_Context;
};

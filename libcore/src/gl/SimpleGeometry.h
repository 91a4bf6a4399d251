// SimpleGeometry: draws a small piece of geometry (positions only, three floats
// a vertex) in one flat colour with one GLSL program shared by all instances:
// overlays, unit and full-screen quads, boxes and lines of the view and of the
// GPU passes. The owner or a subclass fills the mesh. Needs a current OpenGL
// context for its whole life.
#pragma once

#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

class SimpleGeometry
{
public:
  typedef Cadmo::GPUMesh::GPUMesh<Cadmo::GPUMesh::MVF_pos3> t_Mesh;

  // The first instance builds the shared program (a failure throws and leaves
  // no shared state behind); identity matrices, opaque black, an empty mesh.
  SimpleGeometry();
  // The last instance deletes the shared program.
  virtual ~SimpleGeometry();
  SimpleGeometry(const SimpleGeometry &) = delete;
  SimpleGeometry &operator=(const SimpleGeometry &) = delete;

  // Draws the mesh. With bindProgram the shared program is bound and given the
  // transform, projection and colour; without, the caller's program is in use
  // and takes the positions at location 0.
  virtual void draw(bool bindProgram = true);

  void setColor(float red, float green, float blue, float alpha);
  // View times model matrix.
  void setTransform(const Cadmo::Math::Matrix4x4<float> &m);
  void setProjection(const Cadmo::Math::Matrix4x4<float> &m);

  Cadmo::Memory::Pointer::AutoPtr<t_Mesh> &mesh() { return m_Mesh; }

  // Instances alive (they share one program).
  static int numInstances() { return s_NumInstances; }
  // The shared program's GL name, 0 while no instance exists.
  static unsigned programId();
  // Tests: program texts used in place of the stored ones at the next build
  // (null: the stored ones again).
  static void overrideSourcesForTesting(const char *vertex, const char *fragment);

protected:
  Cadmo::Memory::Pointer::AutoPtr<t_Mesh> m_Mesh;
  Cadmo::Math::Matrix4x4<float> m_Transform;
  Cadmo::Math::Matrix4x4<float> m_Projection;
  Cadmo::Math::v4f m_Color;

private:
  struct Context;
  static int s_NumInstances;
  static Context *s_Context;
};

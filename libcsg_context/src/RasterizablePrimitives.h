// RasterizablePrimitives: the base of every object that draws one CSG leaf (a
// mesh, a voxel volume, an implicit distance function) into the fragment
// lists of a GPU CSG engine. It tells its box in the leaf's own coordinates
// (millimetres, before the leaf's accumulated transform) and whether building
// what it draws failed. While at least one object lives, the class holds the
// unit quad of the screen-space passes. Needs a current OpenGL context.
#pragma once

#include "CSGTree.h"

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Memory/Pointer.h"

#include <string>

class SimpleQuad;

class RasterizablePrimitives
{
public:
  // The first live object creates the shared quad.
  RasterizablePrimitives();
  // The last live object releases the shared quad.
  virtual ~RasterizablePrimitives();
  RasterizablePrimitives(const RasterizablePrimitives &) = delete;
  RasterizablePrimitives &operator=(const RasterizablePrimitives &) = delete;

  // Builds what the leaf needs to be drawn; sets the error flag on failure.
  virtual void load(CSGTree::Holder node) = 0;
  // The box in the leaf's own coordinates.
  virtual Cadmo::Geometry::AAB<3, float> &box() = 0;
  // True when the primitive is drawn again on every pass of a progressive
  // evaluation instead of once.
  virtual bool isProgressive(CSGTree::Holder node);
  // What went wrong when the error flag is set (a GLSL compile log, say).
  virtual std::string errorText();

  bool hasError() const { return m_Error; }

  // Live objects of every subclass.
  static int numInstances() { return s_NumInstances; }
  // The unit square (0,0), (0,1), (1,0), (1,1) as a triangle strip; null while
  // no object lives.
  static const Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> &quad() { return s_Quad; }

protected:
  bool m_Error = false;

private:
  static int s_NumInstances;
  static Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> s_Quad;
};

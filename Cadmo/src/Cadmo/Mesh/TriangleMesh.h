// Cadmo::Mesh::TriangleMesh: the abstract indexed triangle mesh. Vertex records
// begin with the position (three floats, in the model's units, usually mm);
// triangles are three vertex indices in winding order. Code written against
// this interface works whatever the record type of the implementation is.
#pragma once

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array.h"
#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/Mesh/VertexFormat_dynamic.h"

#include <string>

namespace Cadmo {
namespace Mesh {

typedef unsigned int uint;

template <class t_VertexData>
class TriangleMesh_generic;

class TriangleMesh
{
public:
  typedef Cadmo::Memory::Pointer::AutoPtr<MVF> MVFPtr;

  // A named group of triangles (a material of the file).
  struct Surface
  {
    std::string textureName;
    Cadmo::Math::Tuple<float, 3> colour;  // not initialised
    Cadmo::Memory::Array::Array<uint> triangles;
  };

  TriangleMesh();

  // ---- record and triangle storage (implemented by TriangleMesh_generic) ----

  // Vertex count within the allocation (assertion beyond it).
  virtual void setNumVertices(uint n) = 0;
  // The vertices become old[list[0]], old[list[1]], ...
  virtual void reorderVertices(const Cadmo::Memory::Array::Array<uint> &list) = 0;
  virtual ~TriangleMesh();
  // Allocates nv records and nt triangles (both above 0, not initialised);
  // ns > 0 replaces the surfaces by ns empty ones, ns == 0 keeps them.
  virtual void allocate(uint nv, uint nt, uint ns) = 0;
  virtual uint numVertices() const = 0;
  virtual float *posAt(uint i) = 0;
  virtual const float *posAt(uint i) const = 0;
  virtual void *vertexAt(uint i) = 0;
  virtual const void *vertexAt(uint i) const = 0;
  virtual int sizeOfVertexData() const = 0;
  virtual uint numTriangles() const = 0;
  virtual uint *triangleAt(uint i) = 0;
  virtual const uint *triangleAt(uint i) const = 0;
  virtual const MVFPtr &mvf() const = 0;
  virtual void setMvf(const MVFPtr &mvf) = 0;
  virtual uint numSurfaces() const = 0;
  virtual Surface &surfaceAt(uint i) = 0;
  virtual const Surface &surfaceAt(uint i) const = 0;
  virtual const std::string &surfaceTextureName(uint i) const = 0;
  virtual std::string &surfaceTextureName(uint i) = 0;
  virtual uint surfaceNumTriangles(uint i) const = 0;
  virtual uint surfaceTriangleAt(uint i, uint j) const = 0;

  // Three records per triangle, no sharing; no surfaces, no format.
  virtual TriangleMesh *newSeparatedTriangles() const;
  // Makes neighbouring triangles agree in winding, outward from the lowest one.
  virtual void orientTriangles();
  // An empty mesh of the same record type, without format.
  virtual TriangleMesh *newEmpty() const = 0;
  // Same records and triangles; no surfaces, no format.
  virtual TriangleMesh *clone() const;

  // ---- operations on any mesh ------------------------------------------------

  // Fatal "<what> - triangle t uses vertex v of n" when a triangle names a
  // vertex that does not exist: meshes built from outside data (files,
  // scripts) are checked so before anything indexes by corner.
  void checkCorners(const char *what) const;

  Cadmo::Math::Tuple<float, 3> position(uint i) const
  {
    const float *p = posAt(i);
    return Cadmo::Math::Tuple<float, 3>(p[0], p[1], p[2]);
  }

  // The cached bounding box, computed when not valid.
  const Cadmo::Geometry::AAB<3, float> &bbox() const;
  const Cadmo::Geometry::AAB<3, float> &computeBBox() const;
  bool bboxValid() const { return m_BBoxValid; }

  // Positions only; clears the box.
  void applyTransform(const Cadmo::Math::Matrix4x4<float> &m);
  // Moves the box centre to c; returns the translation.
  Cadmo::Math::Tuple<float, 3> centerOn(const Cadmo::Math::Tuple<float, 3> &c);
  // Minimum corner to the origin, largest extent to 'size'; optionally centred
  // on (0.5, 0.5, 0.5).
  void scaleToUnitCube(float size, bool center);

  // Welds vertices of equal positions; prints "before: n after: m".
  void mergeVertices();
  // Welds vertices closer than 'radius'.
  void mergeNearbyVertices(float radius);

  // A new mesh of record type t_VertexData, each record zeroed then filled
  // through the two formats (dst laid out by 'mvfdst', this mesh by 'mvfsrc').
  template <class t_VertexData>
  TriangleMesh_generic<t_VertexData> *cast(const MVF *mvfdst, const MVF *mvfsrc) const;

protected:
  void invalidateBBox() { m_BBoxValid = false; }

private:
  mutable bool m_BBoxValid;
  mutable Cadmo::Geometry::AAB<3, float> m_BBox;
};

} // namespace Mesh
} // namespace Cadmo

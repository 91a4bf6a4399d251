// The dual-contouring mesher: one vertex per active cell, placed by a
// least-squares fit (double precision, Eigen's column-pivoting QR) to the
// tangent planes of the crossings around the cell, and a quad of two
// triangles across every sign-changing grid edge. Six steps: set-up, scan
// (crossings with normals), active cells, vertices and quads, mesh, result.
// Lengths in millimetres.
#pragma once

#include "CSGTreeDexelMesher.h"

#include <vector>

class CSGTreeDexelDualContouring : public CSGTreeDexelGridMesher
{
public:
  typedef std::array<int32_t, 3> t_Triangle;

  CSGTreeDexelDualContouring();
  ~CSGTreeDexelDualContouring() override;

  bool mesh(CSGTree::Holder scene, float vs, CSGTree::Holder &result) override;
  void clear() override;

  // The cases with exactly two inside corners at the ends of a body
  // diagonal, which one manifold vertex cannot represent.
  static bool isNonManifoldCase(int index);

  std::vector<t_Triangle> m_Triangles;
  std::vector<Cadmo::Math::v3f> m_Vertices;
  int m_NonManifold = 0;

private:
  void placeVertices();
  t_MeshPtr m_Mesh;
};

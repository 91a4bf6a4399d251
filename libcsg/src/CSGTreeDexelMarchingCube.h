// The marching-cubes mesher: every active cell is triangulated by the
// marching-cubes table, its vertices at the exact crossings of its edges.
// Five steps: set-up, scan, active cells, triangles, result (a mesh node
// "iso" of unshared vertices). Lengths in millimetres.
#pragma once

#include "CSGTreeDexelMesher.h"

#include <vector>

class CSGTreeDexelMarchingCube : public CSGTreeDexelGridMesher
{
public:
  // Three points of three floats, in voxel coordinates.
  typedef std::array<Cadmo::Math::v3f, 3> t_Triangle;

  CSGTreeDexelMarchingCube();
  ~CSGTreeDexelMarchingCube() override;

  bool mesh(CSGTree::Holder scene, float vs, CSGTree::Holder &result) override;
  void clear() override;

  std::vector<t_Triangle> m_Triangles;

private:
  void triangulate();
  void makeResult(float vs, CSGTree::Holder &result);
};

/*
 * Turns the base class's tables into separate triangles, cell by cell. After the three shared
 * steps, triangulate appends points in voxel units to m_Triangles, and makeResult scales them to
 * millimetres and wraps them in a node. Triangles of an earlier run stay until clear(), so call it
 * between runs.
 */
#include "CSGTreeDexelMarchingCube.h"

#include "MarchingCubesTable.h"

#include "CSGTree_mesh.h"

#include "Cadmo/Errors/Fatal.h"

#include <iostream>
#include <memory>

using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

CSGTreeDexelMarchingCube::CSGTreeDexelMarchingCube()
    : CSGTreeDexelGridMesher("marching_cubes", "Marching cubes",
                             "Constructs a mesh from the scene using the marching cubes method (SIGGRAPH, 1987)", 5)
{
}

CSGTreeDexelMarchingCube::~CSGTreeDexelMarchingCube() = default;

void CSGTreeDexelMarchingCube::clear()
{
  CSGTreeDexelGridMesher::clear();
  m_Triangles.clear();
}

bool CSGTreeDexelMarchingCube::mesh(CSGTree::Holder scene, float vs, CSGTree::Holder &result)
{
  switch (m_Step) {
  case 1:
    return setUp(scene, vs, result);
  case 2:
    scan(false);
    return false;
  case 3:
    collectActiveCells();
    return false;
  case 4:
    triangulate();
    return false;
  case 5:
    makeResult(vs, result);
    return true;
  default:
    throw Cadmo::Errors::Fatal("Unknown step when making mesh");
  }
}

void CSGTreeDexelMarchingCube::triangulate()
{
  for (const t_Cell &c : m_ActiveCells) {
    int value[8];
    bool ambiguous[8];
    const int index = cornerValues(c, value, ambiguous);
    if (index == 0 || index == 255) {
      continue;
    }
    v3f points[12];
    for (int e = 0; e < 12; ++e) {
      const int n0 = e_CellEdges[e][0], n1 = e_CellEdges[e][1];
      const v3i a(c[0] + e_CellCorners[n0][0], c[1] + e_CellCorners[n0][1], c[2] + e_CellCorners[n0][2]);
      const v3i b(c[0] + e_CellCorners[n1][0], c[1] + e_CellCorners[n1][1], c[2] + e_CellCorners[n1][2]);
      // This value stays only on an edge with neither a crossing nor an ambiguous corner.
      points[e] = v3f(-1, -1, -1);
      if (const Crossing *x = findCrossing(a, b)) {
        points[e] = v3f(float(x->point[0]), float(x->point[1]), float(x->point[2]));
        continue;
      }
      const v3f ca(float(a[0]) + 0.5f, float(a[1]) + 0.5f, float(a[2]) + 0.5f);
      const v3f cb(float(b[0]) + 0.5f, float(b[1]) + 0.5f, float(b[2]) + 0.5f);
      // Without a crossing the surface is put where the grids disagree: at the middle of the edge
      // for two ambiguous corners, else at the voxel centre of the ambiguous one.
      if (ambiguous[n0] && ambiguous[n1]) {
        points[e] = v3f((ca[0] + cb[0]) / 2, (ca[1] + cb[1]) / 2, (ca[2] + cb[2]) / 2);
      } else if (ambiguous[n0]) {
        points[e] = ca;
      } else if (ambiguous[n1]) {
        points[e] = cb;
      }
    }
    const signed char *row = e_MarchingCubesTriangles[index];
    reserveCharged(m_Triangles, 5, 0);
    // A row holds edge numbers, three per triangle, ended by -1. The reserve above makes room for
    // five triangles, the most a case has.
    for (int t = 0; row[t] != -1; t += 3) {
      m_Triangles.push_back(t_Triangle{points[row[t]], points[row[t + 1]], points[row[t + 2]]});
    }
  }
  std::cerr << m_Triangles.size() << " triangles" << std::endl;
  m_Step = 5;
}

void CSGTreeDexelMarchingCube::makeResult(float vs, CSGTree::Holder &result)
{
  // Set first, so that both exits leave the mesher idle.
  m_Step = 0;
  if (m_Triangles.empty()) {
    result = CSGTree::Holder(new CSGTree());
    return;
  }
  const unsigned n = unsigned(m_Triangles.size());
  chargeWork(tableBytes() + m_Triangles.capacity() * sizeof(t_Triangle) +
             uint64_t(n) * (3 * sizeof(t_VertexData) + 3 * sizeof(uint32_t)));
  std::unique_ptr<t_SceneMesh> mesh(newSceneMesh(3 * n, n));
  for (unsigned t = 0; t < n; ++t) {
    for (unsigned j = 0; j < 3; ++j) {
      float *p = mesh->posAt(3 * t + j);
      for (int a = 0; a < 3; ++a) {
        p[a] = m_Triangles[t][j][a] * vs;
      }
    }
    uint32_t *tri = mesh->triangleAt(t);
    // The last two corners are swapped, which reverses the table's winding: triangle 2 uses points
    // 6, 8, 7.
    tri[0] = 3 * t;
    tri[1] = 3 * t + 2;
    tri[2] = 3 * t + 1;
  }
  result = CSGTree::Holder(new CSGTree_mesh(t_MeshPtr(mesh.release()), "iso", false, ""));
  // The points count from the box's low corner, which lies at m_Center - h in the scene; scan
  // shifted the shape the other way.
  const float h = m_BoxSize / 2;
  result->setTransform(Cadmo::Math::translationMatrix(v3f(m_Center[0] - h, m_Center[1] - h, m_Center[2] - h)));
}

/*
 * Builds an indexed triangle mesh from the crossings and corner votes that the base class gathers.
 * mesh() advances by m_Step: the base class's steps fill the shared tables, placeVertices turns
 * them into m_Vertices and m_Triangles, step 5 packs these into m_Mesh, and step 6 wraps that in a
 * node and places it in the scene. Positions stay in voxel units until step 5 multiplies them by
 * the voxel size. The steps add to the tables they find, so a second run needs clear() first.
 */
#include "CSGTreeDexelDualContouring.h"

#include "CSGTree_mesh.h"

#include "Cadmo/Errors/Fatal.h"

#include <Eigen/Dense>

#include <iostream>
#include <map>
#include <memory>

using Cadmo::Math::v3d;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

namespace {

// The four cells around edges 0 (x), 3 (y) and 8 (z) of a cell, as offsets.
const int e_QuadEdges[3] = {0, 3, 8};
// Each row goes round its edge, so neighbours in a row share a face and the quad can be split
// along its diagonal 0-2.
const int e_QuadCells[3][4][3] = {
  {{0, 0, 0}, {0, 0, -1}, {0, -1, -1}, {0, -1, 0}},
  {{0, 0, 0}, {0, 0, -1}, {-1, 0, -1}, {-1, 0, 0}},
  {{0, 0, 0}, {0, -1, 0}, {-1, -1, 0}, {-1, 0, 0}},
};

} // namespace

CSGTreeDexelDualContouring::CSGTreeDexelDualContouring()
    : CSGTreeDexelGridMesher("dual_contouring", "Dual contouring",
                             "Constructs a mesh from the scene using the dual contouring method (SIGGRAPH, 2002)", 6)
{
}

CSGTreeDexelDualContouring::~CSGTreeDexelDualContouring() = default;

void CSGTreeDexelDualContouring::clear()
{
  CSGTreeDexelGridMesher::clear();
  m_Triangles.clear();
  m_Vertices.clear();
}

// Bit n of the case is corner n: 0x41 sets bits 0 and 6, the corners (0, 0, 0) and (1, 1, 1).
// placeVertices counts these cases but meshes them like the others.
bool CSGTreeDexelDualContouring::isNonManifoldCase(int index)
{
  return index == 0x41 || index == 0x82 || index == 0x14 || index == 0x28;
}

bool CSGTreeDexelDualContouring::mesh(CSGTree::Holder scene, float vs, CSGTree::Holder &result)
{
  switch (m_Step) {
  case 1:
    return setUp(scene, vs, result);
  case 2:
    scan(true);
    return false;
  case 3:
    collectActiveCells();
    return false;
  case 4:
    placeVertices();
    return false;
  case 5:
    if (!m_Triangles.empty()) {
      // Only the vertices some triangle uses: the cells without a surface
      // keep a vertex at their centre that would widen the mesh's box.
      constexpr uint32_t unused = 0xFFFFFFFFu;
      // The map of used vertices and the mesh, at most one vertex per cell.
      chargeWork(tableBytes() + m_Triangles.capacity() * sizeof(t_Triangle) +
                 m_Vertices.size() * (sizeof(v3f) + sizeof(uint32_t) + sizeof(t_VertexData)) +
                 m_Triangles.size() * 3 * sizeof(uint32_t));
      // Maps old vertex numbers to new ones in order of first use: triangles {5, 2, 7} and {5, 7,
      // 9} turn 5, 2, 7, 9 into 0, 1, 2, 3 and leave used at 4.
      std::vector<uint32_t> remap(m_Vertices.size(), unused);
      uint32_t used = 0;
      for (const t_Triangle &t : m_Triangles) {
        for (int a = 0; a < 3; ++a) {
          uint32_t &r = remap[size_t(t[a])];
          if (r == unused) {
            r = used++;
          }
        }
      }
      std::unique_ptr<t_SceneMesh> mesh(newSceneMesh(unsigned(used), unsigned(m_Triangles.size())));
      for (size_t j = 0; j < m_Vertices.size(); ++j) {
        if (remap[j] == unused) {
          continue;
        }
        float *p = mesh->posAt(remap[j]);
        for (int a = 0; a < 3; ++a) {
          p[a] = m_Vertices[j][a] * vs;
        }
      }
      for (size_t t = 0; t < m_Triangles.size(); ++t) {
        uint32_t *tri = mesh->triangleAt(uint32_t(t));
        for (int a = 0; a < 3; ++a) {
          tri[a] = remap[size_t(m_Triangles[t][a])];
        }
      }
      m_Mesh = t_MeshPtr(mesh.release());
    }
    // With no triangles m_Mesh stays null, which step 6 turns into an empty node.
    m_Step = 6;
    return false;
  case 6: {
    m_Step = 0;
    if (m_Mesh.isNull()) {
      result = CSGTree::Holder(new CSGTree());
      return true;
    }
    result = CSGTree::Holder(new CSGTree_mesh(m_Mesh, "iso", false, ""));
    const float h = m_BoxSize / 2;
    result->setTransform(Cadmo::Math::translationMatrix(v3f(m_Center[0] - h, m_Center[1] - h, m_Center[2] - h)));
    // Step 6 reads a non-null m_Mesh as built in this run, so it must not survive into the next
    // one.
    m_Mesh = t_MeshPtr();
    return true;
  }
  default:
    throw Cadmo::Errors::Fatal("Unknown step when making mesh");
  }
}

void CSGTreeDexelDualContouring::placeVertices()
{
  // The index of each cell and its vertex; the quads as they come.
  const uint64_t placing =
    m_ActiveCells.size() * (treeNodeBytes(sizeof(std::pair<const t_Cell, int32_t>)) + sizeof(v3f));
  chargeWork(tableBytes() + placing);
  std::map<t_Cell, int32_t> indexOf;
  int32_t next = 0;
  // The set is walked in the same sorted order here and below, so a cell's number equals its rank
  // in m_Vertices.
  for (const t_Cell &c : m_ActiveCells) {
    indexOf[c] = next++;
  }
  m_Vertices.assign(m_ActiveCells.size(), v3f(0, 0, 0));
  m_NonManifold = 0;
  size_t rank = 0;
  for (const t_Cell &c : m_ActiveCells) {
    v3f &vertex = m_Vertices[rank++];
    // A cell whose corners all agree keeps this point. No quad uses it, since a sign-changing edge
    // gives all four cells around it mixed corners.
    vertex = v3f(float(c[0]) + 0.5f, float(c[1]) + 0.5f, float(c[2]) + 0.5f);
    int value[8];
    bool ambiguous[8];
    const int index = cornerValues(c, value, ambiguous);
    if (index == 0 || index == 255) {
      continue;
    }
    if (isNonManifoldCase(index)) {
      ++m_NonManifold;
    }
    // Mass point of the crossings (or of the ambiguous corners).
    std::vector<const Crossing *> found;
    v3i corner[8];
    for (int n = 0; n < 8; ++n) {
      corner[n] = v3i(c[0] + e_CellCorners[n][0], c[1] + e_CellCorners[n][1], c[2] + e_CellCorners[n][2]);
    }
    Eigen::Vector3d mass(0, 0, 0);
    for (int e = 0; e < 12; ++e) {
      if (const Crossing *x = findCrossing(corner[e_CellEdges[e][0]], corner[e_CellEdges[e][1]])) {
        found.push_back(x);
        mass += Eigen::Vector3d(x->point[0], x->point[1], x->point[2]);
      }
    }
    if (!found.empty()) {
      mass /= double(found.size());
    } else {
      // No crossing on any edge: average the corners the grids disagree on. A corner lies on three
      // edges and so counts three times; the middle of an edge with two such corners counts once
      // more.
      int added = 0;
      for (int e = 0; e < 12; ++e) {
        const int n0 = e_CellEdges[e][0], n1 = e_CellEdges[e][1];
        const Eigen::Vector3d c0(corner[n0][0] + 0.5, corner[n0][1] + 0.5, corner[n0][2] + 0.5);
        const Eigen::Vector3d c1(corner[n1][0] + 0.5, corner[n1][1] + 0.5, corner[n1][2] + 0.5);
        if (ambiguous[n0]) {
          mass += c0;
          ++added;
        }
        if (ambiguous[n1]) {
          mass += c1;
          ++added;
        }
        if (ambiguous[n0] && ambiguous[n1]) {
          mass += (c0 + c1) / 2.0;
          ++added;
        }
      }
      mass = added > 0 ? Eigen::Vector3d(mass / double(added))
                       : Eigen::Vector3d(c[0] + 0.5, c[1] + 0.5, c[2] + 0.5);
    }
    // Least squares over the tangent planes, pulled towards the mass point.
    const int rows = int(found.size()) + 3;
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(rows, 3);
    Eigen::VectorXd b = Eigen::VectorXd::Zero(rows);
    for (size_t r = 0; r < found.size(); ++r) {
      const Eigen::Vector3d n(found[r]->normal[0], found[r]->normal[1], found[r]->normal[2]);
      const Eigen::Vector3d p(found[r]->point[0], found[r]->point[1], found[r]->point[2]);
      A.row(int(r)) = n.transpose();
      b(int(r)) = n.dot(p - mass);
    }
    for (int a = 0; a < 3; ++a) {
      A(int(found.size()) + a, a) = 0.3;
    }
    const Eigen::Vector3d x = A.colPivHouseholderQr().solve(b);
    const Eigen::Vector3d v = mass + x;
    vertex = v3f(float(v[0]), float(v[1]), float(v[2]));

    // chargeWork replaces the whole charge, so the index and the vertices are passed along to stay
    // counted.
    reserveCharged(m_Triangles, 6, placing);
    // Quads across the sign-changing edges 0, 3 and 8.
    for (int q = 0; q < 3; ++q) {
      const int e = e_QuadEdges[q];
      const int n0 = e_CellEdges[e][0], n1 = e_CellEdges[e][1];
      if (value[n0] == value[n1]) {
        continue;
      }
      int32_t idx[4];
      bool complete = true;
      for (int k = 0; k < 4; ++k) {
        const t_Cell around{c[0] + e_QuadCells[q][k][0], c[1] + e_QuadCells[q][k][1], c[2] + e_QuadCells[q][k][2]};
        auto it = indexOf.find(around);
        if (it == indexOf.end()) {
          complete = false;
          break;
        }
        idx[k] = it->second;
      }
      if (!complete) {
        // A quad whose cell is not active has no vertex there: skipped.
        continue;
      }
      // Wound counter-clockwise as seen from outside. Edge 3 runs from corner 3 to corner 0,
      // against its axis, while 0 and 8 run along theirs; this makes up for the opposite turn of
      // the y row in e_QuadCells, so one test serves all three.
      if (value[n0] == -1) {
        m_Triangles.push_back(t_Triangle{idx[0], idx[1], idx[2]});
        m_Triangles.push_back(t_Triangle{idx[0], idx[2], idx[3]});
      } else {
        m_Triangles.push_back(t_Triangle{idx[0], idx[2], idx[1]});
        m_Triangles.push_back(t_Triangle{idx[0], idx[3], idx[2]});
      }
    }
  }
  std::cerr << m_Vertices.size() << " vertices" << std::endl;
  std::cerr << m_NonManifold << " non manifold vertices" << std::endl;
  std::cerr << m_Triangles.size() << " triangles" << std::endl;
  m_Step = 5;
}

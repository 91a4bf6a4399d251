// The dexel meshers: the marching-cubes table rows, the step protocol and
// its errors, the non-manifold cases of dual contouring (grids written by
// the test), and both meshers on a box on llvmpipe (closed, on the box's
// faces, of the box's volume; the caller's brushes untouched).
#include "DistanceFieldTestSupport.h"

#include "CSGTreeDexelDualContouring.h"
#include "CSGTreeDexelMarchingCube.h"
#include "MarchingCubesTable.h"

#include "CSGTree_brush.h"
#include "CSGTree_mesh.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace distanceFieldTest;
using namespace csgDexelTest;
using Cadmo::Math::v3i;

namespace {

// Turns the outcome of the call into a string: the message of a Fatal, or an empty string when the
// body returns. One comparison with the wanted text therefore fails both when nothing is thrown
// and when the text differs. Exceptions of other types pass through to the test runner.
template <class F>
std::string fatalOf(F body)
{
  try {
    body();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "";
}

std::vector<int> row(int index)
{
  std::vector<int> out;
  // The bound is tested before the entry is read, so a row that fills all 16 places needs no -1 at
  // its end. A row that starts with -1 gives an empty vector.
  for (int i = 0; i < 16 && e_MarchingCubesTriangles[index][i] != -1; ++i) {
    out.push_back(e_MarchingCubesTriangles[index][i]);
  }
  return out;
}

Holder boxB()
{
  // The volume is 10.4 * 10.2 * 10.6 = 1124.448, the 1124 of the volume checks below. No side is a
  // multiple of the 1 mm voxel, so the far faces fall between grid positions.
  return box(0, 0, 0, 10.4f, 10.2f, 10.6f);
}

// Runs the caller protocol, recording progress before each call.
Holder runMesher(CSGTreeDexelMesher &m, const Holder &shape, float vs, std::vector<float> &progress)
{
  Holder result;
  // Taken before the step is set, so the list holds one value more than the calls made: 6 for the
  // five steps of marching cubes, 7 for the six of dual contouring.
  progress.push_back(m.progress());
  // The caller has to start the protocol at step 1. A mesher left at step 0 raises a Fatal on its
  // first call.
  m.m_Step = 1;
  // The limit ends the loop when a mesher keeps returning false. Ten leaves room above the six
  // calls of the longer protocol.
  for (int calls = 0; calls < 10; ++calls) {
    progress.push_back(m.progress());
    if (m.mesh(shape, vs, result)) {
      return result;
    }
  }
  ADD_FAILURE() << "the mesher did not finish";
  return result;
}

// The mesh of a result with the node's transform applied, vertices welded
// where equal; the signed volume and whether every undirected edge lies in
// exactly two triangles, once each way.
struct Welded
{
  std::vector<v3f> points;
  std::vector<std::array<int, 3>> triangles;
  double volume = 0;
  // Starts true and is cleared by the first bad edge, so a mesh without triangles counts as closed
  // with volume 0. The tests check the volume as well for that reason.
  bool closed = true;
};

Welded weld(const Holder &node)
{
  Welded w;
  // The node must hold a CSGTree_mesh. The callers assert this before they weld, since the pointer
  // is used without a test here.
  const CSGTree_mesh *m = dynamic_cast<const CSGTree_mesh *>(node.raw());
  const Cadmo::Mesh::TriangleMesh &mesh = *m->mesh();
  std::map<std::array<float, 3>, int> ids;
  std::vector<int> remap(mesh.numVertices());
  for (unsigned i = 0; i < mesh.numVertices(); ++i) {
    const v3f p = node->transform().mulPoint(v3f(mesh.posAt(i)[0], mesh.posAt(i)[1], mesh.posAt(i)[2]));
    // The key is the untransformed position and is matched exactly, without a tolerance. Welding
    // is needed because marching cubes gives each triangle three vertices of its own, so no edge
    // would be shared by index.
    const std::array<float, 3> key{mesh.posAt(i)[0], mesh.posAt(i)[1], mesh.posAt(i)[2]};
    auto it = ids.find(key);
    if (it == ids.end()) {
      // The new index is the size before the push, which is the place the point takes on the next
      // line. Pushing first would shift the indices by one.
      it = ids.emplace(key, int(w.points.size())).first;
      w.points.push_back(p);
    }
    remap[i] = it->second;
  }
  std::map<std::pair<int, int>, int> directed;
  for (unsigned t = 0; t < mesh.numTriangles(); ++t) {
    const unsigned *tri = mesh.triangleAt(t);
    const std::array<int, 3> v{remap[tri[0]], remap[tri[1]], remap[tri[2]]};
    w.triangles.push_back(v);
    const v3f &a = w.points[size_t(v[0])], &b = w.points[size_t(v[1])], &c = w.points[size_t(v[2])];
    // Adds a . (b x c) / 6, the signed volume of the tetrahedron from the origin to the triangle.
    // Outward counter-clockwise triangles sum to a positive volume, so the comparison with +1124
    // also checks the winding. Doubles limit the cancellation between large terms of opposite
    // sign.
    w.volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                 double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                 double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
                6.0;
    for (int j = 0; j < 3; ++j) {
      // Counts directed edges: triangle (0, 1, 2) adds 0-1, 1-2 and 2-0. A neighbour with the same
      // orientation runs along the shared edge the other way.
      directed[{v[j], v[(j + 1) % 3]}] += 1;
    }
  }
  for (const auto &e : directed) {
    const auto back = directed.find({e.first.second, e.first.first});
    // A missing reverse is a hole, and a count above one means a flipped neighbour or more than
    // two triangles on the edge.
    if (e.second != 1 || back == directed.end() || back->second != 1) {
      w.closed = false;
    }
  }
  return w;
}

float distanceToBoxBFaces(const v3f &p)
{
  const float hi[3] = {10.4f, 10.2f, 10.6f};
  float d = 1e9f;
  for (int a = 0; a < 3; ++a) {
    // Measures to the six face planes without their limits: (20, 0, 5) is far from the box but
    // gives 0. A caller must check separately that the point is within the box's extent.
    d = std::min(d, std::min(std::fabs(p[a]), std::fabs(p[a] - hi[a])));
  }
  return d;
}

} // namespace

TEST(DexelMesher, MarchingCubesTableRows)
{
  EXPECT_EQ(row(0), std::vector<int>{});
  EXPECT_EQ(row(1), (std::vector<int>{0, 8, 3}));
  EXPECT_EQ(row(3), (std::vector<int>{1, 8, 3, 9, 8, 1}));
  EXPECT_EQ(row(7), (std::vector<int>{2, 8, 3, 2, 10, 8, 10, 9, 8}));
  EXPECT_EQ(row(128), (std::vector<int>{7, 6, 11}));
  // 254 is the complement of 1: the same three edges are cut, but inside and outside change
  // places, so the winding turns from 0, 8, 3 to 0, 3, 8.
  EXPECT_EQ(row(254), (std::vector<int>{0, 3, 8}));
  EXPECT_EQ(row(255), std::vector<int>{});
  // Every row uses exactly the edges whose corners differ.
  for (int index = 0; index < 256; ++index) {
    std::set<int> used, crossed;
    for (int e : row(index)) {
      used.insert(e);
    }
    for (int e = 0; e < 12; ++e) {
      // Bit n of the index is the state of corner n, and an edge is cut when its two ends differ.
      // For index 3 the edge between corners 0 and 1 is not cut, which leaves edges 1, 3, 8 and 9,
      // as in the row above.
      if (((index >> e_CellEdges[e][0]) & 1) != ((index >> e_CellEdges[e][1]) & 1)) {
        crossed.insert(e);
      }
    }
    EXPECT_EQ(used, crossed) << index;
  }
}

TEST(DexelMesher, ProtocolErrorsAndEdgeKeys)
{
  CSGTreeDexelMarchingCube mc;
  CSGTreeDexelDualContouring dc;
  EXPECT_EQ(mc.m_Name, "marching_cubes");
  EXPECT_EQ(dc.m_Title, "Dual contouring");
  EXPECT_EQ(mc.m_NumSteps, 5);
  EXPECT_EQ(dc.m_NumSteps, 6);
  Holder result;
  Holder empty(new CSGTree());
  EXPECT_EQ(fatalOf([&] { mc.checkResult(empty); }), "[CSGTreeDexelMesher] result is not a mesh");
  for (CSGTreeDexelMesher *m : {static_cast<CSGTreeDexelMesher *>(&mc), static_cast<CSGTreeDexelMesher *>(&dc)}) {
    // 7 lies above the step count of both meshers and 0 is the idle state, so neither is a step
    // that can run.
    m->m_Step = 7;
    EXPECT_EQ(fatalOf([&] { m->mesh(empty, 1.0f, result); }), "Unknown step when making mesh");
    m->m_Step = 0;
    EXPECT_EQ(fatalOf([&] { m->mesh(empty, 1.0f, result); }), "Unknown step when making mesh");
    // An empty shape: an empty node at the first call.
    m->m_Step = 1;
    // Cleared so that the non-null check below proves that this call assigned the node.
    result = Holder();
    EXPECT_TRUE(m->mesh(empty, 1.0f, result));
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result->getNumChildren(), 0);
    EXPECT_EQ(dynamic_cast<CSGTree_mesh *>(result.raw()), nullptr);
    // Finishing puts the step back to 0, so a further run has to set it to 1 again.
    EXPECT_EQ(m->m_Step, 0);
    // The shape is still the empty one, so the size must be checked before the early return for
    // empty shapes. NaN compares false with everything; a plain test for vs <= 0 would let it
    // through.
    for (float bad : {0.0f, -1.0f, std::nanf("")}) {
      m->m_Step = 1;
      EXPECT_EQ(fatalOf([&] { m->mesh(empty, bad, result); }), "[to_mesh] voxel size must be positive");
    }
  }
  // The ends are sorted, so two cells that walk a shared edge in opposite directions get the same
  // key. Here the ends swap because z falls from 3 to 2; the next pair is already in order.
  EXPECT_EQ(CSGTreeDexelMesher::orderedEdge(v3i(1, 2, 3), v3i(1, 2, 2)),
            (CSGTreeDexelMesher::t_EdgeKey{1, 2, 2, 1, 2, 3}));
  EXPECT_EQ(CSGTreeDexelMesher::orderedEdge(v3i(4, 2, 3), v3i(5, 2, 3)),
            (CSGTreeDexelMesher::t_EdgeKey{4, 2, 3, 5, 2, 3}));
  // Equal ends have no order and trip an assertion that ends the process, so the call runs in a
  // child whose status and error text are examined.
  const glTest::ChildResult child =
    glTest::runInChild([] { CSGTreeDexelMesher::orderedEdge(v3i(1, 2, 3), v3i(1, 2, 3)); });
  EXPECT_NE(child.status, 0);
  EXPECT_NE(child.errors.find("**ASSERT FAILED** delta[2] != 0"), std::string::npos) << child.errors;
}

TEST(DexelMesher, DualContouringCountsTheBodyDiagonalCases)
{
  struct Case
  {
    // Bit n sets corner n. 0x41 sets corners 0 and 6, an opposite pair; 0x82, 0x14 and 0x28 are
    // the other three pairs. The next four values are their complements (0xBE = 0xFF - 0x41),
    // which must not count, and 0x03 sets two neighbours.
    int index;
    bool counts;
  } cases[] = {{0x41, true}, {0x82, true}, {0x14, true}, {0x28, true},
               {0xBE, false}, {0x7D, false}, {0xEB, false}, {0xD7, false}, {0x03, false}};
  for (const Case &c : cases) {
    CSGTreeDexelDualContouring dc;
    dc.m_Res = 4;
    for (SolidGrid &g : dc.m_SolidGrids) {
      g.allocate(4, 4, 4, 0);
      for (int n = 0; n < 8; ++n) {
        if ((c.index >> n) & 1) {
          // The offset of 1 puts the corners into cell (1, 1, 1), with a layer of zeros around it
          // in the grid of side 4.
          g.set(1 + e_CellCorners[n][0], 1 + e_CellCorners[n][1], 1 + e_CellCorners[n][2], 1);
        }
      }
    }
    dc.m_ActiveCells.insert({1, 1, 1});
    // Enters the protocol at the vertex step with the grids and the active cell written by hand,
    // so a null shape is enough. The call returns false because later steps remain.
    dc.m_Step = 4;
    Holder result;
    EXPECT_FALSE(dc.mesh(Holder(), 1.0f, result));
    EXPECT_EQ(dc.m_NonManifold, c.counts ? 1 : 0) << c.index;
    // No crossing: the vertex is the mean of what the corners give, here
    // the cell centre (no corner is ambiguous).
    ASSERT_EQ(dc.m_Vertices.size(), 1u);
    EXPECT_NEAR(dc.m_Vertices[0][0], 1.5f, 1e-5f);
  }
}

TEST(DexelMesher, MarchingCubesOfABox)
{
  const glTest::ChildResult child = glTest::runWithContext([] {
    Holder inner = boxB();
    Holder shape(new CSGTree_brush(inner, 3));
    CSGTreeDexelMarchingCube mc;
    std::vector<float> progress;
    Holder result = runMesher(mc, shape, 1.0f, progress);
    // The values follow 1 - 1 / step: 0 at step 1, 1/2 at step 2, up to 4/5 at step 5. The leading
    // 0 is the reading before the start.
    const std::vector<float> expected = {0, 0, 0.5f, 2 / 3.0f, 0.75f, 0.8f};
    ASSERT_EQ(progress.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_FLOAT_EQ(progress[i], expected[i]) << i;
    }
    EXPECT_EQ(dynamic_cast<CSGTree_brush *>(shape.raw())->brushNumber(), 3);
    const CSGTree_mesh *m = dynamic_cast<const CSGTree_mesh *>(result.raw());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name(), "iso");
    // The triangles share no vertices, which is why the mesh is welded before its edges are
    // examined.
    EXPECT_EQ(m->mesh()->numVertices(), 3 * m->mesh()->numTriangles());
    EXPECT_GT(m->mesh()->numTriangles(), 100u);
    const Welded w = weld(result);
    const float hi[3] = {10.4f, 10.2f, 10.6f};
    for (const v3f &p : w.points) {
      EXPECT_LE(distanceToBoxBFaces(p), 0.01f) << p[0] << " " << p[1] << " " << p[2];
      for (int a = 0; a < 3; ++a) {
        // The plane distance above accepts points far outside the box, so the extent is bounded
        // here too.
        EXPECT_GE(p[a], -0.05f);
        EXPECT_LE(p[a], hi[a] + 0.05f);
      }
    }
    EXPECT_TRUE(w.closed);
    EXPECT_NEAR(w.volume, 1124.0, 1124.0 * 0.05);
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  EXPECT_TRUE(hasLine(child.errors, "using resolution 13")) << child.errors;
  EXPECT_TRUE(hasLine(child.errors, "res = 13 cube_size = 1290555 half_cube_size = 645277")) << child.errors;
  EXPECT_NE(child.errors.find("num active :"), std::string::npos);
  EXPECT_NE(child.errors.find(" triangles"), std::string::npos);
}

TEST(DexelMesher, DualContouringOfABoxAndOfNoSolid)
{
  const glTest::ChildResult child = glTest::runWithContext([] {
    CSGTreeDexelDualContouring dc;
    std::vector<float> progress;
    Holder result = runMesher(dc, boxB(), 1.0f, progress);
    const std::vector<float> expected = {0, 0, 0.5f, 2 / 3.0f, 0.75f, 0.8f, 5 / 6.0f};
    ASSERT_EQ(progress.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_FLOAT_EQ(progress[i], expected[i]) << i;
    }
    ASSERT_NE(dynamic_cast<const CSGTree_mesh *>(result.raw()), nullptr);
    const Welded w = weld(result);
    EXPECT_TRUE(w.closed);
    // The tolerance is tighter than the 5% given to marching cubes, which bevels the edges of the
    // box.
    EXPECT_NEAR(w.volume, 1124.0, 1124.0 * 0.03);
    // A grid side no fragment table holds is refused before any grid.
    CSGTreeDexelDualContouring tooFine;
    tooFine.m_Step = 1;
    Holder unused;
    EXPECT_EQ(fatalOf([&] { tooFine.mesh(boxB(), 0.001f, unused); }), "Out of GPU memory");
    const float hi[3] = {10.4f, 10.2f, 10.6f};
    for (int corner = 0; corner < 8; ++corner) {
      // Each bit of the number picks the far side of one axis: corner 5 is (10.4, 0, 10.6). A
      // vertex within 0.15 mm of it shows that the sharp corner is kept.
      const v3f c((corner & 1) ? hi[0] : 0, (corner & 2) ? hi[1] : 0, (corner & 4) ? hi[2] : 0);
      float best = 1e9f;
      for (const v3f &p : w.points) {
        best = std::min(best, std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) +
                                        (p[2] - c[2]) * (p[2] - c[2])));
      }
      EXPECT_LE(best, 0.15f) << corner;
    }
    // A box minus itself has a box but no solid: an empty node.
    Holder a = boxB();
    CSGTreeDexelDualContouring none;
    std::vector<float> ignored;
    Holder nothing = runMesher(none, makeDifference({a, a}), 1.0f, ignored);
    ASSERT_FALSE(nothing.isNull());
    EXPECT_EQ(dynamic_cast<CSGTree_mesh *>(nothing.raw()), nullptr);
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  EXPECT_TRUE(hasLine(child.errors, "0 non manifold vertices")) << child.errors;
}

TEST(DexelMesher, DualContouringKeepsOnlyTheVerticesItsTrianglesUse)
{
  const glTest::ChildResult child = glTest::runWithContext([] {
    // The cells around the surface without a crossing keep no vertex at
    // their centre: the mesh's box is the sphere's, up to half a voxel.
    const float vs = 1.0f;
    Holder sphere = makeSphere(5.0f);
    CSGTreeDexelDualContouring dc;
    std::vector<float> progress;
    Holder result = runMesher(dc, sphere, vs, progress);
    const auto *mesh = dynamic_cast<const CSGTree_mesh *>(result.raw());
    ASSERT_NE(mesh, nullptr);
    std::vector<bool> used(mesh->mesh()->numVertices(), false);
    for (unsigned t = 0; t < mesh->mesh()->numTriangles(); ++t) {
      for (int a = 0; a < 3; ++a) {
        // at() throws for a triangle index beyond the vertices, so a bad index fails the child
        // instead of writing outside the vector.
        used.at(mesh->mesh()->triangleAt(t)[a]) = true;
      }
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
    const CSGTree::Box want = sphere->bbox();
    const CSGTree::Box got = result->bbox();
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(got.mins[a], want.mins[a], 0.5f * vs) << a;
      EXPECT_NEAR(got.maxs[a], want.maxs[a], 0.5f * vs) << a;
    }
  });
  EXPECT_EQ(child.status, 0) << child.errors;
}

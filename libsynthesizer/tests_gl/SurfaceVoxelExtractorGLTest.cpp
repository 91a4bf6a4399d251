// The surface voxel extractor on llvmpipe at small resolutions: the cells of a
// cube, of flat triangles, their order, the restored GL state and the refusals.
#include "GLHelpersTestSupport.h"

#include "SurfaceVoxelExtractor.h"
#include "UnitCubeMesh.h"

#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

using Cadmo::Mesh::MVF;
using Cadmo::Mesh::TriangleMesh;

namespace {

// A source record with one attribute more than the extractor draws.
struct Vertex32
{
  float p[3];
  float n[3];
  float t[2];
};
typedef Cadmo::Mesh::TriangleMesh_generic<Vertex32> Mesh32;

std::unique_ptr<Mesh32> newMesh(unsigned numVertices, unsigned numTriangles)
{
  std::unique_ptr<Mesh32> m(new Mesh32(TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord())));
  m->allocate(numVertices, numTriangles, 0);
  for (unsigned t = 0; t < numTriangles; ++t)
    for (unsigned k = 0; k < 3; ++k)
      m->triangleAt(t)[k] = 3 * t + k;
  return m;
}

void setVertex(Mesh32 &m, unsigned i, const float p[3], const float n[3])
{
  Vertex32 &v = m.vertex(i);
  std::memcpy(v.p, p, sizeof(v.p));
  std::memcpy(v.n, n, sizeof(v.n));
  v.t[0] = 7.0f;
  v.t[1] = 8.0f;
}

// The unit cube moved by 'offset' and scaled by 'scale': 12 triangles of their
// own vertices (36), flat outward normals.
std::unique_ptr<Mesh32> cube(float scale = 1.0f, const float offset[3] = nullptr)
{
  std::unique_ptr<Mesh32> m = newMesh(36, 12);
  synthTest::forEachUnitCubeCorner([&](unsigned v, const float corner[3], const float n[3]) {
    float p[3];
    for (int a = 0; a < 3; ++a)
      p[a] = corner[a] * scale + (offset ? offset[a] : 0.0f);
    setVertex(*m, v, p, n);
  });
  return m;
}

// One triangle with the given corners and normal.
std::unique_ptr<Mesh32> triangle(const float corners[3][3], const float n[3])
{
  std::unique_ptr<Mesh32> m = newMesh(3, 1);
  for (unsigned i = 0; i < 3; ++i)
    setVertex(*m, i, corners[i], n);
  return m;
}

// Cell coordinate of a centre (k + 0.5) / R, or -1 when it is none.
int cellOf(float centre, int R)
{
  const float k = centre * float(R) - 0.5f;
  const float r = std::round(k);
  return std::fabs(k - r) < 1e-4f && r >= 0 && r < R ? int(r) : -1;
}

bool sameRecords(const std::vector<SurfaceVoxel> &a, const std::vector<SurfaceVoxel> &b, float tolerance)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 4; ++k)
      if (std::fabs(a[i].position[k] - b[i].position[k]) > tolerance)
        return false;
  return true;
}

} // namespace

TEST(SurfaceVoxelExtractor, TheCellsOfAnUnweldedCubeWithTheNormalOfAFaceTheyTouch)
{
  GL_CHILD([] {
    SurfaceVoxelExtractor extractor;
    std::unique_ptr<Mesh32> mesh = cube();
    std::vector<unsigned char> before(36 * sizeof(Vertex32));
    std::memcpy(before.data(), mesh->vertexAt(0), before.size());

    const int R = 8;
    std::vector<SurfaceVoxel> voxels = extractor.extract(*mesh, R);
    ASSERT_EQ(voxels.size(), 296u);
    std::set<std::tuple<int, int, int>> cells;
    for (const SurfaceVoxel &v : voxels) {
      const int c[3] = {cellOf(v.position[0], R), cellOf(v.position[1], R), cellOf(v.position[2], R)};
      ASSERT_TRUE(c[0] >= 0 && c[1] >= 0 && c[2] >= 0) << v.position[0] << " " << v.position[1] << " " << v.position[2];
      EXPECT_EQ(v.position[3], 1.0f);
      EXPECT_EQ(v.normal[3], 0.0f);
      cells.insert(std::make_tuple(c[0], c[1], c[2]));
      // A unit axis, of a face the cell touches.
      int axis = -1;
      for (int a = 0; a < 3; ++a)
        if (std::fabs(v.normal[a]) > 0.5f)
          axis = a;
      ASSERT_GE(axis, 0);
      EXPECT_NEAR(std::fabs(v.normal[axis]), 1.0f, 1e-6f);
      EXPECT_NEAR(std::fabs(v.normal[0]) + std::fabs(v.normal[1]) + std::fabs(v.normal[2]), 1.0f, 1e-6f);
      EXPECT_EQ(c[axis], v.normal[axis] > 0 ? R - 1 : 0);
    }
    EXPECT_EQ(cells.size(), 296u); // distinct cells, all on the shell (8^3 - 6^3)
    // The caller's mesh is unchanged.
    EXPECT_EQ(std::memcmp(before.data(), mesh->vertexAt(0), before.size()), 0);

    // Moved and scaled: the same cells in the same order; a second call of the
    // same mesh too.
    const float offset[3] = {5, -3, 2};
    std::unique_ptr<Mesh32> moved = cube(3.0f, offset);
    EXPECT_TRUE(sameRecords(extractor.extract(*moved, R), voxels, 1e-6f));
    EXPECT_TRUE(sameRecords(extractor.extract(*mesh, R), voxels, 0.0f));

    // One cell.
    std::vector<SurfaceVoxel> one = extractor.extract(*mesh, 1);
    ASSERT_EQ(one.size(), 1u);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(one[0].position[k], 0.5f);
    EXPECT_EQ(one[0].position[3], 1.0f);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(SurfaceVoxelExtractor, FlatTrianglesLieInOneLayerOfCellsAndAreFoundAlongTheirAxis)
{
  GL_CHILD([] {
    SurfaceVoxelExtractor extractor;
    const int R = 4;
    // In the x-y plane: only the pass along z sees it.
    const float xy[3][3] = {{0, 0, 3}, {2, 0, 3}, {0, 2, 3}};
    const float up[3] = {0, 0, 1};
    std::vector<SurfaceVoxel> voxels = extractor.extract(*triangle(xy, up), R);
    ASSERT_FALSE(voxels.empty());
    for (const SurfaceVoxel &v : voxels) {
      EXPECT_EQ(cellOf(v.position[2], R), 2);
      EXPECT_EQ(v.normal[0], 0.0f);
      EXPECT_EQ(v.normal[1], 0.0f);
      EXPECT_EQ(std::fabs(v.normal[2]), 1.0f);
    }
    // In the y-z plane: found by the pass along x.
    const float yz[3][3] = {{1, 0, 0}, {1, 2, 0}, {1, 0, 2}};
    const float side[3] = {-1, 0, 0};
    voxels = extractor.extract(*triangle(yz, side), R);
    ASSERT_FALSE(voxels.empty());
    for (const SurfaceVoxel &v : voxels) {
      EXPECT_EQ(cellOf(v.position[0], R), 2);
      EXPECT_EQ(v.normal[0], -1.0f);
    }
    // In the x-z plane: the pass along y.
    const float xz[3][3] = {{0, 4, 0}, {2, 4, 0}, {0, 4, 2}};
    const float front[3] = {0, 1, 0};
    voxels = extractor.extract(*triangle(xz, front), R);
    ASSERT_FALSE(voxels.empty());
    for (const SurfaceVoxel &v : voxels)
      EXPECT_EQ(cellOf(v.position[1], R), 2);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(SurfaceVoxelExtractor, TheCallersFramebufferAndTestsAreRestored)
{
  GL_CHILD([] {
    SurfaceVoxelExtractor extractor;
    GLuint fbo = 0, colour = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    // A 4 x 4 target, a scissor of one pixel and a depth test that passes
    // nothing would all lose cells if the passes used them.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_NEVER);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);

    EXPECT_EQ(extractor.extract(*cube(), 8).size(), 296u);

    GLint binding = -1, viewport[4] = {0, 0, 0, 0}, polygon[2] = {0, 0};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(GLuint(binding), fbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(GLuint(binding), fbo);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    EXPECT_EQ(viewport[3], 8);
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    EXPECT_EQ(polygon[0], GL_FILL);
    GLint ssbo = -1, counter = -1;
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 0, &ssbo);
    glGetIntegeri_v(GL_ATOMIC_COUNTER_BUFFER_BINDING, 0, &counter);
    EXPECT_EQ(ssbo, 0);
    EXPECT_EQ(counter, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &colour);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(SurfaceVoxelExtractor, RefusesMeshesWithoutCellsTooManyCellsAndBadInput)
{
  GL_CHILD([] {
    SurfaceVoxelExtractor extractor;
    auto expectFatal = [&](const TriangleMesh &mesh, int R, const std::string &text) {
      try {
        extractor.extract(mesh, R);
        ADD_FAILURE() << "accepted: " << text;
      } catch (const Cadmo::Errors::Fatal &e) {
        EXPECT_EQ(std::string(e.message()), text);
      }
    };
    Mesh32 noTriangles(TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord()));
    expectFatal(noTriangles, 8, "[SurfaceVoxelExtractor] no surface voxel at resolution 8");

    // A triangle of no area reaches no fragment.
    const float point[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    const float up[3] = {0, 0, 1};
    expectFatal(*triangle(point, up), 8, "[SurfaceVoxelExtractor] no surface voxel at resolution 8");

    expectFatal(*cube(), 0, "[SurfaceVoxelExtractor] resolution 0 outside 1 ... 1024");
    expectFatal(*cube(), 1025, "[SurfaceVoxelExtractor] resolution 1025 outside 1 ... 1024");

    // A format that does not describe the records.
    std::unique_ptr<Mesh32> wrong = cube();
    try {
      wrong->setMvf(TriangleMesh::MVFPtr(MVF::newPositionNormal()));
    } catch (const Cadmo::Errors::Fatal &) {
      // the mesh keeps the refused format
    }
    expectFatal(*wrong, 8, "Source vertex format does not have mesh vertex data_size\n");
    Mesh32 noFormat;
    expectFatal(noFormat, 8, "[SurfaceVoxelExtractor] the mesh has no vertex format");

    // More cells than the list takes: counted, refused, none written beyond.
    extractor.setLimit(100);
    EXPECT_EQ(extractor.limit(), 100u);
    extractor.voxelList().upload(std::vector<SurfaceVoxel>(400, SurfaceVoxel{}));
    expectFatal(*cube(), 8, "[SurfaceVoxelExtractor] 296 surface voxels exceed the limit of 100");
    std::vector<SurfaceVoxel> list = extractor.voxelList().download(400);
    for (size_t i = 0; i < 400; ++i)
      EXPECT_EQ(list[i].position[3], i < 100 ? 1.0f : 0.0f) << i;
    // Exactly at the limit is accepted.
    extractor.setLimit(296);
    EXPECT_EQ(extractor.extract(*cube(), 8).size(), 296u);
    extractor.setLimit(2000000);
    EXPECT_EQ(extractor.limit(), SurfaceVoxelExtractor::MAX_POINTCOUNT);
    CADMO_GL_CHECK_ERROR;
  });
}

// GPU meshes and mesh renderers on llvmpipe: batches, storage, update mode and
// drawing with every attribute of the vertex format at its location.
#include "GLHelpersTestSupport.h"

#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/GPUMesh/MeshRenderer.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <string>

using namespace Cadmo::GPUMesh;
using Cadmo::GLHelpers::GLParameter;
using Cadmo::GLHelpers::GLShader;
using Cadmo::Math::v3f;
using Cadmo::Math::v4b;
using Cadmo::Math::v4f;
using Cadmo::Memory::Array::Array2D;

namespace {

// Draws into a 16 x 16 target and returns its pixels.
template <class F>
Array2D<v4b> drawInto(F draw)
{
  Cadmo::GPUTex::RenderTarget2D<v4b> rt(16, 16);
  rt.bind();
  // Clip coordinates -1 to 1 span the 16 pixels, so the centre of pixel x lies at (x + 0.5) / 8 -
  // 1: pixel 8 is at 0.0625 and pixel 14 at 0.8125. The expected pixels of the tests follow from
  // this.
  glViewport(0, 0, 16, 16);
  // Pixels that no draw touches read back as (0, 0, 0, 0), which the tests compare against to find
  // uncovered places.
  Cadmo::GLHelpers::clearScreen(3, 0, 0, 0, 0, 1, 0);
  glDisable(GL_DEPTH_TEST);
  draw();
  rt.unbind();
  Array2D<v4b> pixels;
  rt.readBack(pixels, 0);
  return pixels;
}

// Passes the colour through unchanged, so each vertex shader paired with it has to write an output
// named c. A channel of 1.0 reads back as 255.
const char *const FlatFragment = "#version 430 core\nin vec4 c;\nout vec4 o;\nvoid main() { o = c; }\n";

} // namespace

TEST(GPUMesh, FormatsMapBindingsToTheProgramsLocations)
{
  // Sizes are in bytes per vertex: 3 floats give 12, and position, colour, normal and one clip
  // value give 12 + 16 + 12 + 4 = 44. Being static assertions, these break the build rather than
  // the run.
  static_assert(MVF_pos3::size == 12 && MVF_pos2::size == 8);
  static_assert(MVF_pos3_col4_nrm3_clip1::size == 44);
  static_assert(MVF_pos3_col4_nrm3_clip1::locations[0] == 0 && MVF_pos3_col4_nrm3_clip1::locations[1] == 3 &&
                MVF_pos3_col4_nrm3_clip1::locations[2] == 2 && MVF_pos3_col4_nrm3_clip1::locations[3] == 8);
  static_assert(attributeLocation(Cadmo::Mesh::MVF::Color1) == 4);
  static_assert(attributeLocation(Cadmo::Mesh::MVF::TexCoord7) == 15);
  // An offset is the sum of the sizes before it: the normal follows position and colour at 12 + 16
  // = 28, and the clip value follows the normal at 28 + 12 = 40.
  static_assert(MVF_pos3_col4_nrm3_clip1::offsetOf(2) == 28 && MVF_pos3_col4_nrm3_clip1::offsetOf(3) == 40);
}

// Takes a static and then a dynamic mesh through begin, vertex and end, comparing what the mesh
// reports with what GL holds in the buffer.
TEST(GPUMesh, BatchesStorageAndUpdates)
{
  GL_CHILD([] {
    GPUMesh<MVF_pos3> staticMesh;
    EXPECT_FALSE(staticMesh.hasGLObjects());
    EXPECT_EQ(staticMesh.batchMode(), -1);
    staticMesh.begin(GL_TRIANGLES);
    // vertex returns the index of the vertex it added, counted from 0 in each batch.
    EXPECT_EQ(staticMesh.vertex(0, 0, 0), 0u);
    EXPECT_EQ(staticMesh.vertex(1, 0, 0), 1u);
    EXPECT_EQ(staticMesh.vertex(v3f(0, 1, 0)), 2u);
    staticMesh.end();
    EXPECT_TRUE(staticMesh.hasGLObjects());
    EXPECT_EQ(staticMesh.numVertices(), 0u); // static: the CPU copy is dropped
    // The draw count has to outlive the dropped CPU copy, because rendering still needs it.
    EXPECT_EQ(staticMesh.drawCount(), 3);
    EXPECT_EQ(staticMesh.drawMode(), GL_TRIANGLES);
    EXPECT_EQ(staticMesh.offset(), 0);
    GLint usage = 0, size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, staticMesh.vbo());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    // Three vertices of 12 bytes each.
    EXPECT_EQ(size, 36);

    // A new batch deletes the objects at once; a second begin deletes nothing.
    unsigned vbo = staticMesh.vbo(), vao = staticMesh.vao();
    staticMesh.begin(GL_POINTS);
    // The names were copied before begin, since the mesh gives up its objects there and GL can
    // only be asked about them by name.
    EXPECT_FALSE(glIsBuffer(vbo));
    EXPECT_FALSE(glIsVertexArray(vao));
    EXPECT_FALSE(staticMesh.hasGLObjects());
    staticMesh.begin(GL_POINTS);
    staticMesh.end(); // empty batch: a store of size 0, drawing draws nothing
    glBindBuffer(GL_ARRAY_BUFFER, staticMesh.vbo());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(staticMesh.drawCount(), 0);

    GPUMesh<MVF_pos3_col4_nrm3_clip1> dynamicMesh(GPUMESH_DYNAMIC);
    dynamicMesh.begin(GL_TRIANGLES);
    dynamicMesh.color(v4f(1, 0, 0, 1));
    dynamicMesh.normal(v3f(0, 0, 1));
    dynamicMesh.texcoord0(0.5f);
    dynamicMesh.vertex(1, 2, 3);
    // Only the colour changes for the second vertex. Normal and clip value keep their last
    // setting, which the stored 0.5 of vertex 1 confirms below.
    dynamicMesh.color(v4f(0, 1, 0, 1));
    dynamicMesh.vertex(4, 5, 6);
    dynamicMesh.end();
    EXPECT_EQ(dynamicMesh.numVertices(), 2u); // dynamic: kept
    // The arguments are the attribute's place in the format and the vertex, so this is the green
    // of vertex 1.
    EXPECT_EQ(dynamicMesh.storedAttribute(1, 1)[1], 1.0f);
    EXPECT_EQ(dynamicMesh.storedAttribute(3, 1)[0], 0.5f);
    // Blocks: 2 positions, 2 colours at 24, 2 normals at 56, 2 clip values at 80.
    float data[22];
    glBindBuffer(GL_ARRAY_BUFFER, dynamicMesh.vbo());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    // The 22 floats are the whole buffer: 2 vertices of 44 bytes make 88 bytes.
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(data), data);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
    // Attributes are stored block by block, not vertex by vertex, so float 3 is the x of the
    // second position. In floats, the colours start at 6, the normals at 14 and the clip values at
    // 20.
    EXPECT_EQ(data[3], 4.0f);
    EXPECT_EQ(data[6], 1.0f);        // colour of vertex 0
    EXPECT_EQ(data[6 + 4 + 1], 1.0f); // green of vertex 1
    EXPECT_EQ(data[14 + 2], 1.0f);    // normal z of vertex 0
    EXPECT_EQ(data[20], 0.5f);

    // Update mode overwrites in order and rewrites the same buffer.
    unsigned before = dynamicMesh.vbo();
    dynamicMesh.beginUpdate();
    // The write position starts again at 0 in update mode, so this replaces the first stored
    // vertex instead of adding a third.
    EXPECT_EQ(dynamicMesh.vertex(7, 8, 9), 0u);
    dynamicMesh.end();
    EXPECT_EQ(dynamicMesh.vbo(), before);
    glBindBuffer(GL_ARRAY_BUFFER, dynamicMesh.vbo());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(data), data);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(data[0], 7.0f);
    // Vertex 1 was not rewritten and keeps its old position: an update may stop short of the
    // stored count.
    EXPECT_EQ(data[3], 4.0f);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(GPUMesh, UpdatePastTheStoredVerticesEndsTheProcess)
{
  auto child = glTest::runWithContext([] {
    GPUMesh<MVF_pos2> mesh(GPUMESH_DYNAMIC);
    mesh.begin(GL_POINTS);
    mesh.vertex(0, 0);
    mesh.end();
    // One vertex is stored, so the first write goes to slot 0 and raises the count to 1. The
    // second then fails the test 1 < 1 and ends the process before reaching the end of the body.
    mesh.beginUpdate();
    mesh.vertex(1, 1);
    mesh.vertex(2, 2);
  });
  EXPECT_EQ(child.status, 255);
  // The message is matched as well as the status, so that a child ending for some other reason
  // does not pass.
  EXPECT_NE(child.errors.find("**ASSERT FAILED** m_UpdateCount < m_Storage.numVertices()"), std::string::npos)
    << child.errors;
}

TEST(GPUMesh, RenderSetsUpEveryAttributeAtItsLocation)
{
  GL_CHILD([] {
    GLShader shader;
    // Each colour channel comes from a different attribute: red from the colour, green from the
    // normal, blue from the clip value. A white pixel therefore needs all three to arrive at the
    // right input, and an attribute left at zero would darken its channel.
    shader.init("#version 430 core\n"
                "in vec3 mvf_vertex; in vec4 mvf_color0; in vec3 mvf_normal; in float mvf_texcoord0;\n"
                "out vec4 c;\n"
                "void main() { c = vec4(mvf_color0.r, mvf_normal.y, mvf_texcoord0, 1.0);\n"
                "  gl_Position = vec4(mvf_vertex, 1.0); }\n",
                FlatFragment);
    GPUMesh<MVF_pos3_col4_nrm3_clip1> quad;
    quad.begin(GL_TRIANGLE_STRIP);
    // Set once before the first vertex, these values apply to all four corners.
    quad.color(v4f(1, 0, 0, 1));
    quad.normal(v3f(0, 1, 0));
    quad.texcoord0(1.0f);
    quad.vertex(-1, -1, 0);
    quad.vertex(1, -1, 0);
    quad.vertex(-1, 1, 0);
    quad.vertex(1, 1, 0);
    quad.end();
    Array2D<v4b> pixels = drawInto([&] {
      shader.begin();
      quad.render();
      shader.end();
    });
    EXPECT_EQ(pixels.at(8, 8), v4b(255, 255, 255, 255));
    // Nothing stays bound or enabled.
    GLint vao = -1, buffer = -1, enabled = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    EXPECT_EQ(vao, 0);
    EXPECT_EQ(buffer, 0);
    // The enabled flags belong to the vertex array object, so the mesh's own one must be bound for
    // the query. Location 8 is that of the clip value.
    glBindVertexArray(quad.vao());
    glGetVertexAttribiv(8, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glBindVertexArray(0);
    EXPECT_EQ(enabled, 0);

    // Two-float positions.
    GLShader flat;
    flat.init("#version 430 core\nin vec2 mvf_vertex; out vec4 c;\n"
              "void main() { c = vec4(0, 0, 1, 1); gl_Position = vec4(mvf_vertex, 0.0, 1.0); }\n",
              FlatFragment);
    GPUMesh<MVF_pos2> half;
    half.begin(GL_TRIANGLES);
    half.vertex(-1, -1);
    half.vertex(0, -1);
    half.vertex(-1, 1);
    half.end();
    pixels = drawInto([&] {
      flat.begin();
      half.render();
      flat.end();
    });
    // At pixel (1, 8), x is -0.8125 and y is 0.0625. The slanted edge from (0, -1) to (-1, 1) is
    // at x = -0.53 there, so the pixel is inside, while pixel 14 at x = 0.8125 is far outside.
    EXPECT_EQ(pixels.at(1, 8), v4b(0, 0, 255, 255));
    EXPECT_EQ(pixels.at(14, 8), v4b(0, 0, 0, 0));
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(GPUMesh, WithoutGLObjectsRenderDrawsNothing)
{
  GL_CHILD([] {
    GLShader shader;
    shader.init("#version 430 core\nin vec3 mvf_vertex; out vec4 c;\n"
                "void main() { c = vec4(1, 1, 1, 1); gl_Position = vec4(mvf_vertex, 1.0); }\n",
                FlatFragment);
    GPUMesh<MVF_pos3> never;   // never ended
    GPUMesh<MVF_pos3> pending; // between begin and end
    // The triangle would cover the lower left half of the target if it were drawn, so a render
    // that used the unfinished batch would show up as white pixels.
    pending.begin(GL_TRIANGLES);
    pending.vertex(-1, -1, 0);
    pending.vertex(1, -1, 0);
    pending.vertex(-1, 1, 0);
    Array2D<v4b> pixels = drawInto([&] {
      shader.begin();
      never.render();
      pending.render();
      shader.end();
    });
    // ASSERT_EQ leaves at the first wrong pixel, where EXPECT_EQ could report up to 256 of them.
    for (const v4b &p : pixels)
      ASSERT_EQ(p, v4b(0, 0, 0, 0));
    CADMO_GL_CHECK_ERROR; // no error left for an unrelated check to find
  });
}

namespace {
// Three floats make a 12-byte record, the size the default MeshRenderer format expects.
struct Vertex12
{
  float p[3];
};
// Position then normal, 24 bytes, in the same order as MVF_pos3_nrm3. The default format refuses
// this record.
struct Vertex24
{
  float p[3];
  float n[3];
};

// The square from (-1, -1) to (1, 1) at z = 0 as two triangles, covering the
// whole target.
void makeSquare(Cadmo::Mesh::TriangleMesh_generic<Vertex12> &mesh)
{
  mesh.allocate(4, 2, 0);
  const float corners[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  for (unsigned i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k)
      mesh.posAt(i)[k] = corners[i][k];
  // Both triangles share the diagonal from corner 0 to corner 2, so four vertices serve six
  // indices.
  const unsigned tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (unsigned t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k)
      mesh.triangleAt(t)[k] = tris[t][k];
}

// Draws the renderer's mesh in green with positions as clip coordinates and
// checks that it covers both corners of the target a square covers.
void expectSquareCovered(Cadmo::Mesh::MeshRenderer<> &renderer)
{
  GLShader shader;
  shader.init("#version 430 core\nin vec3 mvf_vertex; out vec4 c;\n"
              "void main() { c = vec4(0, 1, 0, 1); gl_Position = vec4(mvf_vertex, 1.0); }\n",
              FlatFragment);
  Array2D<v4b> pixels = drawInto([&] {
    shader.begin();
    renderer.render();
    shader.end();
  });
  // The two pixels lie on opposite sides of the square's diagonal, one in each triangle: (2, 13)
  // is near (-0.69, 0.69) and (13, 2) near (0.69, -0.69). Losing either triangle fails one of the
  // checks.
  EXPECT_EQ(pixels.at(2, 13), v4b(0, 255, 0, 255));
  EXPECT_EQ(pixels.at(13, 2), v4b(0, 255, 0, 255));
}
} // namespace

TEST(MeshRenderer, DrawsATriangleMeshAndRefusesOtherRecordSizes)
{
  GL_CHILD([] {
    Cadmo::Mesh::TriangleMesh_generic<Vertex12> mesh;
    makeSquare(mesh);
    Cadmo::Mesh::MeshRenderer<> renderer(mesh);
    EXPECT_EQ(renderer.gpuMesh()->indexCount(), 6);
    // With an index buffer the draw count is still the number of vertices, 4, and the 6 indices
    // are counted separately.
    EXPECT_EQ(renderer.gpuMesh()->drawCount(), 4);
    expectSquareCovered(renderer);

    Cadmo::Mesh::TriangleMesh_generic<Vertex24> wide;
    // The records are never filled in, because the refusal depends on their size and not on their
    // contents.
    wide.allocate(3, 1, 0);
    try {
      Cadmo::Mesh::MeshRenderer<> refused(wide);
      ADD_FAILURE() << "accepted";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_STREQ(e.message(), "[MeshRenderer::MeshRenderer] - vertex format non compatible with vertex data! "
                                "(sizeof(vf)=12 sizeof(vd)=24)");
    }
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(MeshRenderer, PositionAndNormalRecordsDrawTheNormalAtLocationTwo)
{
  static_assert(MVF_pos3_nrm3::size == 24 && MVF_pos3_nrm3::locations[1] == 2);
  GL_CHILD([] {
    // Left half: normal (1, 0, 0); right half: normal (0, 0, 1).
    Cadmo::Mesh::TriangleMesh_generic<Vertex24> mesh;
    mesh.allocate(6, 2, 0);
    // Six separate vertices are needed although the halves meet at (0, -1): records 1 and 3 share
    // that position but carry different normals.
    const float records[6][6] = {{-1, -1, 0, 1, 0, 0}, {0, -1, 0, 1, 0, 0}, {-1, 1, 0, 1, 0, 0},
                                 {0, -1, 0, 0, 0, 1},  {1, -1, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 1}};
    for (unsigned i = 0; i < 6; ++i) {
      Vertex24 &v = mesh.vertex(i);
      for (int k = 0; k < 3; ++k) {
        v.p[k] = records[i][k];
        v.n[k] = records[i][3 + k];
      }
    }
    const unsigned tris[2][3] = {{0, 1, 2}, {3, 4, 5}};
    for (unsigned t = 0; t < 2; ++t)
      for (int k = 0; k < 3; ++k)
        mesh.triangleAt(t)[k] = tris[t][k];
    Cadmo::Mesh::MeshRenderer<MVF_pos3_nrm3> renderer(mesh);
    EXPECT_EQ(renderer.gpuMesh()->indexCount(), 6);
    GLShader shader;
    // The normal is written out as the colour, so (1, 0, 0) shows as red and (0, 0, 1) as blue.
    shader.init("#version 430 core\nin vec3 mvf_vertex; in vec3 mvf_normal; out vec4 c;\n"
                "void main() { c = vec4(mvf_normal, 1); gl_Position = vec4(mvf_vertex, 1.0); }\n",
                FlatFragment);
    Array2D<v4b> pixels = drawInto([&] {
      shader.begin();
      renderer.render();
      shader.end();
    });
    // Both pixels are in the row at y = -0.69, near the wide bottom of the triangles. The left one
    // spans x from -1 to about -0.16 there and the right one from about 0.16 to 1, so -0.81 and
    // 0.81 fall well inside.
    EXPECT_EQ(pixels.at(1, 2), v4b(255, 0, 0, 255));
    EXPECT_EQ(pixels.at(14, 2), v4b(0, 0, 255, 255));

    Cadmo::Mesh::TriangleMesh_generic<Vertex12> narrow;
    // The opposite mismatch: records smaller than the format are refused as well as larger ones.
    narrow.allocate(3, 1, 0);
    try {
      Cadmo::Mesh::MeshRenderer<MVF_pos3_nrm3> refused(narrow);
      ADD_FAILURE() << "accepted";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_STREQ(e.message(), "[MeshRenderer::MeshRenderer] - vertex format non compatible with vertex data! "
                                "(sizeof(vf)=24 sizeof(vd)=12)");
    }
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(MeshRenderer, ALargeMeshIsWrittenInRunsAsOneBatch)
{
  // More vertices and triangles than one run of writes: the buffers hold every
  // position, then every normal, and the indices, as one batch would.
  GL_CHILD([] {
    const unsigned nv = 40000, nt = 20000;
    Cadmo::Mesh::TriangleMesh_generic<Vertex24> mesh;
    mesh.allocate(nv, nt, 0);
    for (unsigned i = 0; i < nv; ++i) {
      Vertex24 &v = mesh.vertex(i);
      for (int k = 0; k < 3; ++k) {
        // Every value is a multiple of 0.25 small enough for a float to hold exactly, so the
        // comparison below can use != without a tolerance. Positions count up from 0 and normals
        // count down, which makes a swapped block or a shifted run visible.
        v.p[k] = float(i) + 0.25f * float(k);
        v.n[k] = -float(i) - 0.5f * float(k);
      }
    }
    // The remainder keeps each index below nv while the indices jump around the mesh. Triangle
    // 5714 starts at 39998, and its other two corners wrap from 40011 and 40024 to 11 and 24.
    for (unsigned t = 0; t < nt; ++t)
      for (int k = 0; k < 3; ++k)
        mesh.triangleAt(t)[k] = (7 * t + unsigned(k) * 13) % nv;
    Cadmo::Mesh::MeshRenderer<MVF_pos3_nrm3> renderer(mesh);
    const auto &gpu = *renderer.gpuMesh();
    EXPECT_EQ(gpu.drawCount(), int(nv));
    EXPECT_EQ(gpu.indexCount(), int(3 * nt));
    std::vector<float> vertices(6 * size_t(nv));
    glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    std::vector<uint32_t> indices(3 * size_t(nt));
    // The element array binding is part of vertex array state, so the indices are read through the
    // copy target, which leaves that state alone.
    glBindBuffer(GL_COPY_READ_BUFFER, gpu.ibo());
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    // Mismatches are counted and checked once, since a check per value could print 300000
    // failures.
    size_t wrong = 0;
    for (unsigned i = 0; i < nv; ++i) {
      for (int k = 0; k < 3; ++k) {
        wrong += vertices[3 * size_t(i) + size_t(k)] != mesh.vertex(i).p[k];
        // The normals start after all 3 * 40000 position floats, so the y of vertex 1's normal is
        // at 120000 + 3 + 1 = 120004.
        wrong += vertices[3 * size_t(nv) + 3 * size_t(i) + size_t(k)] != mesh.vertex(i).n[k];
      }
    }
    for (unsigned t = 0; t < nt; ++t)
      for (int k = 0; k < 3; ++k)
        wrong += indices[3 * size_t(t) + size_t(k)] != mesh.triangleAt(t)[k];
    EXPECT_EQ(wrong, 0u);
    // The vertex array draws from the index buffer: the two triangles of the
    // square cover the target.
    Cadmo::Mesh::TriangleMesh_generic<Vertex12> square;
    makeSquare(square);
    Cadmo::Mesh::MeshRenderer<> drawn(square);
    expectSquareCovered(drawn);
    CADMO_GL_CHECK_ERROR;
  });
}

// Simple meshes on llvmpipe: tapered boxes, the shared shaded program and its
// uniforms.
#include "SimpleDrawingTestSupport.h"

#include "gl/SimpleMesh.h"

#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <cmath>

using Cadmo::Math::Matrix4x4;
using Cadmo::Math::v2f;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

namespace {

class SimpleMeshTest : public simpleDrawingTest::GLTest
{
};

v3f storedNormal(SimpleMesh &m, unsigned vertex)
{
  const float *n = m.mesh()->storedAttribute(2, vertex);
  return v3f(n[0], n[1], n[2]);
}

// One full-screen quad of the given normal, drawn into a float target.
v4f drawQuad(SimpleMesh &m, const v3f &normal, float alpha, bool lighting, float clipValue = 0.0f)
{
  m.mesh()->begin(GL_TRIANGLES);
  m.mesh()->color(v4f(0.5f, 0.5f, 0.5f, 1));
  m.mesh()->normal(normal);
  m.mesh()->texcoord0(clipValue);
  const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
  for (const auto &c : corners)
    m.mesh()->vertex(c[0], c[1], 0);
  m.mesh()->end();
  Cadmo::GPUTex::RenderTarget2D<v4f> rt(4, 4);
  rt.bind();
  glViewport(0, 0, 4, 4);
  Cadmo::GLHelpers::clearScreen(3, 0, 0, 0, 0, 1, 0);
  glDisable(GL_DEPTH_TEST);
  m.bindProgram();
  m.setLighting(lighting);
  m.setPvMatrix(Matrix4x4<float>::identity());
  m.setAlpha(alpha);
  m.mesh()->render();
  m.unbindProgram();
  rt.unbind();
  Cadmo::Memory::Array::Array2D<v4f> pixels;
  rt.readBack(pixels, 0);
  return pixels.at(2, 2);
}

void expectNear(const v4f &a, const v4f &b)
{
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(a[i], b[i], 1e-5f) << i;
}

} // namespace

TEST_F(SimpleMeshTest, TaperedBoxFacesGetTheNormalsOfTheirFirstTriangles)
{
  SimpleMesh m;
  m.mesh()->begin(GL_TRIANGLES);
  m.addTaperedBox(v3f(0, 0, 0), v3f(0, 0, 1), v3f(1, 0, 0), v3f(0, 1, 0), v2f(2, 2), v2f(2, 2));
  ASSERT_EQ(m.mesh()->numVertices(), 36u);
  // Faces in order: -V, +U, +V, -U, start cap, end cap; U x V points from P0 to
  // P1, so the normals point into the box.
  const v3f expected[6] = {v3f(0, 1, 0), v3f(-1, 0, 0), v3f(0, -1, 0), v3f(1, 0, 0), v3f(0, 0, 1), v3f(0, 0, -1)};
  for (unsigned f = 0; f < 6; ++f)
    for (unsigned k = 0; k < 6; ++k)
      EXPECT_EQ(storedNormal(m, f * 6 + k), expected[f]) << "face " << f;
  // First vertex of the -V side: Q(-,-) = P0 - U - V.
  const float *p = m.mesh()->storedAttribute(0, 0);
  EXPECT_EQ(v3f(p[0], p[1], p[2]), v3f(-1, -1, 0));
  p = m.mesh()->storedAttribute(0, 1); // R(-,-)
  EXPECT_EQ(v3f(p[0], p[1], p[2]), v3f(-1, -1, 1));

  // With V negated they point out of the box.
  m.mesh()->begin(GL_TRIANGLES);
  m.addTaperedBox(v3f(0, 0, 0), v3f(0, 0, 1), v3f(1, 0, 0), v3f(0, -1, 0), v2f(2, 2), v2f(2, 2));
  EXPECT_EQ(storedNormal(m, 0), v3f(0, 1, 0));   // the -V side now lies at +y
  EXPECT_EQ(storedNormal(m, 24), v3f(0, 0, -1)); // start cap
}

TEST_F(SimpleMeshTest, APyramidHasOnlyTheStartCapNormal)
{
  SimpleMesh m;
  m.mesh()->begin(GL_TRIANGLES);
  m.mesh()->color(v4f(1, 0, 0, 1));
  m.mesh()->texcoord0(0.25f);
  m.addTaperedBox(v3f(0, 0, 0), v3f(0, 0, 2), v3f(1, 0, 0), v3f(0, 1, 0), v2f(2, 2), v2f(0, 0));
  m.addTaperedBox(v3f(0, 0, 0), v3f(0, 0, 2), v3f(1, 0, 0), v3f(0, 1, 0), v2f(2, 2), v2f(0, 0));
  EXPECT_EQ(m.mesh()->numVertices(), 72u); // 36 per call, whatever the sizes
  for (unsigned f = 0; f < 6; ++f)
    EXPECT_EQ(storedNormal(m, f * 6), f == 4 ? v3f(0, 0, 1) : v3f(0, 0, 0)) << "face " << f;
  // Colour and clip value go with every vertex.
  EXPECT_EQ(m.mesh()->storedAttribute(1, 71)[0], 1.0f);
  EXPECT_EQ(m.mesh()->storedAttribute(3, 71)[0], 0.25f);
}

TEST_F(SimpleMeshTest, LightingAlphaAndTheSharedProgramsInitialUniforms)
{
  SimpleMesh m;
  GLfloat value = 0;
  glGetUniformfv(SimpleMesh::programId(), glGetUniformLocation(SimpleMesh::programId(), "lighting"), &value);
  EXPECT_EQ(value, 1.0f);
  glGetUniformfv(SimpleMesh::programId(), glGetUniformLocation(SimpleMesh::programId(), "clip"), &value);
  EXPECT_EQ(value, 1.0e9f);

  // Facing the viewer: scaled by 1.2, not clamped; alpha scales alpha only.
  expectNear(drawQuad(m, v3f(0, 0, 1), 0.5f, true), v4f(0.6f, 0.6f, 0.6f, 0.5f));
  // Edge-on: 0.3 of the colour.
  expectNear(drawQuad(m, v3f(1, 0, 0), 1.0f, true), v4f(0.15f, 0.15f, 0.15f, 1.0f));
  // Lighting off: the vertex colour as it is.
  expectNear(drawQuad(m, v3f(1, 0, 0), 0.25f, false), v4f(0.5f, 0.5f, 0.5f, 0.25f));
  // A clip value above the program's clip drops the fragment.
  expectNear(drawQuad(m, v3f(0, 0, 1), 1.0f, false, 2.0e9f), v4f(0, 0, 0, 0));
  expectNear(drawQuad(m, v3f(0, 0, 1), 1.0f, false, 0.9e9f), v4f(0.5f, 0.5f, 0.5f, 1));

  // A second instance does not reset the shared uniforms.
  m.bindProgram();
  m.setAlpha(0.75f);
  m.setLighting(false);
  m.unbindProgram();
  {
    SimpleMesh second;
    glGetUniformfv(SimpleMesh::programId(), glGetUniformLocation(SimpleMesh::programId(), "lighting"), &value);
    EXPECT_EQ(value, 0.0f);
    glGetUniformfv(SimpleMesh::programId(), glGetUniformLocation(SimpleMesh::programId(), "alpha"), &value);
    EXPECT_EQ(value, 0.75f);
  }
  EXPECT_NE(SimpleMesh::programId(), 0u);

  // Uniforms only between bindProgram and unbindProgram.
  EXPECT_THROW(m.setAlpha(1.0f), Cadmo::GLHelpers::GLException);
  CADMO_GL_CHECK_ERROR;
}

TEST_F(SimpleMeshTest, TheLastInstanceFreesTheProgramAndAFailedBuildLeavesNothing)
{
  unsigned program = 0;
  {
    SimpleMesh a;
    program = SimpleMesh::programId();
    EXPECT_TRUE(glIsProgram(program));
  }
  EXPECT_EQ(SimpleMesh::numInstances(), 0);
  EXPECT_FALSE(glIsProgram(program));

  SimpleMesh::overrideSourcesForTesting("#version 430 core\nvoid main() { gl_Position = nope; }\n", nullptr);
  EXPECT_THROW(SimpleMesh broken, Cadmo::GLHelpers::GLException);
  EXPECT_EQ(SimpleMesh::numInstances(), 0);
  EXPECT_EQ(SimpleMesh::programId(), 0u);
  SimpleMesh::overrideSourcesForTesting(nullptr, nullptr);
  SimpleMesh fine;
  EXPECT_EQ(SimpleMesh::numInstances(), 1);
  EXPECT_NE(SimpleMesh::programId(), 0u);
}

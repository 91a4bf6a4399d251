// Simple geometry and the unit quad on llvmpipe: the shared program's life,
// drawing with the program's uniforms, and a failed build that leaves nothing.
#include "SimpleDrawingTestSupport.h"

#include "gl/SimpleGeometry.h"
#include "gl/SimpleQuad.h"

#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/Math/Matrix4x4.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <memory>

// Mesa keeps a few allocations to the end of the process.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
  return "detect_leaks=0";
}

using simpleDrawingTest::drawInto;
using Cadmo::Math::Matrix4x4;
using Cadmo::Math::v3f;
using Cadmo::Math::v4b;

class SimpleGeometryTest : public simpleDrawingTest::GLTest
{
};

TEST_F(SimpleGeometryTest, InstancesShareOneProgramBuiltByTheFirstAndFreedByTheLast)
{
  EXPECT_EQ(SimpleGeometry::numInstances(), 0);
  EXPECT_EQ(SimpleGeometry::programId(), 0u);
  unsigned program = 0;
  {
    SimpleGeometry a;
    program = SimpleGeometry::programId();
    EXPECT_NE(program, 0u);
    {
      SimpleGeometry b;
      EXPECT_EQ(SimpleGeometry::programId(), program);
      EXPECT_EQ(SimpleGeometry::numInstances(), 2);
    }
    EXPECT_TRUE(glIsProgram(program));
  }
  EXPECT_EQ(SimpleGeometry::numInstances(), 0);
  EXPECT_FALSE(glIsProgram(program));
  SimpleGeometry c; // a fresh program
  EXPECT_NE(SimpleGeometry::programId(), 0u);
  EXPECT_TRUE(glIsProgram(SimpleGeometry::programId()));
}

TEST_F(SimpleGeometryTest, ARedQuadDrawnIntoATargetReadsRed)
{
  SimpleQuad quad;
  quad.setColor(1, 0, 0, 1);
  // The unit quad over the whole target: [0,1]^2 -> [-1,1]^2.
  quad.setProjection(Cadmo::Math::translationMatrix(v3f(-1, -1, 0)) * Cadmo::Math::scaleMatrix(v3f(2, 2, 1)));
  glDisable(GL_DEPTH_TEST);
  auto pixels = drawInto([&] { quad.draw(true); });
  for (const v4b &p : pixels)
    ASSERT_EQ(p, v4b(255, 0, 0, 255));

  // Nothing stays bound behind a draw.
  GLint program = -1, vao = -1, buffer = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
  EXPECT_EQ(program, 0);
  EXPECT_EQ(vao, 0);
  EXPECT_EQ(buffer, 0);
  CADMO_GL_CHECK_ERROR;
}

TEST_F(SimpleGeometryTest, FreshInstancesDrawOpaqueBlackAndSettersTakeEffectAtTheNextBoundDraw)
{
  glDisable(GL_DEPTH_TEST);
  SimpleGeometry g;
  g.mesh()->begin(GL_TRIANGLE_STRIP);
  g.mesh()->vertex(-1, -1, 0);
  g.mesh()->vertex(1, -1, 0);
  g.mesh()->vertex(-1, 1, 0);
  g.mesh()->vertex(1, 1, 0);
  g.mesh()->end();
  auto pixels = drawInto([&] { g.draw(true); });
  EXPECT_EQ(pixels.at(8, 8), v4b(0, 0, 0, 255));

  // Only half of the target: a transform that scales x by one half.
  g.setColor(0, 0, 1, 1);
  g.setTransform(Cadmo::Math::translationMatrix(v3f(-0.5f, 0, 0)) * Cadmo::Math::scaleMatrix(v3f(0.5f, 1, 1)));
  pixels = drawInto([&] { g.draw(true); });
  EXPECT_EQ(pixels.at(2, 8), v4b(0, 0, 255, 255));
  EXPECT_EQ(pixels.at(13, 8), v4b(0, 0, 0, 0));

  // With the caller's program bound, the stored uniforms are not uploaded.
  SimpleQuad other;
  other.setColor(0, 1, 0, 1);
  pixels = drawInto([&] {
    other.draw(true); // uploads green to the shared program
    glUseProgram(SimpleGeometry::programId());
    g.draw(false);    // the full-screen quad, still green
    glUseProgram(0);
  });
  EXPECT_EQ(pixels.at(13, 8), v4b(0, 255, 0, 255));
  CADMO_GL_CHECK_ERROR;
}

TEST_F(SimpleGeometryTest, AFailedBuildLeavesNoSharedStateBehind)
{
  SimpleGeometry::overrideSourcesForTesting(nullptr, "#version 430 core\nvoid main() { broken }\n");
  EXPECT_THROW(SimpleGeometry broken, Cadmo::GLHelpers::GLException);
  EXPECT_EQ(SimpleGeometry::numInstances(), 0);
  EXPECT_EQ(SimpleGeometry::programId(), 0u);
  SimpleGeometry::overrideSourcesForTesting(nullptr, nullptr);
  SimpleGeometry fine; // builds the stored program
  EXPECT_NE(SimpleGeometry::programId(), 0u);
  EXPECT_EQ(SimpleGeometry::numInstances(), 1);
}

TEST_F(SimpleGeometryTest, BothQuadsCoverTheSameSquareWithOppositeWinding)
{
  SimpleQuad front(true), back(false);
  const Matrix4x4<float> toClip =
    Cadmo::Math::translationMatrix(v3f(-1, -1, 0)) * Cadmo::Math::scaleMatrix(v3f(2, 2, 1));
  front.setProjection(toClip);
  back.setProjection(toClip);
  front.setColor(1, 1, 1, 1);
  back.setColor(1, 1, 1, 1);
  EXPECT_EQ(front.mesh()->drawCount(), 4);
  EXPECT_EQ(front.mesh()->drawMode(), GL_TRIANGLE_STRIP);
  glDisable(GL_DEPTH_TEST);
  auto plain = drawInto([&] { back.draw(true); });
  EXPECT_EQ(plain.at(8, 8), v4b(255, 255, 255, 255));
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  auto culledFront = drawInto([&] { front.draw(true); });
  auto culledBack = drawInto([&] { back.draw(true); });
  glDisable(GL_CULL_FACE);
  // Exactly one of the two survives back-face culling.
  EXPECT_NE(culledFront.at(8, 8), culledBack.at(8, 8));
}

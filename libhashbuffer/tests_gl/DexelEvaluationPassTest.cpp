// The full-screen pass of an evaluation program over the lists: the quad
// covers the grid, the lists and the primitive-to-CSG table are bound, the
// previous target is on texture unit 0, the flags and opacity reach the
// program; the hooks, which serve the evaluation program, are not called for
// another program.
#include "HashbufferDexelTestSupport.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/Memory/Array.h"

using namespace hashbufferDexelTest;

namespace {

#include "gl/dexel_test_count_pieces.inc"

struct CountProgram
{
  typedef Cadmo::GLHelpers::GLShader t_Program;
  std::string vertexSource() const { return Cadmo::GLHelpers::loadShaderSource(dexel_test_count_vertex); }
  std::string fragmentSource() const { return Cadmo::GLHelpers::loadShaderSource(dexel_test_count_fragment); }
  void bindParameters(t_Program &program, bool)
  {
    u_Projection.init(program, "u_Projection");
    u_View.init(program, "u_View");
    u_Model.init(program, "u_Model");
    u_ResX.init(program, "u_ResX");
    u_ResY.init(program, "u_ResY");
    u_Records.init(program, "u_Records");
    u_PrimIds2CSGIds.init(program, "u_PrimIds2CSGIds");
    ZNear.init(program, "ZNear");
    ZFar.init(program, "ZFar");
    Opacity.init(program, "Opacity");
    IsLearning.init(program, "IsLearning");
    IsFirstStep.init(program, "IsFirstStep");
    IsLastStep.init(program, "IsLastStep");
    u_InvViewProj.init(program, "u_InvViewProj");
    u_FilterSize.init(program, "u_FilterSize");
  }
  Cadmo::GLHelpers::GLParameter u_Projection, u_View, u_Model, u_ResX, u_ResY, u_Records, u_PrimIds2CSGIds;
  Cadmo::GLHelpers::GLParameter ZNear, ZFar, Opacity, IsLearning, IsFirstStep, IsLastStep, u_InvViewProj,
    u_FilterSize;
};

} // namespace

TEST(DexelEvaluationPass, ProgramRunsOverEveryPixelWithListsAndPreviousTarget)
{
  GL_CHILD([] {
    TestProcessor p;
    setUp(p, makeUnion(boxLeaf(box(0, 0, 0, 10, 10, 10)), boxLeaf(box(0, 0, 2, 10, 10, 4))));
    ASSERT_TRUE(p.pass());
    p.allocateRenderTargets();
    ASSERT_FALSE(p.m_FrontTarget.isNull());
    ASSERT_FALSE(p.m_BackTarget.isNull());
    EXPECT_EQ(p.m_FrontTarget->width(), 16u);
    // The previous result holds 7 in red.
    p.m_FrontTarget->bind();
    glViewport(0, 0, 16, 16);
    glClearColor(7, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    p.m_FrontTarget->unbind();
    AutoBindShader::Shader<CountProgram> program;
    program.init();
    std::vector<int> units;
    p.m_BeforeDrawHook = [&](TestProcessor::RenderProgram &, int unit, bool) {
      units.push_back(unit);
      return 0;
    };
    p.m_AfterDrawHook = [&](TestProcessor::RenderProgram &, int unit, bool) {
      units.push_back(unit);
      return 0;
    };
    p.m_Opacity = 0.5f;
    p.m_BackTarget->bind();
    glViewport(0, 0, 16, 16);
    glDisable(GL_DEPTH_TEST);
    // Passes leave face culling on; the clockwise quad must still be drawn.
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    p.applyProgram(program, p.m_FrontTarget, true, false, true, true, 1.0f, 1.0f);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    p.m_BackTarget->unbind();
    EXPECT_TRUE(units.empty());
    Cadmo::Memory::Array::Array2D<Cadmo::Math::Tuple<float, 4>> pixels;
    p.m_BackTarget->readBack(pixels);
    ASSERT_EQ(pixels.xsize(), 16u);
    const int csgOfFirst = p.context().m_PrimIds2CSGIdsHost[0];
    for (unsigned y = 0; y < 16; ++y) {
      for (unsigned x = 0; x < 16; ++x) {
        const auto &v = pixels.at(x, y);
        ASSERT_EQ(v[0], 4.0f) << x << "," << y;
        EXPECT_EQ(v[1], float(csgOfFirst));
        EXPECT_EQ(v[2], 7.0f + 500.0f);
        EXPECT_EQ(v[3], 0.5f);
      }
    }
  });
}

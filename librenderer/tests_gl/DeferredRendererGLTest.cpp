// The deferred shading over position images written by hand (64 x 64):
// the reconstruction of world points and the written depth, normals, the
// pixels it leaves alone, the checkerboard of brush-less pixels, picking, and
// the lifecycle of the normal target and of the shading code.
#include "RendererTestSupport.h"

#include "DeferredRenderer.h"
#include "GLSLSnippets.h"

#include "Cadmo/Memory/Array.h"

using namespace rendererTest;

namespace {

typedef Cadmo::Memory::Array::Array2D<v4f> Texels;

constexpr float Distance = 20.0f;

// The camera at the origin looking down -z.
Frustum camera()
{
  Frustum f;
  f.setProjection(cameraProjection());
  f.setView(m4x4f::identity());
  return f;
}

// A plane facing the camera at Distance; id 7, brush given; the border of 4
// pixels is background.
DeferredRenderer::TargetRef positionImage(float brush)
{
  DeferredRenderer::TargetRef target(new DeferredRenderer::Target(Side, Side, 0, 1));
  std::vector<v4f> texels(size_t(Side * Side), v4f(0, 0, 0, -1));
  const float d = (Distance - Near) / (Far - Near);
  for (int y = 4; y < Side - 4; ++y) {
    for (int x = 4; x < Side - 4; ++x) {
      texels[size_t(x + Side * y)] = v4f(7.0f, 0.0f, d, brush);
    }
  }
  glBindTexture(GL_TEXTURE_2D, target->texture(0));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, Side, Side, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return target;
}

const char *const ColourCode =
    "vec3 shade_light(vec3 clr, vec3 pos, vec3 view, vec3 nrm, vec3 lpos, vec3 lclr, float e)\n"
    "{ return clr / 3.0; }\n";

} // namespace

TEST(DeferredRenderer, ShadesAPlaneWithItsDepthAndLeavesTheBackgroundAlone)
{
  GL_CHILD([] {
    DeferredRenderer d;
    d.init(Side, Side);
    ShadingParameters parameters;
    parameters.setBrushColor(2, 0.2f, 0.4f, 0.6f);
    const DeferredRenderer::TargetRef image = positionImage(2.0f);
    clearWindow(0.0f, 1.0f, 0.0f, 1.0f);
    d.normalsPass(camera(), image);
    EXPECT_TRUE(viewportIs(0, 0, Side, Side));
    d.setShadingCode(ColourCode);
    d.shadePass(camera(), image, parameters);
    const WindowPixels p = readWindow();
    const float depth = windowDepth(v3f(0, 0, -Distance), cameraProjection(), m4x4f::identity());
    EXPECT_NEAR(p.depthAt(32, 32), depth, 1e-4);
    EXPECT_NEAR(p.depthAt(5, 59), depth, 1e-4);
    EXPECT_TRUE(sameColour(p.at(32, 32), v4f(0.2f, 0.4f, 0.6f, 1.0f)));
    EXPECT_TRUE(sameColour(p.at(1, 1), v4f(0.0f, 1.0f, 0.0f, 1.0f)));
    EXPECT_EQ(p.depthAt(1, 1), 1.0f);
    // Normals: towards the camera inside, nothing on the background.
    Texels normals;
    d.normalTarget()->readBack(normals);
    EXPECT_GT(normals.at(32, 32)[2], 0.999f);
    EXPECT_EQ(normals.at(32, 32)[3], 1.0f);
    EXPECT_EQ(normals.at(1, 1), v4f(0, 0, 0, 0));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  });
}

// Target on demand: init and resize only take the size; the first pass makes
// the normal target of the size in force, and the picture is the eager one's.
TEST(DeferredRenderer, NormalTargetOnDemandComesWithTheFirstPass)
{
  GL_CHILD([] {
    ShadingParameters parameters;
    parameters.setBrushColor(2, 0.2f, 0.4f, 0.6f);
    const DeferredRenderer::TargetRef image = positionImage(2.0f);
    WindowPixels pictures[2];
    for (int onDemand = 0; onDemand < 2; ++onDemand) {
      DeferredRenderer d;
      d.setTargetsOnDemand(onDemand == 1);
      d.init(32, 16);
      EXPECT_EQ(d.normalTarget().isNull(), onDemand == 1);
      d.resize(Side, Side);
      EXPECT_EQ(d.normalTarget().isNull(), onDemand == 1);
      EXPECT_EQ(d.width(), Side);
      clearWindow(0.0f, 1.0f, 0.0f, 1.0f);
      d.normalsPass(camera(), image);
      ASSERT_FALSE(d.normalTarget().isNull());
      EXPECT_EQ(d.normalTarget()->width(), unsigned(Side));
      EXPECT_EQ(d.normalTarget()->height(), unsigned(Side));
      d.shadePass(camera(), image, parameters);
      pictures[onDemand] = readWindow();
      Texels normals;
      d.normalTarget()->readBack(normals);
      EXPECT_GT(normals.at(32, 32)[2], 0.999f);
    }
    EXPECT_TRUE(pictures[1].colour == pictures[0].colour);
    EXPECT_TRUE(pictures[1].depth == pictures[0].depth);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  });
}

TEST(DeferredRenderer, PixelsWithoutABrushAreACheckerboard)
{
  GL_CHILD([] {
    DeferredRenderer d;
    d.init(Side, Side);
    d.setShadingCode(ColourCode);
    const DeferredRenderer::TargetRef image = positionImage(256.0f);
    clearWindow(0.0f, 0.0f, 1.0f, 1.0f);
    d.normalsPass(camera(), image);
    d.shadePass(camera(), image, ShadingParameters());
    const WindowPixels p = readWindow();
    for (int y = 8; y < 12; ++y) {
      for (int x = 8; x < 12; ++x) {
        const v4f expected = (x + y) % 2 == 1 ? v4f(1, 0, 0, 1) : v4f(0, 0, 0, 1);
        EXPECT_TRUE(sameColour(p.at(x, y), expected)) << x << "," << y;
      }
    }
  });
}

TEST(DeferredRenderer, PickReconstructsThePointAndCountsRowsFromTheTop)
{
  GL_CHILD([] {
    DeferredRenderer d;
    d.init(Side, Side);
    const DeferredRenderer::TargetRef image = positionImage(2.0f);
    d.normalsPass(camera(), image);
    v3f position(-7, -7, -7), normal(-7, -7, -7);
    // Column 40, row 63 - 10 = 53: u = 40 / 64, v = 53 / 64.
    ASSERT_EQ(d.pick(camera(), image, 40, 10, position, normal), 7);
    const float c = cameraProjection().at(0, 0);
    EXPECT_NEAR(position[0], (2.0f * 40 / 64 - 1.0f) * Distance / c, 1e-3);
    EXPECT_NEAR(position[1], (2.0f * 53 / 64 - 1.0f) * Distance / c, 1e-3);
    EXPECT_NEAR(position[2], -Distance, 1e-3);
    EXPECT_GT(normal[2], 0.999f);
    // Row 63 - 61 = 2 is background; outside the picture.
    const int misses[][2] = {{40, 61}, {-1, 10}, {64, 10}, {40, 64}, {40, -1}};
    for (const auto &m : misses) {
      v3f p(-7, -7, -7), n(-7, -7, -7);
      EXPECT_EQ(d.pick(camera(), image, m[0], m[1], p, n), -1) << m[0] << "," << m[1];
      EXPECT_EQ(p, v3f(-7, -7, -7));
      EXPECT_EQ(n, v3f(-7, -7, -7));
    }
    EXPECT_EQ(d.pick(camera(), DeferredRenderer::TargetRef(), 40, 10, position, normal), -1);
  });
}

TEST(DeferredRenderer, NormalTargetAndShadingCodeLifecycle)
{
  GL_CHILD([] {
    DeferredRenderer d;
    d.init(Side, Side);
    EXPECT_EQ(DeferredRenderer::defaultShadingCode().size(), 424u);
    EXPECT_EQ(DeferredRenderer::defaultShadingCode(), "\n" + GLSLSnippets::legacyDefaultShadingCode + "\n");
    EXPECT_EQ(d.shadingCode(), DeferredRenderer::defaultShadingCode());
    const DeferredRenderer::Target *normals = d.normalTarget().get();
    d.resize(Side, Side);
    EXPECT_EQ(d.normalTarget().get(), normals);
    d.resize(32, 16);
    EXPECT_EQ(d.normalTarget()->width(), 32u);
    EXPECT_EQ(d.normalTarget()->height(), 16u);
    EXPECT_EQ(d.width(), 32);
    d.setShadingCode(ColourCode);
    EXPECT_EQ(d.shadingCode(), ColourCode);
    // A failing code keeps the last good one.
    EXPECT_THROW(d.setShadingCode("vec3 shade_light("), Cadmo::Errors::Fatal);
    EXPECT_EQ(d.shadingCode(), ColourCode);
    // init again restores the default function.
    d.init(Side, Side);
    EXPECT_EQ(d.shadingCode(), DeferredRenderer::defaultShadingCode());
    d.releasePrograms();
    EXPECT_TRUE(d.normalTarget().isNull());
  });
}

// The dexel buffer's display on llvmpipe at V = 64 under a perspective
// camera: picking (leaf, point, normal; background and outside the targets),
// opaque shading with the brush colours, the transparent composite, the
// view-all first hit through a hole, the shading code and picking under the
// orthographic view of the measuring queries.
#include "CsgDexelTestSupport.h"

#include "CSGTree_op.h"

#include "Cadmo/GLHelpers/GLException.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace csgDexelTest;

namespace {

typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4f> Target;
typedef Cadmo::Memory::Array::Array2D<Cadmo::Math::v4f> Pixels;

// fovy 45 degrees, square, near 1, far 10; the eye at (0, 0, 5) looking
// down -z.
Mat camera()
{
  const float f = 1.0f / std::tan(22.5f * 3.14159265f / 180.0f);
  const float n = 1, fa = 10;
  return Mat(f, 0, 0, 0, 0, f, 0, 0, 0, 0, -(fa + n) / (fa - n), -2 * fa * n / (fa - n), 0, 0, -1, 0);
}

void setCamera(DexelBuffer &b)
{
  b.setProjectionMatrix(camera());
  b.setViewMatrix(Cadmo::Math::translationMatrix(v3f(0, 0, -5)));
  b.setLight(0, v3f(0, 0, 10), v3f(1, 1, 1), 20);
  b.setLight(1, v3f(0, 0, 0), v3f(0, 0, 0), 1);
  b.setLight(2, v3f(0, 0, 0), v3f(0, 0, 0), 1);
}

// The scene drawn and its targets rendered.
void render(DexelBuffer &b)
{
  ASSERT_TRUE(b.staxelizeScene(true));
  ASSERT_TRUE(b.hasRendered());
  b.renderImageTargets();
}

// drawShaded over a 64 x 64 target cleared to 'clear'.
Pixels shaded(DexelBuffer &b, const Cadmo::Math::v4f &clear)
{
  Target fb(64, 64);
  fb.bind();
  glViewport(0, 0, 64, 64);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  b.drawShaded();
  fb.unbind();
  CADMO_GL_CHECK_ERROR;
  Pixels p;
  fb.readBack(p);
  return p;
}

void expectNear(const v3f &a, const v3f &b, float tolerance)
{
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(a[k], b[k], tolerance) << k;
  }
}

} // namespace

TEST(DexelBufferDisplay, PickReturnsTheLeafPointAndNormalOrNothing)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(64, 0);
    setCamera(b);
    Holder cube = box(-1, -1, -1, 1, 1, 1);
    setScene(b, makeBrush(cube, 0));
    v3f point, normal;
    EXPECT_TRUE(b.pick(32, 32, point, normal).isNull()); // no targets yet
    render(b);
    Holder hit = b.pick(32, 32, point, normal);
    ASSERT_FALSE(hit.isNull());
    EXPECT_EQ(hit.raw(), cube.raw());
    expectNear(point, v3f(0, 0, 1), 0.1f);
    expectNear(normal, v3f(0, 0, 1), 0.1f);
    for (const auto &xy : {std::pair<int, int>(0, 0), {64, 10}, {-1, 10}, {10, 64}, {10, -1}}) {
      const v3f before(7, 8, 9);
      point = before;
      normal = before;
      EXPECT_TRUE(b.pick(xy.first, xy.second, point, normal).isNull()) << xy.first << "," << xy.second;
      expectNear(point, before, 0);
      expectNear(normal, before, 0);
    }
    // Window rows count from the top: row 16 lies over the cube's upper half.
    ASSERT_FALSE(b.pick(32, 16, point, normal).isNull());
    EXPECT_GT(point[1], 0.5f);
  });
}

TEST(DexelBufferDisplay, OpaqueShowsBrushColoursAndTransparentOneGrey)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(64, 0);
    setCamera(b);
    b.setBrushColor(0, v3f(1, 0, 0));
    b.setBrushColor(1, v3f(0, 0, 1));
    setScene(b, makeUnion(makeBrush(box(-1.5f, -0.5f, -0.5f, -0.5f, 0.5f, 0.5f), 0),
                          makeBrush(box(0.5f, -0.5f, -0.5f, 1.5f, 0.5f, 0.5f), 1)));
    render(b);
    const Cadmo::Math::v4f clear(0.25f, 0.5f, 0.75f, 1.0f);
    const Pixels opaque = shaded(b, clear);
    // The cubes' centres lie near pixels 15 and 49 of row 32.
    const Cadmo::Math::v4f red = opaque.at(15, 32), blue = opaque.at(49, 32);
    EXPECT_GT(red[0], red[2] + 0.2f);
    EXPECT_GT(blue[2], blue[0] + 0.2f);
    for (const auto &xy : {std::pair<int, int>(32, 32), {2, 60}, {60, 2}}) {
      const Cadmo::Math::v4f p = opaque.at(unsigned(xy.first), unsigned(xy.second));
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p[k], clear[k]) << xy.first << "," << xy.second;
      }
    }

    b.setOpacity(0.4f);
    const Pixels transparent = shaded(b, clear);
    const Cadmo::Math::v4f g0 = transparent.at(15, 32), g1 = transparent.at(49, 32);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(g0[k], g1[k], 1.0 / 255) << k;
    }
    EXPECT_GT(g0[2], g0[0]); // bluish
    EXPECT_GT(g0[0], 0.1f);
    // Where no solid lies the framebuffer shows through unchanged; over a
    // solid, what the spans leave of it.
    for (const auto &xy : {std::pair<int, int>(32, 32), {2, 60}}) {
      const Cadmo::Math::v4f p = transparent.at(unsigned(xy.first), unsigned(xy.second));
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p[k], clear[k], 1e-6) << xy.first << "," << xy.second;
      }
    }
  });
}

TEST(DexelBufferDisplay, PickThroughAHoleAndWithEveryPrimitiveShown)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(64, 0);
    setCamera(b);
    Holder a = box(-1, -1, -1, 1, 1, 1);
    Holder hole = box(-0.5f, -0.5f, -2, 0.5f, 0.5f, 2);
    setScene(b, makeBrush(makeOp(CSGTree_op::e_Difference, a, hole), 3));
    render(b);
    v3f point, normal;
    EXPECT_TRUE(b.pick(32, 32, point, normal).isNull());
    Holder beside = b.pick(46, 32, point, normal);
    ASSERT_FALSE(beside.isNull());
    EXPECT_EQ(beside.raw(), a.raw());
    Pixels hits;
    b.firstHitTarget()->readBack(hits);
    EXPECT_EQ(hits.at(46, 31)[3], 3.0f);

    b.setViewAll(1);
    b.renderImageTargets();
    Holder top = b.pick(32, 32, point, normal);
    ASSERT_FALSE(top.isNull());
    EXPECT_EQ(top.raw(), hole.raw());
    expectNear(point, v3f(0, 0, 2), 0.1f);
    Pixels all;
    b.firstHitTarget()->readBack(all);
    EXPECT_EQ(all.at(32, 31)[3], 0.0f);
  });
}

TEST(DexelBufferDisplay, ShadingCodeIsReplacedKeptWhenBrokenAndReset)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(64, 0);
    setCamera(b);
    b.setBrushColor(0, v3f(0.2f, 0.6f, 0.4f));
    setScene(b, makeBrush(box(-1, -1, -1, 1, 1, 1), 0));
    render(b);
    EXPECT_EQ(b.shadingCode(), DexelBuffer::defaultShadingCode());
    const Cadmo::Math::v4f clear(0, 0, 0, 1);
    const Cadmo::Math::v4f lit = shaded(b, clear).at(32, 32);

    // The brush colour times the light colour: lights 1 and 2 are black.
    const std::string flat = "vec3 shade_light(vec3 clr, vec3 pos, vec3 view, vec3 nrm, vec3 lpos, vec3 lclr, "
                             "float specexp) { return clr * lclr; }\n";
    b.setShadingCode(flat);
    const Cadmo::Math::v4f plain = shaded(b, clear).at(32, 32);
    EXPECT_NEAR(plain[0], 0.2f, 1e-5);
    EXPECT_NEAR(plain[1], 0.6f, 1e-5);
    EXPECT_NEAR(plain[2], 0.4f, 1e-5);

    {
      CerrCapture err;
      EXPECT_THROW(b.setShadingCode("vec3 shade_light( oops"), Cadmo::GLHelpers::GLException);
    }
    EXPECT_EQ(b.shadingCode(), flat);
    const Cadmo::Math::v4f still = shaded(b, clear).at(32, 32);
    EXPECT_EQ(still[1], plain[1]);

    b.resetShadingCode();
    EXPECT_EQ(b.shadingCode(), DexelBuffer::defaultShadingCode());
    const Cadmo::Math::v4f again = shaded(b, clear).at(32, 32);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(again[k], lit[k]) << k;
    }

    b.releaseGL();
    EXPECT_TRUE(b.firstHitTarget().isNull());
    v3f point, normal;
    EXPECT_TRUE(b.pick(32, 32, point, normal).isNull());
  });
}

TEST(DexelBufferDisplay, OrthographicViewOfTheQueriesPicksTheBottomFace)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(64, 0);
    // The measuring view: the viewer below, at z0.
    b.setProjectionMatrix(ortho(-1, 2, -1, 2, -1, 2));
    Holder cube = box(0, 0, 0, 1, 1, 1);
    setScene(b, makeBrush(cube, 0));
    render(b);
    v3f point, normal;
    // Window pixel (32, 31) is target pixel (32, 32), over (0.5, 0.5).
    Holder hit = b.pick(32, 31, point, normal);
    ASSERT_FALSE(hit.isNull());
    EXPECT_EQ(hit.raw(), cube.raw());
    expectNear(point, v3f(0.5f, 0.5f, 0.0f), 0.05f);
    expectNear(normal, v3f(0, 0, -1), 0.1f);
  });
}

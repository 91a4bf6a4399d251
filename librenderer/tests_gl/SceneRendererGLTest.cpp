// The base-class overlays of the scene renderers on llvmpipe: the axis triad
// in its corner square, the surface marker and the GL state it leaves, and
// the screen-region frusta of the primitives.
#include "RendererTestSupport.h"

#include "ArrayCSGRenderer.h"
#include "SceneRenderer.h"

#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Memory/Array.h"

#include <algorithm>

using namespace rendererTest;

namespace {

// Draws nothing of its own: the base operations under test.
class StubRenderer : public SceneRenderer
{
public:
  StubRenderer() : SceneRenderer(Holder()) {}
  std::string name() override { return "stub"; }
  bool isSupported() override { return true; }
  void renderScene(const Matrix &, const Matrix &, float, std::function<void()> &) override {}
  void init(int, int) override {}
  void setResolution(int w, int h) override { resolution = std::make_pair(w, h); }
  std::pair<int, int> getResolution() override { return resolution; }
  void setViewportOrigin(int, int) override {}
  void setViewAll(bool) override {}
  bool viewAll() override { return false; }
  void setBrushColor(int, float, float, float) override {}
  void resetShadingCode() override {}
  void setShadingCode(const std::string &) override {}
  Cadmo::GLHelpers::GLShader *shadingProgram() override { return nullptr; }
  void prepareScene() override {}
  void computeBoxes(Box &, Box &, Box &) override {}
  bool checkImplicitErrors(bool) override { return false; }
  Holder pick(const Matrix &, const Matrix &, int, int, Vec3 &, Vec3 &) override { return Holder(); }

  std::pair<int, int> resolution = std::make_pair(Side, Side);
};

typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::Tuple<unsigned char, 4>> ByteTarget;
typedef Cadmo::Memory::Array::Array2D<Cadmo::Math::Tuple<unsigned char, 4>> BytePixels;

struct GLState
{
  GLboolean blend, lineSmooth, depthClamp, depthTest;
  GLint depthFunc;
  bool operator==(const GLState &o) const
  {
    return blend == o.blend && lineSmooth == o.lineSmooth && depthClamp == o.depthClamp &&
           depthTest == o.depthTest && depthFunc == o.depthFunc;
  }
};

GLState state()
{
  GLState s;
  s.blend = glIsEnabled(GL_BLEND);
  s.lineSmooth = glIsEnabled(GL_LINE_SMOOTH);
  s.depthClamp = glIsEnabled(GL_DEPTH_CLAMP);
  s.depthTest = glIsEnabled(GL_DEPTH_TEST);
  glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
  return s;
}

int litPixels(const WindowPixels &p)
{
  int n = 0;
  for (const v4f &c : p.colour) {
    n += (c[0] + c[1] + c[2]) > 0.1f ? 1 : 0;
  }
  return n;
}

} // namespace

TEST(SceneRenderer, AxesDrawIntoTheirCornerSquareAndTheViewportComesBack)
{
  GL_CHILD([] {
    StubRenderer r;
    r.resolution = std::make_pair(1024, 256);
    ByteTarget target(1024, 256, 0, 1);
    target.bind();
    glViewport(0, 0, 1024, 256);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(7, 8, 100, 90);
    // The unit axes under a scale of 0.9: from the square's centre outwards.
    r.drawAxes(m4x4f::identity(), Cadmo::Math::scaleMatrix(0.9f), std::make_pair(0, 0));
    EXPECT_TRUE(viewportIs(7, 8, 100, 90));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE);
    BytePixels pixels;
    target.readBack(pixels);
    target.unbind();
    int red = 0, green = 0, outside = 0;
    for (unsigned y = 0; y < 256; ++y) {
      for (unsigned x = 0; x < 1024; ++x) {
        const auto &c = pixels.at(x, y);
        if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
          continue;
        }
        outside += x < 768 ? 1 : 0;
        red += (c[0] > 200 && c[1] < 50) ? 1 : 0;
        green += (c[1] > 200 && c[0] < 50) ? 1 : 0;
      }
    }
    EXPECT_EQ(outside, 0);
    // Each axis runs from the square's centre (896, 128) 115 pixels out.
    EXPECT_GT(red, 100);
    EXPECT_GT(green, 100);
    // The lines lie on pixel boundaries: one of the two rows (columns).
    EXPECT_GT(std::max(pixels.at(1000, 127)[0], pixels.at(1000, 128)[0]), 200);
    EXPECT_GT(std::max(pixels.at(895, 240)[1], pixels.at(896, 240)[1]), 200);
  });
}

TEST(SceneRenderer, MarkerWithANullNormalDrawsNothingAndKeepsTheState)
{
  GL_CHILD([] {
    StubRenderer r;
    clearWindow();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    glEnable(GL_BLEND);
    const GLState before = state();
    r.drawMarker(cameraProjection(), cameraView(), v3f(5, 5, 10), v3f(0, 0, 0), 4.0f);
    EXPECT_TRUE(state() == before);
    EXPECT_EQ(litPixels(readWindow()), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  });
}

TEST(SceneRenderer, MarkerDrawsACircleOnTheSurfaceAndResetsItsState)
{
  GL_CHILD([] {
    StubRenderer r;
    clearWindow();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // A circle of diameter 6 facing the camera, 20 units away: radius 17.9
    // pixels about the centre.
    r.drawMarker(cameraProjection(), cameraView(), v3f(5, 5, 10), v3f(0, 0, 2), 6.0f);
    const WindowPixels p = readWindow();
    EXPECT_GT(litPixels(p), 40);
    float ring = 0.0f;
    for (int x = 48; x <= 51; ++x) {
      ring += p.at(x, 31)[0] + p.at(x, 32)[0];
    }
    EXPECT_GT(ring, 0.5f);
    EXPECT_LT(p.at(32 + 4, 32 + 4)[0], 0.1f);
    const GLState after = state();
    EXPECT_EQ(after.blend, GL_FALSE);
    EXPECT_EQ(after.lineSmooth, GL_FALSE);
    EXPECT_EQ(after.depthClamp, GL_FALSE);
    EXPECT_EQ(after.depthFunc, GL_LESS);
    // A tilted normal works as well.
    EXPECT_NO_THROW(r.drawMarker(cameraProjection(), cameraView(), v3f(5, 5, 10), v3f(1, 0, 1), 6.0f));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  });
}

TEST(SceneRenderer, PrimitiveBoxesDrawTheFrustumOfEachPrimitive)
{
  GL_CHILD([] {
    ArrayCSGRenderer r(nullptr, Holder());
    r.init(Side, Side);
    // A box whose screen rectangle is the middle of the picture.
    r.setScene(makeBrush(translated(cube(2.0f), v3f(4, 4, 4)), 0));
    r.prepareScene();
    Holder h;
    clearWindow();
    r.drawPrimitiveBoxes(cameraProjection(), cameraView());
    const WindowPixels p = readWindow();
    EXPECT_GT(litPixels(p), 20);
    // The frustum's edges run from the near rectangle to the far one: the
    // picture's centre ring is lit, its corners are not.
    EXPECT_LT(p.at(0, 0)[0] + p.at(0, 0)[1] + p.at(0, 0)[2], 0.1f);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  });
}

// The "Default Renderer" on llvmpipe: construction and programs, opaque and
// see-through frames of a cube in the window's framebuffer, picking, shading
// code, the three boxes, view-all, and the viewport kept on every way out.
#include "RendererTestSupport.h"

#include "ArrayCSGRenderer.h"
#include "SceneRendererFactory.h"

#include <cfloat>
#include <stdexcept>

using namespace rendererTest;

namespace {

// Brush 0 of the cube, the renderer initialised at 64 x 64 and the scene
// prepared.
void start(ArrayCSGRenderer &r, const Holder &scene)
{
  r.init(Side, Side);
  r.setScene(scene);
  r.prepareScene();
}

// One frame with the camera; the number of callback calls.
int frame(ArrayCSGRenderer &r, float opacity = 1.0f)
{
  int calls = 0;
  std::function<void()> callback = [&calls] { ++calls; };
  r.renderScene(cameraProjection(), cameraView(), opacity, callback);
  return calls;
}

bool covered(int x, int y)
{
  // The cube's front face [0,10]^2 at z = 10 seen from (5, 5, 30): 20 units
  // away, half height 5 of tan(15 deg) * 20 = 5.36 -> pixels 2..61 about.
  return x >= 4 && x < 60 && y >= 4 && y < 60;
}

} // namespace

TEST(ArrayCSGRenderer, ConstructsAndCompilesItsPrograms)
{
  GL_CHILD([] {
    ArrayCSGRenderer r(nullptr, Holder());
    EXPECT_EQ(r.name(), "Default Renderer");
    EXPECT_TRUE(r.isSupported());
    EXPECT_NO_THROW(r.init(Side, Side));
    EXPECT_EQ(r.getResolution(), std::make_pair(Side, Side));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // By name, as the view's factories make it.
    std::shared_ptr<SceneRenderer> byName = makeSceneRenderer("Default Renderer", nullptr, Holder());
    ASSERT_TRUE(byName != nullptr);
    EXPECT_EQ(byName->name(), "Default Renderer");
    EXPECT_TRUE(isSceneRendererSupported("Default Renderer"));
    EXPECT_TRUE(makeSceneRenderer("No Such Renderer", nullptr, Holder()) == nullptr);
  });
}

TEST(ArrayCSGRenderer, OpaqueFrameLightsTheCubeAndWritesItsDepth)
{
  GL_CHILD([] {
    ArrayCSGRenderer r(nullptr, Holder());
    start(r, makeBrush(cube(), 0));
    clearWindow(0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_EQ(frame(r), 1);
    const WindowPixels p = readWindow();
    const float faceDepth = windowDepth(v3f(5, 5, 10));
    const v4f background(0.25f, 0.5f, 0.75f, 1.0f);
    int lit = 0;
    for (int y = 0; y < Side; ++y) {
      for (int x = 0; x < Side; ++x) {
        if (covered(x, y)) {
          ++lit;
          EXPECT_NEAR(p.depthAt(x, y), faceDepth, 1e-3) << x << "," << y;
          EXPECT_FALSE(sameColour(p.at(x, y), background)) << x << "," << y;
          EXPECT_GT(p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2], 0.05f) << x << "," << y;
        } else if (x < 2 || x >= 62 || y < 2 || y >= 62) {
          EXPECT_TRUE(sameColour(p.at(x, y), background)) << x << "," << y;
          EXPECT_EQ(p.depthAt(x, y), 1.0f) << x << "," << y;
        }
      }
    }
    EXPECT_EQ(lit, 56 * 56);
  });
}

TEST(ArrayCSGRenderer, PickFindsTheLeafAndMissesOutsideAndOnBackground)
{
  GL_CHILD([] {
    ArrayCSGRenderer r(nullptr, Holder());
    const Holder leaf = cube();
    start(r, makeBrush(leaf, 0));
    clearWindow();
    ASSERT_EQ(frame(r), 1);
    v3f position(-7, -7, -7), normal(-7, -7, -7);
    const Holder hit = r.pick(cameraProjection(), cameraView(), 32, 32, position, normal);
    ASSERT_FALSE(hit.isNull());
    EXPECT_EQ(&*hit, &*leaf);
    // One pixel at 20 units is 0.17 units.
    EXPECT_NEAR(position[0], 5.0f, 0.2f);
    EXPECT_NEAR(position[1], 5.0f, 0.2f);
    EXPECT_NEAR(position[2], 10.0f, 0.2f);
    EXPECT_GT(normal[2], 0.99f);
    // y counts from the top: row 63 - 5 = 58 is covered, the top row is not.
    EXPECT_FALSE(r.pick(cameraProjection(), cameraView(), 32, 5, position, normal).isNull());
    const int misses[][2] = {{-1, 32}, {64, 32}, {32, 64}, {32, -1}, {0, 0}, {63, 63}};
    for (const auto &m : misses) {
      v3f p(-7, -7, -7), n(-7, -7, -7);
      EXPECT_TRUE(r.pick(cameraProjection(), cameraView(), m[0], m[1], p, n).isNull()) << m[0] << "," << m[1];
      EXPECT_EQ(p, v3f(-7, -7, -7));
      EXPECT_EQ(n, v3f(-7, -7, -7));
    }
  });
}

TEST(ArrayCSGRenderer, ShadingCodeReplacesTheLightingAndABadCodeKeepsTheOldProgram)
{
  GL_CHILD([] {
    ArrayCSGRenderer r(nullptr, Holder());
    start(r, makeBrush(cube(), 0));
    Cadmo::GLHelpers::GLShader *program = r.shadingProgram();
    r.setShadingCode("vec3 shade_light(vec3 clr, vec3 pos, vec3 view, vec3 nrm, vec3 lpos, vec3 lclr, float e)\n"
                     "{ return vec3(0.1, 0.2, 0.05); }\n");
    EXPECT_EQ(r.shadingProgram(), program);
    clearWindow();
    ASSERT_EQ(frame(r), 1);
    WindowPixels p = readWindow();
    const v4f three(0.3f, 0.6f, 0.15f, 1.0f);
    EXPECT_TRUE(sameColour(p.at(32, 32), three));
    EXPECT_TRUE(sameColour(p.at(10, 50), three));
    // A code that does not compile: the exception reaches the caller, the
    // program object stays and the next frame draws with the last good code.
    EXPECT_THROW(r.setShadingCode("vec3 shade_light( this is not GLSL"), Cadmo::Errors::Fatal);
    EXPECT_EQ(r.shadingProgram(), program);
    clearWindow();
    EXPECT_NO_THROW(frame(r));
    p = readWindow();
    EXPECT_TRUE(sameColour(p.at(32, 32), three));
    // Back to the default lighting.
    r.resetShadingCode();
    EXPECT_EQ(r.shadingProgram(), program);
    clearWindow();
    frame(r);
    p = readWindow();
    EXPECT_FALSE(sameColour(p.at(32, 32), three));
  });
}

TEST(ArrayCSGRenderer, SeeThroughFramesBlendAndSwitchingOpacityClearsTheLists)
{
  GL_CHILD([] {
    ArrayCSGRenderer r(nullptr, Holder());
    start(r, makeBrush(cube(), 0));
    DexelCSGProcessor &proc = *r.processor();
    clearWindow();
    frame(r, 1.0f);
    const struct
    {
      float opacity;
      bool clears;
    } steps[] = {{0.6f, true}, {1.0f, true}, {0.6f, true}, {0.7f, false}, {0.7f, false}, {1.0f, true}};
    for (const auto &s : steps) {
      proc.m_NeedsClear = false;
      clearWindow();
      frame(r, s.opacity);
      // The camera did not move: the lists are rebuilt only when the frame
      // set the flag (which its own pass then consumed).
      EXPECT_EQ(proc.m_ListsUpdated, s.clears) << s.opacity;
      EXPECT_FALSE(proc.m_NeedsClear);
    }
    // The see-through picture over a grey framebuffer: no depth written.
    const v4f grey(0.5f, 0.5f, 0.5f, 1.0f);
    clearWindow(0.5f, 0.5f, 0.5f, 1.0f);
    frame(r, 0.6f);
    const WindowPixels p = readWindow();
    for (int y = 0; y < Side; ++y) {
      for (int x = 0; x < Side; ++x) {
        EXPECT_EQ(p.depthAt(x, y), 1.0f);
      }
    }
    EXPECT_FALSE(sameColour(p.at(32, 32), grey));
    EXPECT_TRUE(sameColour(p.at(0, 0), grey));
  });
}

TEST(ArrayCSGRenderer, ComputeBoxes)
{
  const glTest::ChildResult empty = glTest::runWithContext([] {
    ArrayCSGRenderer r(nullptr, Holder());
    r.init(Side, Side);
    SceneRenderer::Box boxes[3];
    for (SceneRenderer::Box &b : boxes) {
      b.mins = v3f(1, 2, 3);
      b.maxs = v3f(4, 5, 6);
    }
    r.computeBoxes(boxes[0], boxes[1], boxes[2]);
    for (const SceneRenderer::Box &b : boxes) {
      EXPECT_EQ(b.mins, v3f(FLT_MAX, FLT_MAX, FLT_MAX));
      EXPECT_EQ(b.maxs, v3f(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    }
    EXPECT_TRUE(r.boxProcessor() == nullptr);
    // A scene whose boxes are empty: an empty brush.
    r.setScene(makeUnion(Holder(), Holder()));
    r.prepareScene();
    r.computeBoxes(boxes[0], boxes[1], boxes[2]);
    EXPECT_EQ(boxes[2].mins, v3f(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_TRUE(r.boxProcessor() == nullptr);
  });
  EXPECT_EQ(empty.status, 0) << empty.errors;

  const glTest::ChildResult cubeRun = glTest::runWithContext([] {
    ArrayCSGRenderer r(nullptr, Holder());
    start(r, makeBrush(cube(), 0));
    SceneRenderer::Box view, tight, scene;
    r.computeBoxes(view, tight, scene);
    ASSERT_TRUE(r.boxProcessor() != nullptr);
    const struct
    {
      const SceneRenderer::Box &box;
      v3f mins, maxs;
    } expected[] = {
        {scene, v3f(0, 0, 0), v3f(10, 10, 10)},
        // The cube's faces lie on pixel edges: its box exactly.
        {tight, v3f(0, 0, 0), v3f(10, 10, 10)},
        {view, v3f(0, 0, -1), v3f(10, 10, 11)},
    };
    for (const auto &e : expected) {
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(e.box.mins[a], e.mins[a], 1e-4) << a;
        EXPECT_NEAR(e.box.maxs[a], e.maxs[a], 1e-4) << a;
      }
    }
    // The box processor is made once.
    ArrayCSGProcessor *first = r.boxProcessor();
    r.computeBoxes(view, tight, scene);
    EXPECT_EQ(r.boxProcessor(), first);
    EXPECT_NEAR(tight.mins[0], 0.0f, 1e-4);
    // The renderer's own picture is unaffected by the measurement.
    clearWindow();
    EXPECT_EQ(frame(r), 1);
    EXPECT_NEAR(readWindow().depthAt(32, 32), windowDepth(v3f(5, 5, 10)), 1e-3);
  });
  EXPECT_EQ(cubeRun.status, 0) << cubeRun.errors;
  EXPECT_NE(cubeRun.errors.find("recompute boxes: "), std::string::npos) << cubeRun.errors;
}

TEST(ArrayCSGRenderer, ViewAllShowsTheSubtractedBulge)
{
  GL_CHILD([] {
    // The sphere bulges 3 units through the cube's front face.
    const Holder scene =
        makeBrush(makeDifference({cube(), translated(makeSphere(3.0f), v3f(5, 5, 10))}), 0);
    ArrayCSGRenderer r(nullptr, Holder());
    start(r, scene);
    clearWindow();
    ASSERT_EQ(frame(r), 1);
    const float crater = readWindow().depthAt(32, 32);
    EXPECT_GT(crater, windowDepth(v3f(5, 5, 10)));
    EXPECT_FALSE(r.viewAll());
    // The same camera: switching the union on must show in the next frame.
    r.setViewAll(true);
    EXPECT_TRUE(r.viewAll());
    clearWindow();
    ASSERT_EQ(frame(r), 1);
    // The subtracted sphere now counts as solid: the crater is filled.
    const float filled = readWindow().depthAt(32, 32);
    EXPECT_LT(filled, crater - 1e-3f);
    EXPECT_LE(filled, windowDepth(v3f(5, 5, 10)) + 1e-3f);
    r.setViewAll(false);
    clearWindow();
    frame(r);
    EXPECT_NEAR(readWindow().depthAt(32, 32), crater, 1e-6);
  });
}

TEST(ArrayCSGRenderer, RenderSceneRestoresTheViewportAlsoWhenTheCallbackThrows)
{
  GL_CHILD([] {
    ArrayCSGRenderer r(nullptr, Holder());
    start(r, makeBrush(cube(), 0));
    clearWindow();
    glViewport(3, 4, 50, 40);
    bool callerViewport = false;
    std::function<void()> callback = [&] { callerViewport = viewportIs(3, 4, 50, 40); };
    r.renderScene(cameraProjection(), cameraView(), 1.0f, callback);
    EXPECT_TRUE(callerViewport);
    EXPECT_TRUE(viewportIs(3, 4, 50, 40));
    std::function<void()> throwing = [] { throw std::runtime_error("callback failed"); };
    glViewport(5, 6, 20, 30);
    EXPECT_THROW(r.renderScene(cameraProjection(), cameraView(), 1.0f, throwing), std::runtime_error);
    EXPECT_TRUE(viewportIs(5, 6, 20, 30));
  });
}

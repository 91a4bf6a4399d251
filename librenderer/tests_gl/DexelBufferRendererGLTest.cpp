// The "Legacy Renderer" on llvmpipe: its square resolution, empty boxes, a
// frame of a cube with picking and the boxes, and the warning window of a
// frame the fragment lists cannot hold (headless Dear ImGui context).
#include "RendererTestSupport.h"

#include "DexelBufferRenderer.h"
#include "SceneRendererFactory.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>

using namespace rendererTest;

namespace {

// Draws nothing into the lists and reports that they could not hold the
// scene.
class FullBuffer : public DexelBuffer
{
public:
  explicit FullBuffer(const Cadmo::Memory::Pointer::AutoPtr<CSGProcessingContext> &context) : DexelBuffer(context) {}
  bool staxelizeScene(bool progressive) override
  {
    DexelBuffer::staxelizeScene(progressive);
    return false;
  }
};

class TestLegacyRenderer : public DexelBufferRenderer
{
public:
  TestLegacyRenderer() : DexelBufferRenderer(nullptr, Holder()) {}
  // The buffer replaced by one that is always full, over the same context.
  void fillUp(unsigned side)
  {
    m_Buffer = Cadmo::Memory::Pointer::AutoPtr<DexelBuffer>(new FullBuffer(m_Buffer->contextRef()));
    m_Buffer->init(side, 0);
  }
};

int frame(SceneRenderer &r, float opacity = 1.0f)
{
  int calls = 0;
  std::function<void()> callback = [&calls] { ++calls; };
  r.renderScene(cameraProjection(), cameraView(), opacity, callback);
  return calls;
}

bool emptyBox(const SceneRenderer::Box &b)
{
  return b.mins == v3f(FLT_MAX, FLT_MAX, FLT_MAX) && b.maxs == v3f(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

} // namespace

TEST(DexelBufferRenderer, NameAndSquareResolution)
{
  GL_CHILD([] {
    DexelBufferRenderer r(nullptr, Holder());
    EXPECT_EQ(r.name(), "Legacy Renderer");
    EXPECT_TRUE(r.isSupported());
    r.init(1280, 720);
    EXPECT_EQ(r.getResolution(), std::make_pair(720, 720));
    r.setResolution(300, 500);
    EXPECT_EQ(r.getResolution(), std::make_pair(300, 300));
    std::shared_ptr<SceneRenderer> byName = makeSceneRenderer("Legacy Renderer", nullptr, Holder());
    ASSERT_TRUE(byName != nullptr);
    EXPECT_EQ(byName->name(), "Legacy Renderer");
    EXPECT_EQ(builtInSceneRendererNames(), (std::vector<std::string>{"Default Renderer", "Legacy Renderer"}));
  });
}

TEST(DexelBufferRenderer, EmptySceneGivesEmptyBoxesAndNoBoxBuffer)
{
  GL_CHILD([] {
    DexelBufferRenderer r(nullptr, Holder());
    r.init(Side, Side);
    SceneRenderer::Box boxes[3];
    r.computeBoxes(boxes[0], boxes[1], boxes[2]);
    for (const SceneRenderer::Box &b : boxes) {
      EXPECT_TRUE(emptyBox(b));
    }
    EXPECT_TRUE(r.boxBuffer() == nullptr);
  });
}

TEST(DexelBufferRenderer, FrameOfACubePickingAndBoxes)
{
  GL_CHILD([] {
    DexelBufferRenderer r(nullptr, Holder());
    r.init(Side, Side);
    const Holder leaf = cube();
    r.setScene(makeBrush(leaf, 0));
    r.prepareScene();
    EXPECT_FALSE(r.checkImplicitErrors(false));
    clearWindow();
    glViewport(2, 3, 40, 50);
    EXPECT_EQ(frame(r), 1);
    EXPECT_TRUE(viewportIs(2, 3, 40, 50));
    const WindowPixels p = readWindow();
    const v4f centre = p.at(32, 32);
    EXPECT_GT(centre[0] + centre[1] + centre[2], 0.05f);
    v3f position(-7, -7, -7), normal(-7, -7, -7);
    const Holder hit = r.pick(cameraProjection(), cameraView(), 32, 32, position, normal);
    ASSERT_FALSE(hit.isNull());
    EXPECT_EQ(&*hit, &*leaf);
    EXPECT_NEAR(position[2], 10.0f, 0.2f);
    v3f p2(-7, -7, -7), n2(-7, -7, -7);
    EXPECT_TRUE(r.pick(cameraProjection(), cameraView(), 0, 0, p2, n2).isNull());
    EXPECT_EQ(p2, v3f(-7, -7, -7));
    // A second, still frame shades again without redrawing the lists.
    clearWindow();
    EXPECT_EQ(frame(r), 1);
    EXPECT_TRUE(sameColour(readWindow().at(32, 32), centre));
    // The buffer's shading program, the same object across code changes.
    Cadmo::GLHelpers::GLShader *program = r.shadingProgram();
    ASSERT_TRUE(program != nullptr);
    r.setShadingCode("vec3 shade_light(vec3 clr, vec3 pos, vec3 view, vec3 nrm, vec3 lpos, vec3 lclr, float e)\n"
                     "{ return vec3(0.1, 0.2, 0.05); }\n");
    EXPECT_EQ(r.shadingProgram(), program);
    clearWindow();
    EXPECT_EQ(frame(r), 1);
    EXPECT_FALSE(sameColour(readWindow().at(32, 32), centre));
    r.resetShadingCode();
    EXPECT_EQ(r.shadingProgram(), program);
    SceneRenderer::Box view, tight, scene;
    r.computeBoxes(view, tight, scene);
    ASSERT_TRUE(r.boxBuffer() != nullptr);
    EXPECT_EQ(scene.mins, v3f(0, 0, 0));
    EXPECT_EQ(scene.maxs, v3f(10, 10, 10));
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(tight.mins[a], 0.0f, 0.1f) << a;
      EXPECT_NEAR(tight.maxs[a], 10.0f, 0.1f) << a;
      EXPECT_LE(view.mins[a], tight.mins[a]) << a;
      EXPECT_GE(view.maxs[a], tight.maxs[a]) << a;
    }
  });
}

TEST(DexelBufferRenderer, AFrameTheListsCannotHoldShowsTheWarningAndCallsBack)
{
  GL_CHILD([] {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(Side), float(Side));
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    TestLegacyRenderer r;
    r.fillUp(Side);
    r.setScene(makeBrush(cube(), 0));
    r.prepareScene();
    clearWindow();
    EXPECT_EQ(frame(r), 1);
    ImGuiWindow *window = ImGui::FindWindowByName("Warning");
    ASSERT_TRUE(window != nullptr);
    EXPECT_TRUE(window->Active);
    ImGui::EndFrame();
    // Shown again at the next failing frame, fitted to its one line of text
    // (the size measured in the frame before).
    ImGui::NewFrame();
    EXPECT_EQ(frame(r), 1);
    EXPECT_TRUE(window->Active);
    const ImVec2 text = ImGui::CalcTextSize(DexelBufferRenderer::OutOfMemoryMessage);
    EXPECT_NEAR(window->ContentSize.x, text.x, 1.0f);
    EXPECT_NEAR(window->ContentSize.y, text.y, 1.0f);
    EXPECT_STREQ(DexelBufferRenderer::OutOfMemoryMessage, "View cannot be fully rendered (out of memory)");
    ImGui::EndFrame();
    // Without an interface context the frame still completes.
    ImGui::DestroyContext();
    EXPECT_EQ(frame(r), 1);
  });
}

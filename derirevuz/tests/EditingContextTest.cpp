// The editing contexts of the interactive view on a started application (a
// 256 x 256 headless window): the view's context slot, texture drawing and
// model-press flags, the delayed tooltip's text, the per-layer editor (colour
// strip, write-back, hover text, panel buttons) and the support-point editor.
// ImGui frames are driven by the tests; buttons are pressed by ImGui's mouse.
#include "AppTestHost.h"

#include "ColorMaps.h"
#include "DelayedTooltip.h"
#include "GLSLSnippets.h"
#include "PerLayerEditingContext.h"
#include "SupportPointsEditingContext.h"
#include "ViewUI.h"

#include "Cadmo/GLHelpers/GLShader.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstring>
#include <memory>

using namespace app_test;
using Cadmo::Math::v3f;
using Types = KorvanInterface::EnumerableSettingsInterface;
using SettingPtr = EditingContext::SettingPtr;

namespace {

// Counts the shading changes; its shading program holds the per-layer code.
class CountingRenderer : public HalfRedRenderer
{
public:
  using HalfRedRenderer::HalfRedRenderer;
  ~CountingRenderer() override { delete m_Program; }
  std::string name() override { return "Counting"; }
  // Only records the call. The program below contains the per-layer code from the start, so
  // nothing needs rebuilding.
  void setShadingCode(const std::string &code) override
  {
    ++m_Sets;
    m_Code = code;
  }
  void resetShadingCode() override { ++m_Resets; }
  // Built on the first call, because compiling needs a current GL context. Later calls return the
  // same program, so uniform values set by one context can be read back afterwards.
  Cadmo::GLHelpers::GLShader *shadingProgram() override
  {
    if (m_Program == nullptr) {
      const std::string version = GLSLSnippets::versionLine();
      const std::string vertex = version + "layout(location = 0) in vec3 p;\nout vec3 v;\n"
                                           "void main() { v = p; gl_Position = vec4(p, 1.0); }\n";
      // main calls shade_light from the snippet so that the snippet's uniforms count as used. An
      // unused uniform may be dropped by the GLSL compiler, and its location would then be -1.
      const std::string fragment = version + GLSLSnippets::perLayerShadingCode +
                                   "\nin vec3 v;\nout vec4 o;\nvoid main() { o = vec4(shade_light(vec3(1.0), v, "
                                   "vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, 5.0), vec3(1.0), 8.0), 1.0); }\n";
      m_Program = new Cadmo::GLHelpers::GLShader();
      m_Program->init(vertex.c_str(), fragment.c_str());
    }
    return m_Program;
  }
  int m_Sets = 0, m_Resets = 0;
  std::string m_Code;
  Cadmo::GLHelpers::GLShader *m_Program = nullptr;
};

class UIHost : public TestHost
{
public:
  UIHost() : TestHost(false) {}
  // Makes every view of this host a ViewUI, which the cast in view() relies on.
  ViewPtr createView(int, int) override { return ViewPtr(new ViewUI(this)); }
  // Started with the counting renderer on a 256 x 256 window.
  void start256()
  {
    // The hook has to be set before init, which asks for the renderer by the name "Counting" and
    // needs the factory entry by then.
    m_BeforeRenderer = [](TestHost &h) {
      h.m_View->rendererFactory()["Counting"] = [](DynamicLinker *, const CSGTree::Holder &scene) {
        return new CountingRenderer(scene);
      };
    };
    Application::setReleaseCheckFunction([] { return false; });
    CHILD_CHECK(init(0, nullptr, "Counting", 256, 256));
    // A box from 0 to 10 on each axis keeps the numbers simple: the middle height is 5 and the
    // scale over the height is 0.1.
    view().m_BoundingBox = View::Box(v3f(0.0f), v3f(10.0f));
  }
  ViewUI &view() { return *dynamic_cast<ViewUI *>(m_View.get()); }
  CountingRenderer &renderer() { return *dynamic_cast<CountingRenderer *>(m_View->renderer()); }
};

// One ImGui frame around 'body', the mouse at 'mouse' with the left button as given.
void frame(const std::function<void()> &body, ImVec2 mouse = ImVec2(-100.0f, -100.0f), bool down = false)
{
  // The input is written before NewFrame, which is where ImGui takes it over for the frame. The
  // default mouse position lies outside the display, so nothing is hovered unless a test asks for
  // it.
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(256.0f, 256.0f);
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = mouse;
  io.MouseDown[0] = down;
  ImGui::NewFrame();
  body();
  ImGui::Render();
}

// Presses the button at 'at' (hover, press, release: three frames).
void click(const std::function<void()> &body, ImVec2 at)
{
  // An ImGui button reports its press when the mouse is released over it, so the action happens in
  // the third frame. The body runs three times and must bear being repeated.
  frame(body, at, false);
  frame(body, at, true);
  frame(body, at, false);
}

// The centre of the k-th button of a window's first row (labels in order).
ImVec2 buttonAt(const char *window, const std::vector<std::string> &labels, size_t k)
{
  // The window must have been drawn in an earlier frame, or the lookup gives null and the check
  // fails.
  ImGuiWindow *w = ImGui::FindWindowByName(window);
  CHILD_CHECK(w != nullptr);
  const ImGuiStyle &style = ImGui::GetStyle();
  float x = w->Pos.x + style.WindowPadding.x;
  for (size_t i = 0; i < k; ++i) {
    // Adds one earlier button: its text width, with anything after "##" hidden, the frame padding
    // on both sides and the gap to the next item. The labels must therefore match those drawn.
    x += ImGui::CalcTextSize(labels[i].c_str(), nullptr, true).x + 2.0f * style.FramePadding.x + style.ItemSpacing.x;
  }
  // The point lies 4 pixels in from the button's left and top edges, whatever its width. No title
  // bar height is added, so this fits windows without one.
  return ImVec2(x + 4.0f, w->Pos.y + style.WindowPadding.y + 4.0f);
}

struct FloatSetting
{
  // The setting points into this object, so the object must stay alive and in place for as long as
  // the setting is used.
  explicit FloatSetting(const std::string &name = "z_layer_height_mm", int32_t type = Types::e_Float)
      : setting(new ParameterNfo())
  {
    setting->type = type;
    // A tuple setting points to five ratios, the other types to the single value. Tests with an
    // integer or a boolean replace this pointer with storage of their own type.
    setting->rawptr = type == Types::e_Tuple ? static_cast<void *>(ratios) : static_cast<void *>(&value);
    setting->num_values = type == Types::e_Tuple ? 5 : 1;
    setting->quantity = 1;
    setting->name = name;
  }
  float value = 0.2f;
  float ratios[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
  SettingPtr setting;
};

class TestOptimizer : public SettingOptimizer
{
public:
  void setParameter(const Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> &, Cadmo::Memory::Pointer::AutoPtr<ParameterNfo>) override
  {
    m_Active = true;
  }
  // Sets both flags to false as well as returning false, so the optimiser never asks to be closed
  // or reports a change.
  bool renderUI(bool &closed, bool &changed) override { return closed = changed = false; }
  // Counts the calls and ends the active state, so a test can tell one reset from several.
  void reset() override
  {
    ++resets;
    m_Active = false;
  }
  void setActive(bool active) { m_Active = active; }
  int resets = 0;
};

// A context counting its deletions.
class CountedContext : public EditingContext
{
public:
  // The counter is held by reference and raised in the destructor, so the caller's variable must
  // outlive the context.
  CountedContext(ViewUI *view, const SettingPtr &setting, int &deleted)
      : EditingContext(nullptr, view, setting), m_Deleted(deleted)
  {
  }
  ~CountedContext() override { ++m_Deleted; }
  void bindParameters() override {}
  bool drawInterface() override { return false; }
  void drawHoverInfo() override {}
  int &m_Deleted;
};

std::vector<std::array<uint8_t, 4>> readTexture(unsigned name)
{
  // glGetTexImage writes the whole of level 0, so the buffer must hold every texel of the strip.
  // The tests index it up to 1023.
  std::vector<std::array<uint8_t, 4>> texels(PerLayerEditingContext::e_TextureSize);
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texels;
}

using Rgba = std::array<uint8_t, 4>;
// The first two are the end colours expected for the lowest and highest value, and black is the
// colour of the marks beside a key.
const Rgba viridisLow{68, 1, 84, 255}, viridisHigh{253, 231, 36, 255}, black{0, 0, 0, 255};

void runChild(const std::function<void()> &body)
{
  test_support::ScratchHome home("editing");
  // The body runs in a child, so an application or GL failure there does not end the test program.
  // Only the status decides, and the child's error text is shown with it.
  glTest::ChildResult result = glTest::runInChild(body);
  EXPECT_EQ(result.status, 0) << result.errors;
}

} // namespace

TEST(DelayedTooltip, TextTable)
{
  struct Case
  {
    const char *id, *tooltip;
    bool scriptSet;
    const char *expected;
  } cases[] = {
      {"Discard##pl", "Discard all per-layer edits", false, "Discard all per-layer edits"},
      {"z_layer_height_mm", "", false, "Internal name: z_layer_height_mm"},
      {"k", "T", true, "T\n\n*Currently set by the script*\n\nInternal name: k"},
      {"k##x", "", true, "*Currently set by the script*"},
  };
  for (const Case &c : cases) {
    // The parts are joined by blank lines and an empty tooltip adds none. An id containing "##"
    // gets no internal name, so the last row is left with the script note alone.
    EXPECT_EQ(DelayedTooltip::text(c.id, c.tooltip, c.scriptSet, nullptr), c.expected) << c.id;
  }
}

TEST(ViewUI, DrawTextureRunsTheWidthUpTheRectangle)
{
  runChild([] {
    UIHost host;
    host.start256();
    ViewUI &view = host.view();
    glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
    // Unusual numbers, so that the check further down shows the viewport being restored and not
    // merely set to the window's size.
    glViewport(1, 2, 30, 40);
    // Switched off on purpose: after the drawing the depth test must be on, so drawTexture enables
    // it instead of putting back what it found.
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    // A scissor box left on would limit the clear, and the pixel outside the rectangle might not
    // be green.
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    const uint8_t texels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    unsigned texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // Nearest filtering keeps the two texels unmixed. The default minifying filter also expects
    // mipmaps, and with level 0 alone the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The rectangle covers x 8 to 24 and y 8 to 40. The texture's width runs upwards, so its first
    // texel, red, fills y 8 to 24 and the blue one the rest: y = 12 reads red and y = 36 blue.
    view.drawTexture(texture, 8, 8, 16, 32);
    auto pixel = [](int x, int y) {
      std::array<uint8_t, 4> p{};
      glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
      return p;
    };
    CHILD_CHECK((pixel(16, 12) == Rgba{255, 0, 0, 255}));
    CHILD_CHECK((pixel(16, 36) == Rgba{0, 0, 255, 255}));
    CHILD_CHECK((pixel(4, 4) == Rgba{0, 255, 0, 255}));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    CHILD_CHECK(viewport[0] == 1 && viewport[1] == 2 && viewport[2] == 30 && viewport[3] == 40);
    CHILD_CHECK(glIsEnabled(GL_DEPTH_TEST));
    glDeleteTextures(1, &texture);
  });
}

TEST(ViewUI, ModelDragFlagsAndTheirHoldOnTheTrackball)
{
  runChild([] {
    UIHost host;
    host.start256();
    ViewUI &view = host.view();
    // Both flags must agree at each step, so they are tested together.
    auto both = [&](bool v) { return view.modelPressed() == v && view.m_ModelDrag == v; };
    frame([] {});
    view.m_HoverValid = true;
    view.updateModelDrag(1, 1);
    CHILD_CHECK(both(true));
    // Another button's press leaves the flags as they are: still set here, still clear after the
    // release below.
    view.updateModelDrag(4, 1);
    CHILD_CHECK(both(true));
    view.updateModelDrag(1, 2);
    CHILD_CHECK(both(false));
    view.updateModelDrag(4, 1);
    CHILD_CHECK(both(false));
    view.m_HoverValid = false;
    view.updateModelDrag(1, 1);
    CHILD_CHECK(both(false));

    // A window under the mouse.
    auto window = [] {
      ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
      ImGui::SetNextWindowSize(ImVec2(100.0f, 100.0f));
      ImGui::Begin("over");
      ImGui::End();
    };
    // This frame makes the window known to ImGui, so that the next NewFrame finds it under the
    // mouse. There the press is handled before the window is drawn again, and it must not count
    // even though the model is hovered.
    frame(window, ImVec2(50.0f, 50.0f));
    frame([&] {
      view.m_HoverValid = true;
      view.updateModelDrag(1, 1);
      window();
    }, ImVec2(50.0f, 50.0f));
    CHILD_CHECK(both(false));
    // Takes the mouse off the window, so that the following presses reach the model again.
    frame([] {}, ImVec2(200.0f, 200.0f));
    frame([] {}, ImVec2(200.0f, 200.0f));

    // A drag after a press on the model does not turn the view.
    view.m_HoverValid = true;
    view.updateModelDrag(1, 1);
    view.onMouseButton(200, 200, 1, 1);
    // Taken after the press, so only the two motions lie between the compared rotations. They can
    // be compared exactly, because a suppressed drag must not touch the values at all.
    const Cadmo::Math::Quaternion before = view.rotation();
    view.onMouseMotion(230, 180);
    view.onMouseMotion(240, 150);
    const Cadmo::Math::Quaternion after = view.rotation();
    CHILD_CHECK(before.x == after.x && before.y == after.y && before.z == after.z && before.w == after.w);
    view.onMouseButton(240, 150, 1, 2);
    // Without the press on the model the same drag turns it.
    view.updateModelDrag(1, 2);
    view.onMouseButton(200, 200, 1, 1);
    view.onMouseMotion(230, 180);
    view.onMouseMotion(240, 150);
    const Cadmo::Math::Quaternion turned = view.rotation();
    CHILD_CHECK(!(before.x == turned.x && before.y == turned.y && before.z == turned.z && before.w == turned.w));
    // A release clears the press even without a context to see it.
    view.m_SuppressRotation = view.m_ModelDrag = true;
    view.onMouseButton(240, 150, 4, 2);
    CHILD_CHECK(both(true));
    view.onMouseButton(240, 150, 1, 2);
    CHILD_CHECK(both(false));
    // All three dialogs give an empty result here instead of waiting for a user.
    CHILD_CHECK(view.openFileDialog("a", "", false).empty() && view.saveFileDialog("b", "").empty() &&
                view.chooseFolderDialog("c").empty());
  });
}

TEST(PerLayerEditing, LifecycleKeysShadingAndOptimiser)
{
  runChild([] {
    UIHost host;
    host.start256();
    ViewUI &view = host.view();
    CountingRenderer &renderer = host.renderer();
    FloatSetting s;
    s.value = 0.3f;
    // The setting's pointer takes ownership. The raw pointer kept for the checks is good for as
    // long as the setting lives.
    auto *optimizer = new TestOptimizer();
    s.setting->optimizer = Cadmo::Memory::Pointer::AutoPtr<SettingOptimizer>(optimizer);
    view.setEditingContext(new PerLayerEditingContext(&renderer, &view, s.setting));
    CHILD_CHECK(renderer.m_Sets == 1 && renderer.m_Code == GLSLSnippets::perLayerShadingCode);
    // A setting without keys gets one at half the box height, (0 + 10) / 2 = 5, with the setting's
    // current value of 0.3. It is written to the setting during construction, before any frame is
    // drawn.
    CHILD_CHECK(s.setting->key_values.size() == 1 && s.setting->key_values[0].first == 5.0 &&
                s.setting->key_values[0].second == 0.3f);
    auto *context = dynamic_cast<PerLayerEditingContext *>(view.editingContext());
    CHILD_CHECK(context->keys().size() == 1 && context->keys()[0].z == 5.0f);
    // An inactive optimiser is left alone; replacing the context deletes the old one.
    int deleted = 0;
    // The new context never touches the renderer, so the one shading reset counted below comes
    // from the deletion of the per-layer context.
    view.setEditingContext(new CountedContext(&view, s.setting, deleted));
    CHILD_CHECK(renderer.m_Resets == 1 && optimizer->resets == 0);
    view.setEditingContext(nullptr);
    CHILD_CHECK(deleted == 1);
    // An active one is reset once.
    view.setEditingContext(new PerLayerEditingContext(&renderer, &view, s.setting));
    // Activated after the context was made, so what counts is the state at the moment the context
    // is deleted.
    optimizer->setActive(true);
    view.setEditingContext(nullptr);
    CHILD_CHECK(renderer.m_Resets == 2 && optimizer->resets == 1);
    // The per-layer values written stay.
    CHILD_CHECK(s.setting->key_values.size() == 1);
  });
}

TEST(PerLayerEditing, ColourStripAndRemap)
{
  runChild([] {
    UIHost host;
    host.start256();
    ViewUI &view = host.view();
    CountingRenderer &renderer = host.renderer();
    // The texels are read while the local context still exists, as it is destroyed on return.
    auto strip = [&](FloatSetting &s) {
      PerLayerEditingContext context(&renderer, &view, s.setting);
      context.bindParameters();
      return readTexture(context.colorTexture());
    };
    FloatSetting s;
    s.setting->key_values = {{0.0, 10.0}, {10.0, 30.0}};
    std::vector<Rgba> texels = strip(s);
    // Value 10 at height 0 is the lowest and takes the low end colour, value 30 at height 10 the
    // high end. Next to the first key the strip has two black texels as a mark.
    CHILD_CHECK(texels[0] == viridisLow);
    CHILD_CHECK(texels[1] == black && texels[2] == black);
    CHILD_CHECK(texels[3] != black);
    CHILD_CHECK(texels[1023] == viridisHigh);

    FloatSetting same;
    same.setting->key_values = {{0.0, 10.0}, {10.0, 10.0}};
    texels = strip(same);
    // With equal values the range is zero. The colour must still come out defined: the low end
    // everywhere except on the black marks.
    for (int j = 0; j < 1024; ++j) {
      CHILD_CHECK(texels[j] == black || texels[j] == viridisLow);
    }
    CHILD_CHECK(texels[512] == viridisLow);

    FloatSetting fan("fan_speed_percent");
    fan.setting->key_values = {{0.0, 10.0}, {10.0, 30.0}};
    // For this setting the colours run the other way, so the lowest value, 10, takes the high end
    // colour.
    CHILD_CHECK(strip(fan)[0] == viridisHigh);

    FloatSetting mix("filament_ratios", Types::e_Tuple);
    Cadmo::Math::Tuple<float, 5> ratios(0.0f);
    ratios[0] = 1.0f;
    mix.setting->key_ratios = {{0.0f, ratios}};
    // Mixes are coloured from the view's base colours. A share of 1 for the first one and 0 for
    // the rest must give that colour exactly.
    view.m_BaseColors[0] = v3f(1.0f, 0.0f, 0.0f);
    CHILD_CHECK((strip(mix)[0] == Rgba{255, 0, 0, 255}));

    // The remap of the scene box, and of an empty box (nothing bound then).
    PerLayerEditingContext context(&renderer, &view, s.setting);
    context.bindParameters();
    const unsigned program = renderer.shadingProgram()->glId();
    const GLint location = glGetUniformLocation(program, "u_ParameterRemap");
    float remap[2] = {0.0f, 0.0f};
    // Reads the value stored in the program, which need not be the one in use.
    glGetUniformfv(program, location, remap);
    // For a box from 0 to 10 the pair is 0 and 1/10. The tolerance allows for 0.1 having no exact
    // float value.
    CHILD_CHECK(remap[0] == 0.0f && std::fabs(remap[1] - 0.1f) < 1e-7f);
    // A default box is empty and has no height to divide by. The remap then falls back to 1 and 1,
    // and no texture is created, so its name stays 0.
    view.m_BoundingBox = View::Box();
    PerLayerEditingContext empty(&renderer, &view, s.setting);
    empty.bindParameters();
    glGetUniformfv(program, location, remap);
    CHILD_CHECK(remap[0] == 1.0f && remap[1] == 1.0f && empty.colorTexture() == 0u);
  });
}

TEST(PerLayerEditing, WriteBackTable)
{
  runChild([] {
    UIHost host;
    host.start256();
    ViewUI &view = host.view();
    CountingRenderer &renderer = host.renderer();
    // Each row puts raw input into a key and states what is written. Ratios are limited from the
    // left to a sum of 1, so 0.7 and 0.7 become 0.7 and 0.3. The integer 2.6 within 0 to 2 becomes
    // 2, the float -1 is raised to its minimum 0.1, and the boolean 1.7 becomes 1.
    struct Case
    {
      int32_t type;
      float value;
      float ratios[5];
      int lowI, highI;
      float lowF, highF;
      float expected;
      float expectedRatios[5];
    } cases[] = {
        {Types::e_Tuple, 0.0f, {0.7f, 0.7f, 0.0f, 0.0f, 0.0f}, 0, 0, 0.0f, 0.0f, 0.0f, {0.7f, 0.3f, 0.0f, 0.0f, 0.0f}},
        {Types::e_Int, 2.6f, {}, 0, 2, 0.0f, 0.0f, 2.0f, {}},
        {Types::e_Float, -1.0f, {}, 0, 0, 0.1f, 0.4f, 0.1f, {}},
        {Types::e_Bool, 1.7f, {}, 0, 0, 0.0f, 0.0f, 1.0f, {}},
    };
    for (const Case &c : cases) {
      FloatSetting s("k", c.type);
      int32_t intValue = 1;
      uint8_t boolValue = 0;
      // The constructor of the setting helper left a pointer to a float. These locals are declared
      // before the context, so they outlive it.
      if (c.type == Types::e_Int) {
        s.setting->rawptr = &intValue;
        s.setting->rawptr_min = &c.lowI;
        s.setting->rawptr_max = &c.highI;
      } else if (c.type == Types::e_Float) {
        s.setting->rawptr_min = &c.lowF;
        s.setting->rawptr_max = &c.highF;
      } else if (c.type == Types::e_Bool) {
        s.setting->rawptr = &boolValue;
      }
      PerLayerEditingContext context(&renderer, &view, s.setting);
      // The setting has no keys, so the context has made one to edit.
      LayerKey &key = context.keys()[0];
      key.value = c.value;
      std::memcpy(key.ratios, c.ratios, sizeof(key.ratios));
      // Adding a key may move the list in memory, after which the reference must not be used. The
      // copy is therefore reached through back().
      context.keys().push_back(key);
      context.keys().back().z = 7.0f;
      context.writeBack();
      // Counting both lists together shows that no key is written to both: tuples go to the
      // ratios, the other types to the values.
      CHILD_CHECK(s.setting->key_values.size() + s.setting->key_ratios.size() == 2);
      if (c.type == Types::e_Tuple) {
        for (int i = 0; i < 5; ++i) {
          CHILD_CHECK(std::fabs(s.setting->key_ratios[0].second[i] - c.expectedRatios[i]) < 1e-6f);
        }
      } else {
        CHILD_CHECK(s.setting->key_values[0].second == c.expected);
        CHILD_CHECK(s.setting->key_values[1].first == 7.0);
      }
    }

    // A pass writes the keys back; display-only keys are neither written nor shown.
    FloatSetting s;
    s.setting->key_values = {{0.0, 10.0}, {10.0, 30.0}};
    auto *context = new PerLayerEditingContext(&renderer, &view, s.setting);
    view.setEditingContext(context);
    // The window name is built from the key's id, so it is noted while that key is at hand.
    const std::string window = "param" + context->keys()[0].id.toString();
    frame([&] { view.drawEditingInterface(); });
    CHILD_CHECK(view.editingContext() == context);
    CHILD_CHECK(s.setting->key_values.size() == 2 && ImGui::FindWindowByName(window.c_str()) != nullptr);
    s.setting->key_values_display_only = true;
    // 99 would turn up in the setting if a display-only pass still wrote the keys back.
    context->keys()[0].value = 99.0f;
    // Two frames are needed because WasActive tells about the frame before: in the first pass
    // without the window it is still true. ImGui also keeps windows it no longer draws, so finding
    // the window by name proves nothing.
    frame([&] { view.drawEditingInterface(); });
    frame([&] { view.drawEditingInterface(); });
    CHILD_CHECK(s.setting->key_values[0].second == 10.0);
    ImGuiWindow *shown = ImGui::FindWindowByName(window.c_str());
    CHILD_CHECK(shown == nullptr || !shown->WasActive);
    view.setEditingContext(nullptr);
  });
}

TEST(PerLayerEditing, HoverTextAndPanelButtons)
{
  runChild([] {
    UIHost host;
    host.start256();
    ViewUI &view = host.view();
    CountingRenderer &renderer = host.renderer();
    FloatSetting s;
    s.setting->key_values = {{0.0, 10.0}, {10.0, 30.0}};
    {
      PerLayerEditingContext context(&renderer, &view, s.setting);
      // 2.5 is a quarter of the way from 0 to 10, so the value is 10 + 0.25 * (30 - 10) = 15.
      CHILD_CHECK(context.hoverText(2.5f) == "[ 2.500 mm ]\nvalue = 15.000 mm");
    }
    FloatSetting mix("filament_ratios", Types::e_Tuple);
    Cadmo::Math::Tuple<float, 5> low(0.0f), high(0.0f);
    low[0] = 1.0f;
    high[0] = 0.4f;
    high[1] = 0.6f;
    mix.setting->key_ratios = {{0.0f, low}, {10.0f, high}};
    {
      PerLayerEditingContext context(&renderer, &view, mix.setting);
      // Half way between the keys each share is the mean of its two ends: (1.0 + 0.4) / 2 = 0.70
      // and (0.0 + 0.6) / 2 = 0.30.
      CHILD_CHECK(context.hoverText(5.0f) == "[ 5.000 mm ]\nvalue = (0.70, 0.30, 0.00, 0.00, 0.00)");
    }

    // Close ends the context and keeps the keys.
    auto pass = [&] { view.drawEditingInterface(); };
    auto *context = new PerLayerEditingContext(&renderer, &view, s.setting);
    view.setEditingContext(context);
    // Draws the windows once, so that buttonAt can find them.
    frame(pass);
    // Over the bar (not over the model) the hover tooltip shows; far from it nothing.
    auto tooltipShown = [] {
      // This is ImGui's own name for its first tooltip window. Active is read inside the frame,
      // after the pass, and so tells whether this very frame drew it.
      ImGuiWindow *tooltip = ImGui::FindWindowByName("##Tooltip_00");
      return tooltip != nullptr && tooltip->Active;
    };
    view.m_HoverValid = false;
    const float barX = static_cast<float>(view.leftOffset()) + 4.0f;
    frame([&] { pass(); CHILD_CHECK(tooltipShown()); }, ImVec2(barX, 128.0f));
    frame([&] { pass(); CHILD_CHECK(!tooltipShown()); }, ImVec2(250.0f, 250.0f));
    // "+" on a key adds a copy below it, written back at once.
    click(pass, buttonAt(("param" + context->keys()[1].id.toString()).c_str(), {"+"}, 0));
    CHILD_CHECK(context->keys().size() == 3 && s.setting->key_values.size() == 3);
    // The list stays ordered by height: the copy takes index 1 with the value 30 of its source,
    // which moves up to index 2.
    CHILD_CHECK(context->keys()[1].value == 30.0f && context->keys()[1].z < 10.0f);
    // Goes back to two keys, so that the count after Close does not depend on the key just added.
    s.setting->key_values = {{0.0, 10.0}, {10.0, 30.0}};
    view.setEditingContext(new PerLayerEditingContext(&renderer, &view, s.setting));
    frame(pass);
    const std::vector<std::string> labels = {"Close", "Discard"};
    // The click deletes the context, so the pointer held from before must not be used after it.
    click(pass, buttonAt("per-layer-opt", labels, 0));
    CHILD_CHECK(view.editingContext() == nullptr && s.setting->key_values.size() == 2);

    // Discard empties both lists and clears the flags.
    s.setting->set_by_script = 1;
    view.setEditingContext(new PerLayerEditingContext(&renderer, &view, s.setting));
    frame(pass);
    click(pass, buttonAt("per-layer-opt", labels, 1));
    CHILD_CHECK(view.editingContext() == nullptr);
    CHILD_CHECK(s.setting->key_values.empty() && s.setting->key_ratios.empty());
    CHILD_CHECK(!s.setting->key_values_display_only && s.setting->set_by_script == 0);
  });
}

namespace {

// Packs a point as the setting stores it: column, row and slice as 32-bit integers at bytes 0, 4
// and 8, and the selection at byte 24. The other bytes stay zero. Copying bytewise avoids any
// demand on alignment.
Cadmo::Math::Tuple<unsigned char, 28> pointRecord(int32_t column, int32_t row, int32_t slice, bool selected)
{
  Cadmo::Math::Tuple<unsigned char, 28> record(static_cast<unsigned char>(0));
  std::memcpy(record.data(), &column, 4);
  std::memcpy(record.data() + 4, &row, 4);
  std::memcpy(record.data() + 8, &slice, 4);
  record[24] = selected ? 1 : 0;
  return record;
}

} // namespace

TEST(SupportPointsEditing, ClicksToggleTheNearestPoint)
{
  runChild([] {
    UIHost host;
    host.start256();
    ViewUI &view = host.view();
    CountingRenderer &renderer = host.renderer();
    SettingPtr setting(new ParameterNfo());
    ParameterNfo &nfo = *setting;
    nfo.name = "overhang_points";
    // The first point names a slice that is not there: never drawn, never nearest.
    nfo.overhang_points = {pointRecord(1, 0, 5, true), pointRecord(0, 0, 0, true), pointRecord(2, 0, 0, true)};
    Cadmo::Math::Tuple<unsigned char, 16> slice(static_cast<unsigned char>(0));
    // One slice exists, at index 0, stored as two doubles that fill its 16 bytes.
    const double bounds[2] = {1.0, 1.2};
    std::memcpy(slice.data(), bounds, 16);
    nfo.overhang_slices = {slice};
    // One millimetre per step, so a point's column and row are its x and y in millimetres.
    nfo.overhang_xy_mm_per_int = 1.0f;
    auto *context = new SupportPointsEditingContext(&renderer, &view, setting);
    view.setEditingContext(context);
    // Unlike the per-layer context, this one leaves the renderer's shading alone.
    CHILD_CHECK(renderer.m_Sets == 0 && context->usesPicking());
    auto pass = [&] { view.drawEditingInterface(); };
    // The mesh of the points exists after the first pass.
    frame(pass);
    CHILD_CHECK(context->pointsMesh() != nullptr);

    // Equal distances: the earlier point toggles.
    view.m_HoverValid = true;
    // Points 1 and 2, at x = 0 and x = 2, are both 1 mm away, and the lower index wins the tie.
    // Point 0 has the very column and row hovered here but stays untouched, as its slice does not
    // exist.
    view.m_HoverPoint = v3f(1.0f, 0.0f, 1.0f);
    CHILD_CHECK(context->onMouseButton(10, 10, 1, 1));
    CHILD_CHECK(!context->selected(1) && context->selected(2) && context->selected(0) && nfo.overhang_edited);
    CHILD_CHECK(view.modelPressed() && context->highlighted() == 1);
    // The release ends the press but must not toggle again, or the next press would not find the
    // point deselected.
    context->onMouseButton(10, 10, 1, 2);
    CHILD_CHECK(!view.modelPressed());
    CHILD_CHECK(context->onMouseButton(10, 10, 1, 1));
    // The selection is back to where it began, yet the edited flag stays set: it records that
    // something was clicked and does not compare with the start.
    CHILD_CHECK(context->selected(1) && nfo.overhang_edited);

    // The right button, or a press off the model: nothing.
    CHILD_CHECK(!context->onMouseButton(10, 10, 4, 1));
    view.m_HoverValid = false;
    CHILD_CHECK(!context->onMouseButton(10, 10, 1, 1));
    CHILD_CHECK(context->selected(0) && context->selected(1) && context->selected(2));
    // With the hover invalid there is nothing to highlight, and update reports no change.
    CHILD_CHECK(!context->update());

    // Hovering highlights the nearest point.
    view.m_HoverValid = true;
    // Exactly the place of point 2, so the highlight moves there from point 1 without any press.
    view.m_HoverPoint = v3f(2.0f, 0.0f, 1.0f);
    CHILD_CHECK(context->update() && context->highlighted() == 2);
    view.m_HoverValid = false;

    // Discard empties the list and clears the edited flag.
    frame(pass);
    // Discard is the second button, so its place is worked out from the width of "Close".
    click(pass, buttonAt("pick", {"Close", "Discard"}, 1));
    CHILD_CHECK(view.editingContext() == nullptr);
    CHILD_CHECK(nfo.overhang_points.empty() && !nfo.overhang_edited);
  });
}

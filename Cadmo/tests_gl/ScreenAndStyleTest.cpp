// Screen clearing, saved viewports and the interface colour groups.
#include "GLHelpersTestSupport.h"

#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GLHelpers/StyleColors.h"
#include "Cadmo/GPUTex/GPUTex.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>
#include <imgui.h>

using namespace Cadmo::GLHelpers;
using Cadmo::Math::v4b;
using Cadmo::Math::v4f;

// Checks clearing and viewport handling against a small render target, and style colours against
// an ImGui context. The clearing test reads GL state and pixels back, so that setting a clear
// value and performing a clear can be told apart. The colour tests need no GL: a registry holds
// named groups of colours, push applies a group to the ImGui style and records how many colours it
// pushed, and pop takes that many off again. Each push therefore needs its own pop, in reverse
// order, while the ImGui context is alive.
TEST(Screen, ClearSetsAllThreeValuesAndClearsTheFlaggedBuffers)
{
  GL_CHILD([] {
    Cadmo::GPUTex::RenderTarget2D<v4b> rt(4, 4);
    rt.bind();
    Viewport saved = Viewport::current();
    Viewport::apply(Viewport{0, 0, 4, 4});
    clearScreen(CLEAR_COLOR | CLEAR_DEPTH | CLEAR_STENCIL, 0, 1, 0, 1, 1, 0);
    clearScreen(0, 1, 0, 0, 0.5f, 0.25f, 7); // sets the values, clears nothing
    GLfloat color[4];
    GLfloat depth = 0;
    GLint stencil = 0;
    glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &stencil);
    // Exact comparison is fine here, since 1, 0.5 and 0.25 have exact binary representations.
    EXPECT_EQ(color[0], 1.0f);
    EXPECT_EQ(color[3], 0.5f);
    EXPECT_EQ(depth, 0.25f);
    EXPECT_EQ(stencil, 7);
    unsigned char pixel[4];
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // Still the green of the first clear, although the clear colour is now red: a call without
    // flags must not touch the pixels.
    EXPECT_EQ(pixel[1], 255);
    clearScreen(CLEAR_COLOR, 0, 0, 1, 1, 1, 0);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(pixel[1], 0);
    GLint v[4];
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(v[2], 4);
    Viewport::apply(saved);
    glGetIntegerv(GL_VIEWPORT, v);
    // GL returns x, y, width and height, so v[2] and v[3] are the restored size.
    EXPECT_EQ(v[2], saved.width);
    EXPECT_EQ(v[3], saved.height);
    rt.unbind();
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(StyleColors, NamesResolveAgainstTheInstalledLibrary)
{
  const struct
  {
    const char *name;
    // The expected ImGuiCol_ value, or -1 for a name without a slot. That covers close button
    // names, the COUNT end marker, an empty name and a wrong case: "Text" resolves, "text" does
    // not. Two modal names share one slot.
    int index;
  } cases[] = {
    {"Text", ImGuiCol_Text},
    {"TextDisabled", ImGuiCol_TextDisabled},
    {"WindowBg", ImGuiCol_WindowBg},
    {"ButtonHovered", ImGuiCol_ButtonHovered},
    {"PlotHistogramHovered", ImGuiCol_PlotHistogramHovered},
    {"TextSelectedBg", ImGuiCol_TextSelectedBg},
    {"DragDropTarget", ImGuiCol_DragDropTarget},
    {"ModalWindowDarkening", ImGuiCol_ModalWindowDimBg},
    {"ModalWindowDimBg", ImGuiCol_ModalWindowDimBg},
    {"Tab", ImGuiCol_Tab},
    {"CloseButton", -1},
    {"CloseButtonHovered", -1},
    {"CloseButtonActive", -1},
    {"COUNT", -1},
    {"ERROR", -1},
    {"text", -1},
    {"", -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(StyleColors::colorIndex(c.name), c.index) << c.name;
}

TEST(StyleColors, PushPopAndLookup)
{
  ImGui::CreateContext();
  UIPanelRegistry registry;
  registry.addStyleColor("button", "Button", v4f(1, 0, 0, 1));
  registry.addStyleColor("button", "CloseButton", v4f(0, 1, 0, 1)); // no slot: skipped
  registry.addStyleColor("button", "ButtonHovered", v4f(0, 0, 1, 1));
  registry.addStyleColor("button", "Text", v4f(0.5f, 0.5f, 0.5f, 1));
  registry.addStyleColor("button", "Button", v4f(0, 0, 0, 1)); // pushed again over the first
  registry.addStyleColor("3dView", "Background", v4f(0.2f, 0.2f, 0.2f, 1));

  ImGuiStyle &style = ImGui::GetStyle();
  // Copies, not references, because push overwrites the entries in style.Colors.
  ImVec4 originalText = style.Colors[ImGuiCol_Text];
  ImVec4 originalButton = style.Colors[ImGuiCol_Button];

  // An absent group pushes nothing and its pop removes nothing.
  StyleColors::push(registry, "absent");
  // Even an absent group records a 0, so that its pop does not take the colours of an enclosing
  // group.
  EXPECT_EQ(registry.styleStack().back(), 0);
  StyleColors::pop(registry);
  EXPECT_TRUE(registry.styleStack().empty());
  EXPECT_EQ(style.Colors[ImGuiCol_Text].x, originalText.x);

  StyleColors::push(registry, "button");
  StyleColors::push(registry, "absent");
  // The group has five entries, but CloseButton has no slot, which leaves 4; the 0 on top belongs
  // to "absent".
  EXPECT_EQ(registry.styleStack(), (std::vector<int>{4, 0}));
  EXPECT_EQ(style.Colors[ImGuiCol_Text].x, 0.5f);
  // Button was pushed twice, red and then black, and the later one is in effect.
  EXPECT_EQ(style.Colors[ImGuiCol_Button].x, 0.0f);
  EXPECT_EQ(style.Colors[ImGuiCol_ButtonHovered].z, 1.0f);
  StyleColors::pop(registry);
  StyleColors::pop(registry);
  EXPECT_TRUE(registry.styleStack().empty());
  EXPECT_EQ(style.Colors[ImGuiCol_Text].x, originalText.x);
  // Both Button pushes are undone; removing only one would leave the red.
  EXPECT_EQ(style.Colors[ImGuiCol_Button].x, originalButton.x);
  StyleColors::pop(registry); // nothing left: nothing happens

  // lookup reads the registry, not the style, and so finds red where push ended with black.
  EXPECT_EQ(StyleColors::lookup(registry, "button", "Button"), v4f(1, 0, 0, 1)); // the first entry
  EXPECT_EQ(StyleColors::lookup(registry, "3dView", "Background"), v4f(0.2f, 0.2f, 0.2f, 1));
  EXPECT_EQ(StyleColors::lookup(registry, "3dView", "Button"), v4f(0, 0, 0, 0)); // in another group only
  EXPECT_EQ(StyleColors::lookup(registry, "absent", "Button"), v4f(0, 0, 0, 0));

  // The process-wide registry.
  EXPECT_EQ(&StyleColors::instance(), &UIPanelRegistry::instance());
  UIPanelRegistry::instance().addStyleColor("tooltip", "PopupBg", v4f(0, 0, 0, 0.5f));
  StyleColors::push("tooltip");
  EXPECT_EQ(style.Colors[ImGuiCol_PopupBg].w, 0.5f);
  StyleColors::pop();
  // Still found after the pop, because pop changes the ImGui style and leaves the registry entry
  // in place.
  EXPECT_EQ(StyleColors::lookup("tooltip", "PopupBg"), v4f(0, 0, 0, 0.5f));
  ImGui::DestroyContext();
}

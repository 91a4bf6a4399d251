// A headless Dear ImGui context for panel tests: no back-end, the font atlas
// built, one window open per frame. Frames are driven by the test.
#pragma once

#include <imgui.h>

namespace panel_test {

class HeadlessImGui
{
public:
  HeadlessImGui()
  {
    m_Context = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1024.0f, 768.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(m_Context); }
  HeadlessImGui(const HeadlessImGui &) = delete;
  HeadlessImGui &operator=(const HeadlessImGui &) = delete;

  // Opens a frame and a host window.
  void begin()
  {
    ImGui::NewFrame();
    ImGui::Begin("host");
  }
  void end()
  {
    ImGui::End();
    ImGui::Render();
  }

private:
  ImGuiContext *m_Context;
};

} // namespace panel_test

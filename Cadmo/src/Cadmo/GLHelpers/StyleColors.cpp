/*
 * Applies named groups of colours to Dear ImGui and takes them off again. push looks a group up in
 * the registry, turns its entry names into slot numbers through a table split from ColorNames, and
 * notes on the registry's own stack how many colours went to ImGui. pop uses that note to remove
 * the same number, so the two must be called in pairs, the last group pushed being the first
 * popped. lookup reads a stored colour without involving ImGui.
 */
#include "Cadmo/GLHelpers/StyleColors.h"

#include <imgui.h>

#include <vector>

namespace Cadmo {
namespace GLHelpers {

namespace {

// The colour slots of Dear ImGui's style, in the library's order.
const char *const ColorNames =
  "ImGuiCol_Text, ImGuiCol_TextDisabled, ImGuiCol_WindowBg, ImGuiCol_ChildBg, ImGuiCol_PopupBg,"
  "ImGuiCol_Border, ImGuiCol_BorderShadow, ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered,"
  "ImGuiCol_FrameBgActive, ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed,"
  "ImGuiCol_MenuBarBg, ImGuiCol_ScrollbarBg, ImGuiCol_ScrollbarGrab, ImGuiCol_ScrollbarGrabHovered,"
  "ImGuiCol_ScrollbarGrabActive, ImGuiCol_CheckMark, ImGuiCol_SliderGrab, ImGuiCol_SliderGrabActive,"
  "ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive, ImGuiCol_Header,"
  "ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive, ImGuiCol_Separator, ImGuiCol_SeparatorHovered,"
  "ImGuiCol_SeparatorActive, ImGuiCol_ResizeGrip, ImGuiCol_ResizeGripHovered,"
  "ImGuiCol_ResizeGripActive, ImGuiCol_Tab, ImGuiCol_TabHovered, ImGuiCol_TabActive,"
  "ImGuiCol_TabUnfocused, ImGuiCol_TabUnfocusedActive, ImGuiCol_PlotLines, ImGuiCol_PlotLinesHovered,"
  "ImGuiCol_PlotHistogram, ImGuiCol_PlotHistogramHovered, ImGuiCol_TableHeaderBg,"
  "ImGuiCol_TableBorderStrong, ImGuiCol_TableBorderLight, ImGuiCol_TableRowBg, ImGuiCol_TableRowBgAlt,"
  "ImGuiCol_TextSelectedBg, ImGuiCol_DragDropTarget, ImGuiCol_NavHighlight,"
  "ImGuiCol_NavWindowingHighlight, ImGuiCol_NavWindowingDimBg, ImGuiCol_ModalWindowDimBg";

// Names of older releases that have a slot under another name.
const struct
{
  // Both names carry the "ImGuiCol_" prefix, as colorIndex adds it before comparing, and 'current'
  // must be one of the names in ColorNames.
  const char *name;
  const char *current;
} ColorAliases[] = {
  {"ImGuiCol_ModalWindowDarkening", "ImGuiCol_ModalWindowDimBg"},
};

// Needed because some commas in the name list are followed by a space and others are not. A text
// of nothing but blanks gives an empty string.
std::string trim(const std::string &s)
{
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The name list split at commas, parsed once.
const std::vector<std::string> &colorTable()
{
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t;
    std::string list(ColorNames);
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos)
        comma = list.size();
      t.push_back(trim(list.substr(start, comma - start)));
      // After the last name comma equals the list's size, so start passes it and the loop ends.
      // For "a, b" start goes 0, 2, 5.
      start = comma + 1;
    }
    return t;
  }();
  return table;
}

} // namespace

UIPanelRegistry &StyleColors::instance()
{
  return UIPanelRegistry::instance();
}

// A name's position in the table is its slot number, so ColorNames must keep the order of the
// library's enum: "Text" gives 0. An unknown name gives -1.
int StyleColors::colorIndex(const std::string &name)
{
  std::string full = "ImGuiCol_" + name;
  for (const auto &alias : ColorAliases)
    if (full == alias.name)
      full = alias.current;
  const std::vector<std::string> &table = colorTable();
  for (size_t i = 0; i < table.size() && int(i) < ImGuiCol_COUNT; ++i)
    if (table[i] == full)
      return int(i);
  return -1;
}

void StyleColors::push(UIPanelRegistry &registry, const std::string &group)
{
  int count = 0;
  auto found = registry.styleGroups().find(group);
  if (found != registry.styleGroups().end()) {
    for (const UIPanelRegistry::StyleColor &entry : found->second) {
      int index = colorIndex(entry.name);
      if (index < 0)
        continue; // no such colour slot: nothing to push, nothing to pop
      const Math::v4f &c = entry.color;
      ImGui::PushStyleColor(index, ImVec4(c[0], c[1], c[2], c[3]));
      ++count;
    }
  }
  // Pushed even when the count is 0, as for an unknown group, so that the matching pop does not
  // remove an outer group's colours.
  registry.styleStack().push_back(count);
}

void StyleColors::pop(UIPanelRegistry &registry)
{
  std::vector<int> &stack = registry.styleStack();
  if (stack.empty())
    return;
  int count = stack.back();
  stack.pop_back();
  if (count > 0)
    ImGui::PopStyleColor(count);
}

// Compares the name exactly as stored, without the aliases, and the first match wins. A missing
// entry gives the same result as a stored colour of four zeros, so the caller cannot tell them
// apart.
Math::v4f StyleColors::lookup(const UIPanelRegistry &registry, const std::string &group, const std::string &name)
{
  auto found = registry.styleGroups().find(group);
  if (found != registry.styleGroups().end())
    for (const UIPanelRegistry::StyleColor &entry : found->second)
      if (entry.name == name)
        return entry.color;
  return Math::v4f(0.0f, 0.0f, 0.0f, 0.0f);
}

} // namespace GLHelpers
} // namespace Cadmo

// UIPanelRegistry: the process-wide registry of the user interface, created on
// first use. It holds the named colour groups of the interface (each entry a
// colour name of Dear ImGui's style without its "ImGuiCol_" prefix and an RGBA
// colour in [0, 1]) and the stack of colour counts pushed by StyleColors::push.
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <map>
#include <string>
#include <vector>

class UIPanelRegistry
{
public:
  struct StyleColor
  {
    std::string name;
    Cadmo::Math::v4f color;
  };

  static UIPanelRegistry &instance();

  // One count per StyleColors::push not yet popped.
  std::vector<int> &styleStack() { return m_StyleStack; }
  // Group name -> its colours, in push order.
  std::map<std::string, std::vector<StyleColor>> &styleGroups() { return m_StyleGroups; }
  const std::map<std::string, std::vector<StyleColor>> &styleGroups() const { return m_StyleGroups; }

  // Appends one colour to a group (the group is created when absent).
  void addStyleColor(const std::string &group, const std::string &name, const Cadmo::Math::v4f &color);

private:
  std::vector<int> m_StyleStack;
  std::map<std::string, std::vector<StyleColor>> m_StyleGroups;
};
